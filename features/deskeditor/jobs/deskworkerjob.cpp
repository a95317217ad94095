#include "deskworkerjob.h"

#include "core/base/tempfiles.h"
#include "core/base/workerwire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <utility>

namespace kiv {

namespace {

using namespace std::chrono_literals;

// A worker that ended without its final message may still have one in the pipe; it wins when it
// arrives within this time.
constexpr auto kExitGrace = 200ms;
// How long a cancelled worker may take to notice the marker before it is stopped by force.
constexpr auto kCancelStop = 3s;
constexpr int kDeleteTries = 10;
constexpr auto kDeleteRetry = 150ms;

const QString kPrefix = QStringLiteral("desk_export_");

// Why `program` did not start, in Russian: QProcess tells it only in Qt's English text, so the
// file itself is looked at.
QString startFailureReason(const QString& program) {
    const QFileInfo file(program);
    if (!file.exists())
        return QStringLiteral("файл не найден");
    if (file.isDir())
        return QStringLiteral("это папка, а не программа");
    if (!file.isExecutable())
        return QStringLiteral("нет прав на запуск");
    return QStringLiteral("система не запустила программу");
}

// Whether anything (a file, a folder, a link, even a dangling one) is at `path`.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The one input line of a worker: [kind, arguments...].
QByteArray jobLine(const QString& kind, const Json& arguments) {
    Json line = Json::array({toJsonString(kind)});
    for (const Json& argument : arguments)
        line.push_back(argument);
    return dumpJson(line) + '\n';
}

// Completes once `process` has ended (at once when it is not running).
QCoro::Task<void> ended(QPointer<QProcess> process) {
    if (!process || process->state() == QProcess::NotRunning)
        co_return;
    auto gone = std::make_shared<detail::Completion<bool>>();
    QObject::connect(process, &QProcess::finished, process, [gone] { gone->complete(true); });
    QObject::connect(process, &QObject::destroyed, [gone] { gone->complete(true); });
    QCoro::Task<bool> waited = detail::awaitCompletion(gone);
    co_await waited;
}

} // namespace

DeskWorkerJob::DeskWorkerJob(DeskExportProgress first, std::shared_ptr<ClockSource> clock,
                             QString workerProgram)
    : DeskProgressJob(std::move(first)), m_clock(std::move(clock)),
      m_workerProgram(std::move(workerProgram)) {}

DeskWorkerJob::~DeskWorkerJob() {
    // The cleanup has reaped the worker of every finished run; this covers a job dropped mid-run.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString DeskWorkerJob::claimStamp(const QString& folder, const QString& suffix) {
    const QString stamp = QString::number(tempfiles::nowUs());
    const QString path = tempfiles::createExclusive(folder, kPrefix, stamp.toLongLong(), suffix);
    const QString name = QFileInfo(path).fileName();
    return name.mid(kPrefix.size(), name.size() - kPrefix.size() - suffix.size());
}

bool DeskWorkerJob::cancel() {
    if (m_committed)
        return false;
    if (m_cancelled)
        return true;
    m_cancelled = true;
    if (m_cancelMarkerPath) {
        QFile marker(*m_cancelMarkerPath);
        // A failure to write the marker leaves only the forced stop below.
        if (marker.open(QIODevice::WriteOnly))
            marker.close();
    }
    if (m_done && !m_done->isDone()) {
        m_stopTimer = m_clock->startTimer(kCancelStop, TimerMode::once, [this] {
            if (!m_done || m_done->isDone())
                return;
            if (m_worker)
                m_worker->kill();
            m_done->complete(WorkerWire::cancelled());
        });
    }
    return true;
}

void DeskWorkerJob::check() const {
    if (m_cancelled)
        throw DeskExportCancelled();
}

void DeskWorkerJob::commit(const QString& label) {
    check();
    m_committed = true;
    setProgress({label, std::nullopt, false});
}

void DeskWorkerJob::finish(const Json& message) {
    if (m_done)
        m_done->complete(message);
}

void DeskWorkerJob::takeOutput() {
    if (!m_worker)
        return;
    m_outBuffer += m_worker->readAllStandardOutput();
    for (qsizetype end; (end = m_outBuffer.indexOf('\n')) >= 0;) {
        const QByteArray line = m_outBuffer.left(end);
        m_outBuffer.remove(0, end + 1);
        const std::optional<Json> message = parseJson(line);
        // Standard output carries only the protocol; anything else there is not a message.
        if (!message || !message->is_array() || message->empty() || !(*message)[0].is_string())
            continue;
        if ((*message)[0] == "p") {
            const std::optional<double> fraction = WorkerWire::progressOf(*message);
            if (m_done->isDone() || !fraction)
                continue;
            setProgress({m_workingLabel, *fraction, true});
        } else {
            finish(*message);
        }
    }
}

void DeskWorkerJob::takeErrors() {
    if (!m_worker)
        return;
    m_errBuffer += m_worker->readAllStandardError();
    for (qsizetype end; (end = m_errBuffer.indexOf('\n')) >= 0;) {
        const QByteArray line = m_errBuffer.left(end);
        m_errBuffer.remove(0, end + 1);
        if (const std::optional<QString> error = WorkerWire::errorFromLine(line))
            finish(WorkerWire::failed(*error));
    }
}

void DeskWorkerJob::startWorkerAhead() {
    auto* process = new QProcess(this);
    m_ahead = process;
    m_process = process;
    process->setProgram(m_workerProgram);
    process->start(QIODevice::ReadWrite);
}

QCoro::Task<Json> DeskWorkerJob::runWorker(QString kind, Json arguments, QString workingLabel,
                                           QString interruption) {
    auto done = std::make_shared<detail::Completion<Json>>();
    m_done = done;
    m_workingLabel = workingLabel;
    m_outBuffer.clear();
    m_errBuffer.clear();
    QProcess* process = std::exchange(m_ahead, nullptr);
    // A start's failure or an early end happened before anything here listened: start anew.
    if (process && process->state() == QProcess::NotRunning) {
        process->deleteLater();
        process = nullptr;
    }
    const bool started = process != nullptr;
    if (!started)
        process = new QProcess(this);
    m_worker = process;
    m_process = process;
    m_startFailure.reset();
    connect(process, &QProcess::readyReadStandardOutput, this, &DeskWorkerJob::takeOutput);
    connect(process, &QProcess::readyReadStandardError, this, &DeskWorkerJob::takeErrors);
    connect(process, &QProcess::finished, this, [this, interruption] {
        takeOutput();
        takeErrors();
        m_exitGrace = m_clock->startTimer(kExitGrace, TimerMode::once,
                                          [this, interruption] { finish(WorkerWire::failed(interruption)); });
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || done->isDone())
            return;
        m_startFailure = startFailureReason(m_workerProgram);
        done->complete(WorkerWire::cancelled());
    });

