/*
 * Keeps a process-wide list of licence sources and merges their entries into packages. addLicense
 * appends to the list that sources returns. collectLicenses runs each source it is given and files
 * every text under each package the text names.
 */
#include "licenses.h"

#include <algorithm>

namespace kiv {

namespace LicenseRegistry {

namespace {
// A function-local static is built on its first call, so an addLicense made during another file's
// static initialisation still finds it.
std::vector<LicenseSource>& registered() {
    static std::vector<LicenseSource> sources;
    return sources;
}
} // namespace

void addLicense(LicenseSource source) {
    registered().push_back(std::move(source));
}

const std::vector<LicenseSource>& sources() {
    return registered();
}

} // namespace LicenseRegistry

std::vector<LicensePackage> collectLicenses(const std::vector<LicenseSource>& sources) {
    std::vector<LicensePackage> packages;
    auto packageNamed = [&packages](const QString& name) -> LicensePackage& {
        for (LicensePackage& package : packages)
            if (package.name == name)
                return package;
        packages.push_back({name, {}});
        return packages.back();
    };
    for (const LicenseSource& source : sources) {
        try {
            for (const LicenseEntry& entry : source())
                for (const QString& name : entry.packages)
                    packageNamed(name).texts.append(entry.text);
        } catch (...) {
            // A text that cannot be loaded fails only the list, never the page.
        }
    }
    // The sort is stable, so names equal but for case, such as "qt" and "Qt", keep the order in
    // which they first appeared.
    std::stable_sort(packages.begin(), packages.end(), [](const LicensePackage& a, const LicensePackage& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return packages;
}

} // namespace kiv
