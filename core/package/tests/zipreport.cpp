#include "zipreport.h"

#include <QProcess>

// Tests of other folders name the script, since their own fixtures are elsewhere.
#ifndef KIV_ZIPREPORT_PY
#define KIV_ZIPREPORT_PY KIV_FIXTURES_DIR "/zipreport.py"
#endif

namespace kiv::testing {

namespace {

// Generous: these run under the sanitizers too, on a loaded machine.
constexpr int kToolTimeoutMs = 30000;

} // namespace

bool unzipTestPasses(const QString& zipPath) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath});
    return unzip.waitForFinished(kToolTimeoutMs) && unzip.exitStatus() == QProcess::NormalExit &&
           unzip.exitCode() == 0;
}

Json zipReport(const QString& zipPath) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(KIV_ZIPREPORT_PY), zipPath});
    if (!python.waitForFinished(kToolTimeoutMs) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return nullptr;
    return parseJson(python.readAllStandardOutput()).value_or(nullptr);
}

QByteArray reportedContent(const Json& entry) {
    return QByteArray::fromBase64(QByteArray::fromStdString(entry.at("content").get<std::string>()));
}

} // namespace kiv::testing
