// kiv-worker: the per-job worker of the editor's export and send jobs (see workerprotocol.h).
#include "worker/exportworker.h"
#include "worker/sendworker.h"
#include "worker/workerprotocol.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::map<std::string, kiv::worker::Entry> entries = {
        {"export", &kiv::worker::exportWorker},
        {"send", &kiv::worker::sendWorker},
    };
    return kiv::worker::runWorkerProgram(entries);
}
