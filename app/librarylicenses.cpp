#include "librarylicenses.h"

#include <QFile>

namespace kiv {

namespace {

struct Text {
    const char* resource; // under ":/licenses/"
    QStringList packages;
};

// Which file of the resources belongs to which library; the common licences are those that the
// copyright files point to in /usr/share/common-licenses.
const std::vector<Text>& texts() {
    static const std::vector<Text> all = {
        {"Qt.copyright", {"Qt"}},           {"libmpv.copyright", {"libmpv"}},
        {"FFmpeg.copyright", {"FFmpeg"}},   {"zlib.copyright", {"zlib"}},
        {"QCoro.copyright", {"QCoro"}},     {"nlohmann-json.copyright", {"JSON for Modern C++"}},
        {"OpenSSL.copyright", {"OpenSSL"}}, {"LGPL-3", {"Qt"}},
        {"GPL-3", {"Qt", "FFmpeg"}},        {"GPL-2", {"Qt", "libmpv", "FFmpeg"}},
        {"LGPL-2.1", {"libmpv", "FFmpeg"}}, {"Apache-2.0", {"OpenSSL"}},
    };
    return all;
}

} // namespace

QCoro::Generator<LicenseEntry> libraryLicenses() {
    for (const Text& text : texts()) {
        QFile file(QStringLiteral(":/licenses/") + QLatin1String(text.resource));
        if (!file.open(QIODevice::ReadOnly))
            co_return;
        LicenseEntry entry;
        entry.packages = text.packages;
        entry.text = QString::fromUtf8(file.readAll());
        co_yield entry;
    }
}

} // namespace kiv
