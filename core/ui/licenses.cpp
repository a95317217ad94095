#include "licenses.h"

namespace kiv::LicenseRegistry {

namespace {
std::vector<LicenseSource>& registered() {
    static std::vector<LicenseSource> sources;
    return sources;
}
} // namespace

void addLicense(LicenseSource source) { registered().push_back(std::move(source)); }

const std::vector<LicenseSource>& sources() { return registered(); }

} // namespace kiv::LicenseRegistry
