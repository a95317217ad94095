#pragma once

#include "core/base/clocksource.h"
#include "core/base/json.h"
#include "core/ui/completion.h"
#include "features/deskeditor/jobs/deskprogressjob.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QProcess;

namespace kiv {

// The run state and the steps that the export and the send job share: the kiv-worker process with
// its message protocol, cancelling through the marker file, the commit, and the cleanup.
//
// The worker is one kiv-worker process per job. The job writes one JSON line to its standard
// input, [kind, arguments...], and keeps that input open (the worker ends when it closes, so it
// never outlives the editor). The worker answers with JSON lines on standard output: any number of
// ["p", fraction], then one of ["done", ...], ["err", text] or ["cancelled"] (core/base/
// workerwire.h). An uncaught failure in the worker is one marked line on standard error; any
// other text there is ignored. Killing the process is the forced stop.
//
// Timers come from the injected clock. UI thread only.
class DeskWorkerJob : public DeskProgressJob {
    Q_OBJECT

public:
    DeskWorkerJob(DeskExportProgress first, std::shared_ptr<ClockSource> clock, QString workerProgram);
    ~DeskWorkerJob() override;

    // Before the commit: sets `cancelled`, creates the marker file, and stops a worker that has
    // not answered within 3 s; answers true. After the commit: false, and nothing changes.
    bool cancel() override;

    bool cancelled() const { return m_cancelled; }
    bool committed() const { return m_committed; }

    // Deletes `path` when anything is there, trying up to 10 times 150 ms apart; never fails.
    static QCoro::Task<void> deleteQuietly(std::shared_ptr<ClockSource> clock, QString path);

protected:
    ClockSource& clock() const { return *m_clock; }
    const std::shared_ptr<ClockSource>& clockSource() const { return m_clock; }

    // Creates the first file of a run exclusively in `folder` as "desk_export_" + the time in
    // microseconds + `suffix`, and answers the stamp that the run's other files share (the time,
    // with "_2", "_3", ... when another run took it first).
    static QString claimStamp(const QString& folder, const QString& suffix);

    void setCancelMarkerPath(QString path) { m_cancelMarkerPath = std::move(path); }

    // Throws DeskExportCancelled once `cancel` has been asked.
    void check() const;
    // Throws DeskExportCancelled when cancelled; otherwise no cancelling any more, and the
    // progress shows `label` without a fraction, not cancellable.
    void commit(const QString& label);

    // Runs the worker on [kind, arguments...] and answers its final message. Progress reports
    // show `workingLabel` with their fraction. A worker that ends without a final message answers
    // ["err", interruption] 200 ms later; an uncaught worker failure answers ["err", its text];
    // the forced stop after a cancel answers ["cancelled"]. Throws DeskExportFailure when the
    // worker program cannot be started.
    QCoro::Task<Json> runWorker(QString kind, Json arguments, QString workingLabel, QString interruption);
    // Starts the worker program now for the next runWorker, which then hands it its job: the
    // program's start (some tens of milliseconds of loading) overlaps the steps before. One that
    // has ended by then is replaced by a new start; the cleanup stops one that got no job.
    void startWorkerAhead();

    // Stops a worker that still runs and waits for its end, then deletes `paths` in order.
    QCoro::Task<void> cleanUp(QStringList paths);

private:
    void takeOutput();
    void takeErrors();
    void finish(const Json& message);

    std::shared_ptr<ClockSource> m_clock;
    QString m_workerProgram;
    bool m_cancelled = false;
    bool m_committed = false;
    QPointer<QProcess> m_worker;  // the running worker, while its final message is awaited
    QPointer<QProcess> m_process; // the last worker process, until it has ended
    QPointer<QProcess> m_ahead;   // started by startWorkerAhead, not yet given a job
    std::shared_ptr<detail::Completion<Json>> m_done;
    std::optional<QString> m_cancelMarkerPath;
    std::optional<QString> m_startFailure;
    QString m_workingLabel;
    QByteArray m_outBuffer, m_errBuffer;
    std::unique_ptr<ClockTimer> m_exitGrace, m_stopTimer;
};

} // namespace kiv
