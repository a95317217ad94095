#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorogenerator.h>

#include <functional>

namespace kiv {

// One licence that the about dialog lists: the packages it covers and its text.
struct LicenseEntry {
    QStringList packages;
    QString text;
};

// A source of licence entries; it runs only when somebody asks for licences, and the listener may
// stop it early by no longer iterating.
using LicenseSource = std::function<QCoro::Generator<LicenseEntry>()>;

// The toolkit's registry of licences: the about dialog lists every registered source's entries
// beside the toolkit's own. Process-wide, UI thread only.
namespace LicenseRegistry {
void addLicense(LicenseSource source);
const std::vector<LicenseSource>& sources();
} // namespace LicenseRegistry

// One package of the licence page with the texts of every entry that covers it, in the order the
// sources yielded them.
struct LicensePackage {
    QString name;
    QStringList texts;
};

// Runs every source once and groups their entries by package: an entry that covers several
// packages is listed under each. Packages come in alphabetical order, ignoring case. A source
// that fails ends there; what it yielded before stays.
std::vector<LicensePackage> collectLicenses(const std::vector<LicenseSource>& sources);

} // namespace kiv