    const QByteArray input = jobLine(kind, arguments);
    if (!started) {
        process->setProgram(m_workerProgram);
        process->start(QIODevice::ReadWrite);
    }
    // The input stays open: the worker ends when it closes, so it never outlives the editor.
    if (process->state() != QProcess::NotRunning)
        process->write(input);

    QCoro::Task<Json> answered = detail::awaitCompletion(done);
    Json message = co_await answered;

    m_worker = nullptr;
    m_exitGrace.reset();
    m_stopTimer.reset();
    process->disconnect(this);
    if (m_startFailure)
        throw DeskExportFailure(QStringLiteral("Не удалось запустить обработчик %1: %2")
                                    .arg(QDir::toNativeSeparators(m_workerProgram), *m_startFailure));
    co_return message;
}

QCoro::Task<void> DeskWorkerJob::cleanUp(QStringList paths) {
    m_worker = nullptr;
    m_ahead = nullptr;
    m_exitGrace.reset();
    m_stopTimer.reset();
    const QPointer<QProcess> process = m_process;
    if (process && process->state() != QProcess::NotRunning) {
        process->disconnect(this);
        process->kill();
    }
    // Nothing of the worker may write into the files once they are deleted.
    QCoro::Task<void> reaped = ended(process);
    co_await reaped;
    if (process)
        process->deleteLater();
    for (const QString& path : paths) {
        QCoro::Task<void> deleted = deleteQuietly(m_clock, path);
        co_await deleted;
    }
}

QCoro::Task<void> DeskWorkerJob::deleteQuietly(std::shared_ptr<ClockSource> clock, QString path) {
    if (path.isEmpty())
        co_return;
    for (int attempt = 1; attempt <= kDeleteTries; ++attempt) {
        if (!taken(path) || QFile::remove(path))
            co_return;
        if (attempt < kDeleteTries)
            co_await sleepFor(*clock, kDeleteRetry);
    }
}

} // namespace kiv
