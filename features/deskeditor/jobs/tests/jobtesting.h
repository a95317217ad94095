#pragma once

#include "core/base/workerwire.h"
#include "features/deskeditor/jobs/deskworkerjob.h"
#include "testsupport/manualclock.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kiv::testing {

// A job that runs the scripted worker in one of its modes and hands back the final message, with
// the shared steps opened up for the tests.
class ScriptJob : public DeskWorkerJob {
public:
    // With `ahead`, the worker is started before the run and given its job only once it has
    // started, or failed to.
    ScriptJob(std::shared_ptr<ClockSource> clock, QString mode, QString folder,
              QString program = QStringLiteral(KIV_SCRIPTED_WORKER), bool ahead = false)
        : DeskWorkerJob({QStringLiteral("Обработка"), 0.0, true}, std::move(clock), std::move(program)),
          m_mode(std::move(mode)), m_folder(std::move(folder)), m_ahead(ahead) {}

    using DeskProgressJob::setProgress;
    using DeskWorkerJob::commit;

    QCoro::Task<Json> run() {
        const std::shared_ptr<DeskProgressJob> keep = shared_from_this();
        const QString stamp = claimStamp(m_folder, QStringLiteral("_out.wav"));
        const QString base = QDir(m_folder).filePath(QStringLiteral("desk_export_") + stamp);
        output = base + QStringLiteral("_out.wav");
        marker = base + QStringLiteral(".cancel");
        setCancelMarkerPath(marker);
        std::exception_ptr error;
        Json answer;
        try {
            if (m_ahead) {
                startWorkerAhead();
                findChild<QProcess*>()->waitForStarted(30'000);
            }
            const Json arguments = scriptArguments();
            QCoro::Task<Json> ran =
                runWorker(QStringLiteral("script"), arguments, QStringLiteral("Обработка"),
                          QStringLiteral("обработка прервалась"));
            answer = co_await ran;
            finalAnswer = answer;
            if (isCancelled(answer))
                throw DeskExportCancelled();
            check();
        } catch (...) {
            error = std::current_exception();
        }
        const QStringList paths = files();
        QCoro::Task<void> cleaned = cleanUp(paths);
        co_await cleaned;
        if (error)
            std::rethrow_exception(error);
        co_return answer;
    }

    // Whether its worker process still runs: test time stands still meanwhile.
    bool workerRunning() const {
        for (const QProcess* process : findChildren<QProcess*>())
            if (process->state() != QProcess::NotRunning)
                return true;
        return false;
    }

    QString output, marker;
    // The worker's final message, also when it ended the job as cancelled.
    std::optional<Json> finalAnswer;

private:
    static bool isCancelled(const Json& answer) { return WorkerWire::isCancelled(answer); }
    QStringList files() const { return {output, marker}; }
    Json scriptArguments() const {
        return Json::array({toJsonString(m_mode), toJsonString(marker), toJsonString(output)});
    }

    QString m_mode;
    QString m_folder;
    bool m_ahead;
};

// Where a task ended, for tests that let time pass until it has.
template <typename T> struct Settled {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<Settled<T>> settled) {
    try {
        T value = co_await task;
        settled->value.emplace(std::move(value));
    } catch (...) {
        settled->error = std::current_exception();
    }
    settled->done = true;
}

template <typename T> std::shared_ptr<Settled<T>> settle(QCoro::Task<T> task) {
    auto settled = std::make_shared<Settled<T>>();
    settleInto(std::move(task), settled);
    return settled;
}

// The names in `folder` that begin with "desk_export_".
inline QStringList jobFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("desk_export_*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace kiv::testing
