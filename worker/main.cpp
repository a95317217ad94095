// kiv-worker: the per-job worker of the editor's export and send jobs (see workerprotocol.h).
// One option: --prepare-memory=<bytes>, the memory to map while the job line is awaited
// (memorywarming.h).
#include "worker/exportworker.h"
#include "worker/memorywarming.h"
#include "worker/sendworker.h"
#include "worker/workerprotocol.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace {

// More than any track's arrays: a wrong value costs no more than this.
constexpr qulonglong kMostPreparedBytes = qulonglong(1) << 30;

qulonglong preparedBytes(const QStringList& arguments) {
    const QString option = QStringLiteral("--prepare-memory=");
    for (const QString& argument : arguments) {
        bool ok = false;
        const qulonglong bytes =
            argument.startsWith(option) ? argument.mid(option.size()).toULongLong(&ok) : 0;
        if (ok)
            return std::min(bytes, kMostPreparedBytes);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kiv::worker::MemoryWarming warming(preparedBytes(app.arguments()));
    const std::map<std::string, kiv::worker::Entry> entries = {
        {"export", &kiv::worker::exportWorker},
        {"send", &kiv::worker::sendWorker},
    };
    return kiv::worker::runWorkerProgram(entries, [&warming] { warming.stop(); });
}
