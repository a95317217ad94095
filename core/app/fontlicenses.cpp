#include "fontlicenses.h"

#include <QFile>

namespace kiv {

namespace {
constexpr const char* kFonts[] = {"Manrope", "Unbounded"};
} // namespace

QCoro::Generator<LicenseEntry> fontLicenses() {
    for (const char* font : kFonts) {
        // Resources are mapped into memory once; reading an asset again costs no disk access.
        QFile file(QStringLiteral(":/assets/fonts/OFL-%1.txt").arg(QLatin1String(font)));
        if (!file.open(QIODevice::ReadOnly))
            co_return;
        LicenseEntry entry;
        entry.packages.append(QString::fromLatin1(font));
        entry.text = QString::fromUtf8(file.readAll());
        co_yield entry;
    }
}

} // namespace kiv
