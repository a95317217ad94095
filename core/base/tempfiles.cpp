#include "tempfiles.h"

#include "usererror.h"

#include <QDir>
#include <QFile>

#include <chrono>

namespace kiv::tempfiles {

QString createExclusive(const QString& folder, const QString& prefix, std::int64_t stamp,
                        const QString& suffix) {
    // A few thousand tries cover any burst of creations within one tick; past that something
    // else is wrong with the folder.
    constexpr int kMaxTries = 4096;
    const QString base = prefix + QString::number(stamp);
    for (int n = 1; n <= kMaxTries; ++n) {
        const QString name = n == 1 ? base + suffix : base + QLatin1Char('_') + QString::number(n) + suffix;
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        // NewOnly is O_CREAT | O_EXCL: it fails on an existing name, links included.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (file.exists())
            continue;
        break;
    }
    throw UserError(QStringLiteral("Не удалось создать временный файл в папке %1.")
                        .arg(QDir::toNativeSeparators(folder)));
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace kiv::tempfiles
