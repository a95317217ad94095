#include "mpvplayer.h"

#include "core/base/tempfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>

namespace kiv {

// One thing the worker read from the instance's event queue, to be applied on the player's thread.
struct MpvPlayer::Notice {
    enum class Kind { position, duration, pause, endReached, idle, startFile, fileLoaded, endFile, failure };
    Kind kind = Kind::failure;
    std::optional<double> number; // position, duration (also the length at fileLoaded)
    std::optional<bool> flag;     // pause, endReached, idle
    std::int64_t entry = -1;      // startFile, endFile
    int endReason = 0;            // endFile
    PlayerError error;            // endFile with an error, failure
    double wallSec = 0;           // when it was read
};

// State of one player that the worker thread shares. Lives as long as the player or any of its
// queued jobs, so that a job never outlives what it works on.
struct MpvPlayer::Core : std::enable_shared_from_this<MpvPlayer::Core> {
    Core(const MpvLibrary& library, MpvPlayerSettings playerSettings)
        : lib(library), settings(std::move(playerSettings)) {}

    const MpvLibrary& lib;
    const MpvPlayerSettings settings;

    // Worker thread only.
    mpv_handle* handle = nullptr;
    PlayerError createFailure;

    std::atomic<bool> disposed{false};
    std::atomic<bool> drainQueued{false};

    // The player that receives the drained events; cleared before the player goes away.
    QMutex receiverMutex;
    MpvPlayer* receiver = nullptr;

    // Any thread: hands events to the receiver's thread.
    void post(std::vector<Notice> notices);
};

namespace {

// The properties each player watches, by the reply id libmpv hands back.
enum Observed : std::uint64_t { timePos = 1, duration, pause, endReached, idleActive };

// The one worker thread of every libmpv call. Its queue is first in, first out, so the operations
// of a player run in the order they were made.
class Worker {
public:
    Worker() {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    // At exit the instances that players released are still destroyed; a player left undisposed
    // may still wake the worker from libmpv's threads, which is then ignored.
    ~Worker() {
        {
            QMutexLocker lock(&m_mutex);
            m_closing = true;
        }
        m_pool.waitForDone();
    }

    // From the players' thread.
    template <typename Job> auto run(Job job) { return QtConcurrent::run(&m_pool, std::move(job)); }

    // From any thread.
    void start(std::function<void()> job) {
        QMutexLocker lock(&m_mutex);
        if (!m_closing)
            m_pool.start(std::move(job));
    }

private:
    QThreadPool m_pool;
    QMutex m_mutex;
    bool m_closing = false;
};

Worker& worker() {
    static Worker instance;
    return instance;
}

QString mpvReason(const MpvLibrary& lib, int code) {
    switch (code) {
    case MPV_ERROR_NOMEM:
        return QStringLiteral("не хватает памяти");
    case MPV_ERROR_INVALID_PARAMETER:
        return QStringLiteral("неверный параметр");
    case MPV_ERROR_OPTION_NOT_FOUND:
        return QStringLiteral("нет такой настройки");
    case MPV_ERROR_PROPERTY_NOT_FOUND:
        return QStringLiteral("нет такого свойства");
    case MPV_ERROR_OPTION_FORMAT:
    case MPV_ERROR_OPTION_ERROR:
    case MPV_ERROR_PROPERTY_FORMAT:
    case MPV_ERROR_PROPERTY_ERROR:
        return QStringLiteral("значение не принято");
    case MPV_ERROR_PROPERTY_UNAVAILABLE:
        return QStringLiteral("свойство сейчас недоступно");
    case MPV_ERROR_COMMAND:
        return QStringLiteral("команда не выполнена");
    case MPV_ERROR_LOADING_FAILED:
        return QStringLiteral("файл не открылся");
    case MPV_ERROR_AO_INIT_FAILED:
        return QStringLiteral("звуковой вывод не открылся");
    case MPV_ERROR_NOTHING_TO_PLAY:
        return QStringLiteral("в файле нет звука");
    case MPV_ERROR_UNKNOWN_FORMAT:
        return QStringLiteral("формат файла не распознан");
    default:
        return QStringLiteral("ошибка libmpv %1 (%2)")
            .arg(code)
            .arg(QString::fromUtf8(lib.error_string(code)));
    }
}

PlayerError disposedError() {
    return PlayerError{0, QStringLiteral("проигрыватель уже закрыт")};
}

// What a job answers: a failure, or the text read, or the playlist entry opened.
struct MpvReply {
    std::optional<PlayerError> failure;
    QString text;
    std::int64_t entry = -1;

    static MpvReply failed(PlayerError error) { return MpvReply{std::move(error), {}, -1}; }
    void throwIfFailed() const {
        if (failure)
            throw PlayerException(*failure);
    }
};

using Core = MpvPlayer::Core;
using Notice = MpvPlayer::Notice;

double wallNowSec() {
    return static_cast<double>(tempfiles::nowUs()) / 1e6;
}

std::optional<double> readDouble(const MpvLibrary& lib, mpv_handle* handle, const char* name) {
    double value = 0;
    if (lib.get_property(handle, name, MPV_FORMAT_DOUBLE, &value) < 0)
        return std::nullopt;
    return value;
}

// Worker thread: empties the instance's event queue.
void drain(Core& core) {
    core.drainQueued = false;
    if (!core.handle)
        return;
    std::vector<Notice> notices;
    for (;;) {
        const mpv_event* event = core.lib.wait_event(core.handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        Notice notice;
        notice.wallSec = wallNowSec();
        switch (event->event_id) {
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* change = static_cast<const mpv_event_property*>(event->data);
            const bool isDouble = change->format == MPV_FORMAT_DOUBLE;
            const bool isFlag = change->format == MPV_FORMAT_FLAG;
            if (isDouble)
                notice.number = *static_cast<const double*>(change->data);
            if (isFlag)
                notice.flag = *static_cast<const int*>(change->data) != 0;
            switch (event->reply_userdata) {
            case timePos:
                notice.kind = Notice::Kind::position;
                break;
            case duration:
                notice.kind = Notice::Kind::duration;
                break;
            case pause:
                notice.kind = Notice::Kind::pause;
                break;
            case endReached:
                notice.kind = Notice::Kind::endReached;
                break;
            case idleActive:
                notice.kind = Notice::Kind::idle;
                break;
            default:
                continue;
            }
            break;
        }
        case MPV_EVENT_START_FILE:
            notice.kind = Notice::Kind::startFile;
            notice.entry = static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
            break;
        case MPV_EVENT_FILE_LOADED:
            notice.kind = Notice::Kind::fileLoaded;
            // The length comes as a property change only after this event; the load answers it.
            notice.number = readDouble(core.lib, core.handle, "duration");
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            notice.kind = Notice::Kind::endFile;
            notice.entry = end->playlist_entry_id;
            notice.endReason = end->reason;
            if (end->reason == MPV_END_FILE_REASON_ERROR)
                notice.error = PlayerError{end->error, mpvReason(core.lib, end->error)};
            break;
        }
        default:
            continue;
        }
        notices.push_back(std::move(notice));
    }
    if (!notices.empty())
        core.post(std::move(notices));
}

// Any libmpv thread, possibly inside a call of ours: only queue a drain.
void wakeUp(void* data) {
    auto* core = static_cast<Core*>(data);
    if (core->drainQueued.exchange(true))
        return;
    std::shared_ptr<Core> keep = core->shared_from_this();
    worker().start([keep] { drain(*keep); });
}

// Worker thread: makes and sets up the instance. Everything here is settled before initialising.
void createInstance(Core& core) {
    const auto fail = [&core](const QString& reason) {
        core.createFailure = PlayerError{0, QStringLiteral("проигрыватель не запустился: %1").arg(reason)};
        std::vector<Notice> notices(1);
        notices.front().kind = Notice::Kind::failure;
        notices.front().error = core.createFailure;
        core.post(std::move(notices));
    };
    mpv_handle* handle = core.lib.create();
    if (!handle) {
        fail(mpvReason(core.lib, MPV_ERROR_NOMEM));
        return;
    }
    struct Option {
        const char* name;
        QString value;
        bool everyBuild; // false: the option exists only where libmpv was built with the feature
    };
    const std::vector<Option> options{
        {"config", QStringLiteral("no"), true},
        {"terminal", QStringLiteral("no"), true},
        {"input-default-bindings", QStringLiteral("no"), true},
        {"input-vo-keyboard", QStringLiteral("no"), false},
        {"idle", QStringLiteral("yes"), true},
        {"keep-open", QStringLiteral("yes"), true},
        {"pause", QStringLiteral("yes"), true},
        {"vid", QStringLiteral("no"), true},
        {"audio-display", QStringLiteral("no"), true},
        // Local files only: no subtitle, audio or cover files found beside them, no playlists,
        // EDL, cue sheets or archives followed, and FFmpeg's demuxers open no other protocol.
        {"autoload-files", QStringLiteral("no"), true},
        {"access-references", QStringLiteral("no"), true},
        {"demuxer-lavf-o", QStringLiteral("protocol_whitelist=file"), true},
        {"resume-playback", QStringLiteral("no"), true},
        {"load-scripts", QStringLiteral("no"), true},
        {"ytdl", QStringLiteral("no"), false},
        {"osc", QStringLiteral("no"), false},
        {"load-stats-overlay", QStringLiteral("no"), false},
        {"load-osd-console", QStringLiteral("no"), false},
        {"load-auto-profiles", QStringLiteral("no"), false},
        {"audio-client-name", core.settings.mediaTitle, true},
        {"ao", core.settings.audioOutput, true},
    };
    for (const Option& option : options) {
        if (option.value.isEmpty())
            continue;
        const int result = core.lib.set_option_string(handle, option.name, option.value.toUtf8().constData());
        if (result >= 0 || (!option.everyBuild && result == MPV_ERROR_OPTION_NOT_FOUND))
            continue;
        core.lib.terminate_destroy(handle);
        fail(QStringLiteral("настройка «%1»: %2")
                 .arg(QLatin1String(option.name), mpvReason(core.lib, result)));
        return;
    }
    if (const int result = core.lib.initialize(handle); result < 0) {
        core.lib.terminate_destroy(handle);
        fail(mpvReason(core.lib, result));
        return;
    }
    core.lib.observe_property(handle, timePos, "time-pos", MPV_FORMAT_DOUBLE);
    core.lib.observe_property(handle, duration, "duration", MPV_FORMAT_DOUBLE);
    core.lib.observe_property(handle, pause, "pause", MPV_FORMAT_FLAG);
    core.lib.observe_property(handle, endReached, "eof-reached", MPV_FORMAT_FLAG);
    core.lib.observe_property(handle, idleActive, "idle-active", MPV_FORMAT_FLAG);
    core.handle = handle;
    core.lib.set_wakeup_callback(handle, &wakeUp, &core);
    wakeUp(&core);
}

// Queues a job on the worker; it fails at once when the player was disposed meanwhile or its
// instance could not be made.
template <typename Job> QFuture<MpvReply> runJob(const std::shared_ptr<Core>& core, Job job) {
    return worker().run([core, job = std::move(job)]() -> MpvReply {
        if (core->disposed)
            return MpvReply::failed(disposedError());
        if (!core->handle)
            return MpvReply::failed(core->createFailure);
        return job(core->lib, core->handle);
    });
}

// The file that a path names, as libmpv must be given it: an absolute path of an existing regular
// file, with its links resolved. A canonical path has no "//", so libmpv cannot read a protocol
// ("scheme://") into it.
std::optional<QString> localFile(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || canonical.contains(QLatin1String("://")))
        return std::nullopt;
    return canonical;
}

} // namespace

void MpvPlayer::Core::post(std::vector<Notice> notices) {
    QMutexLocker lock(&receiverMutex);
    MpvPlayer* target = receiver;
    if (!target)
        return;
    // A receiver deleted before the call drops its posted calls with it.
    QMetaObject::invokeMethod(
        target, [target, notices = std::move(notices)] { target->apply(notices); }, Qt::QueuedConnection);
}

std::shared_ptr<MpvPlayer> MpvPlayer::create(const MpvLibrary& library, const MpvPlayerSettings& settings) {
    return std::shared_ptr<MpvPlayer>(new MpvPlayer(library, settings));
}

MpvPlayer::MpvPlayer(const MpvLibrary& library, const MpvPlayerSettings& settings)
    : m_core(std::make_shared<Core>(library, settings)) {
    m_core->receiver = this;
    std::shared_ptr<Core> core = m_core;
    worker().start([core] { createInstance(*core); });
}

MpvPlayer::~MpvPlayer() {
    failWaitingLoads();
    if (!m_disposed)
        releaseCore();
}

QFuture<void> MpvPlayer::releaseCore() {
    m_core->disposed = true;
    {
        QMutexLocker lock(&m_core->receiverMutex);
        m_core->receiver = nullptr;
    }
    std::shared_ptr<Core> core = m_core;
    return worker().run([core] {
        if (!core->handle)
            return;
        core->lib.terminate_destroy(core->handle);
        core->handle = nullptr;
    });
}

void MpvPlayer::throwIfDisposed() const {
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_disposed)
        throw PlayerException(disposedError());
}

QCoro::Task<void> MpvPlayer::setProperty(QString name, QString value) {
    throwIfDisposed();
    QFuture<MpvReply> job = runJob(m_core, [name, value](const MpvLibrary& lib, mpv_handle* handle) {
        const int result =
            lib.set_property_string(handle, name.toUtf8().constData(), value.toUtf8().constData());
        if (result < 0)
            return MpvReply::failed(
                PlayerError{result, QStringLiteral("свойство «%1»: %2").arg(name, mpvReason(lib, result))});
        return MpvReply{};
    });
    const MpvReply reply = co_await job;
    reply.throwIfFailed();
}

QCoro::Task<QString> MpvPlayer::property(QString name) {
    throwIfDisposed();
    QFuture<MpvReply> job = runJob(m_core, [name](const MpvLibrary& lib, mpv_handle* handle) {
        char* text = nullptr;
        const int result = lib.get_property(handle, name.toUtf8().constData(), MPV_FORMAT_STRING, &text);
        if (result == MPV_ERROR_PROPERTY_UNAVAILABLE)
            return MpvReply{};
        if (result < 0)
            return MpvReply::failed(
                PlayerError{result, QStringLiteral("свойство «%1»: %2").arg(name, mpvReason(lib, result))});
        MpvReply reply;
        reply.text = QString::fromUtf8(text);
        lib.free(text);
        return reply;
    });
    const MpvReply reply = co_await job;
    reply.throwIfFailed();
    co_return reply.text;
}

QCoro::Task<void> MpvPlayer::command(QStringList args) {
    throwIfDisposed();
    // Commands such as loadfile, loadlist, run or subprocess would open files or start programs
    // without the checks of `open`; the players need only these.
    static const QStringList allowed{QStringLiteral("ao-reload"), QStringLiteral("stop")};
    if (args.isEmpty() || !allowed.contains(args.front()))
        throw PlayerException(0, QStringLiteral("команда «%1» не разрешена").arg(args.value(0)));
    QFuture<MpvReply> job = runJob(m_core, [args](const MpvLibrary& lib, mpv_handle* handle) {
        std::vector<QByteArray> texts;
        for (const QString& arg : args)
            texts.push_back(arg.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& text : texts)
            argv.push_back(text.constData());
        argv.push_back(nullptr);
        const int result = lib.command(handle, argv.data());
        if (result < 0)
            return MpvReply::failed(PlayerError{
                result, QStringLiteral("команда «%1»: %2").arg(args.front(), mpvReason(lib, result))});
        return MpvReply{};
    });
    const MpvReply reply = co_await job;
    reply.throwIfFailed();
}

QCoro::Task<std::int64_t> MpvPlayer::openEntry(QString path) {
    throwIfDisposed();
    QFuture<MpvReply> job = runJob(m_core, [path](const MpvLibrary& lib, mpv_handle* handle) {
        const std::optional<QString> file = localFile(path);
        if (!file)
            return MpvReply::failed(
                PlayerError{0, QStringLiteral("открываются только существующие файлы на этом компьютере")});
        int result = lib.set_property_string(handle, "pause", "yes");
        if (result < 0)
            return MpvReply::failed(
                PlayerError{result, QStringLiteral("свойство «pause»: %1").arg(mpvReason(lib, result))});
        const QByteArray name = file->toUtf8();
        const char* argv[] = {"loadfile", name.constData(), "replace", nullptr};
        mpv_node answer{};
        result = lib.command_ret(handle, argv, &answer);
        if (result < 0)
            return MpvReply::failed(PlayerError{result, mpvReason(lib, result)});
        MpvReply reply;
        if (answer.format == MPV_FORMAT_NODE_MAP) {
            for (int i = 0; i < answer.u.list->num; ++i)
                if (qstrcmp(answer.u.list->keys[i], "playlist_entry_id") == 0 &&
                    answer.u.list->values[i].format == MPV_FORMAT_INT64)
                    reply.entry = answer.u.list->values[i].u.int64;
        }
        lib.free_node_contents(&answer);
        return reply;
    });
    const MpvReply reply = co_await job;
    reply.throwIfFailed();
    co_return reply.entry;
}

QCoro::Task<void> MpvPlayer::open(QString path) {
    co_await openEntry(path);
}

QCoro::Task<std::optional<double>> MpvPlayer::load(QString path) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const std::int64_t entry = co_await openEntry(path);
    LoadOutcome outcome;
    if (const auto it = m_outcomes.find(entry); it != m_outcomes.end()) {
        outcome = it->second;
        m_outcomes.erase(it);
    } else {
        throwIfDisposed();
        QPromise<LoadOutcome> promise;
        promise.start();
        QFuture<LoadOutcome> settled = promise.future();
        m_waitingLoads.emplace(entry, std::move(promise));
        outcome = co_await settled;
    }
    if (outcome.failure)
        throw PlayerException(*outcome.failure);
    co_return outcome.durationSec;
}

QCoro::Task<void> MpvPlayer::dispose() {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_disposed)
        co_return;
    m_disposed = true;
    failWaitingLoads();
    QFuture<void> destroyed = releaseCore();
    co_await destroyed;
}

void MpvPlayer::settle(std::int64_t entry, LoadOutcome outcome) {
    if (const auto it = m_waitingLoads.find(entry); it != m_waitingLoads.end()) {
        QPromise<LoadOutcome> promise = std::move(it->second);
        m_waitingLoads.erase(it);
        promise.addResult(std::move(outcome));
        promise.finish();
        return;
    }
    m_outcomes[entry] = std::move(outcome);
    // Outcomes of `open` calls that nobody awaits are not kept for long: a load looks for its own
    // right after its file was queued.
    while (m_outcomes.size() > 8)
        m_outcomes.erase(m_outcomes.begin());
}

void MpvPlayer::failWaitingLoads() {
    std::map<std::int64_t, QPromise<LoadOutcome>> waiting = std::move(m_waitingLoads);
    m_waitingLoads.clear();
    for (auto& [entry, promise] : waiting) {
        promise.addResult(LoadOutcome{disposedError(), std::nullopt});
        promise.finish();
    }
}

ProcessingState MpvPlayer::processingState() const {
    if (m_loading)
        return ProcessingState::loading;
    if (m_idle)
        return ProcessingState::idle;
    return m_endReached ? ProcessingState::completed : ProcessingState::ready;
}

void MpvPlayer::apply(const std::vector<Notice>& notices) {
    // A listener may drop the last owner of this player.
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    for (const Notice& notice : notices) {
        if (m_disposed)
            return;
        switch (notice.kind) {
        case Notice::Kind::position:
            m_position = notice.number.value_or(0);
            if (notice.number) {
                m_positions.send(m_position);
                if (m_disposed)
                    return;
                m_playbackEvents.send(
                    PlaybackEvent{processingState(), m_position, notice.wallSec, m_duration});
            }
            break;
        case Notice::Kind::duration:
            m_duration = notice.number;
            m_durations.send(m_duration);
            break;
        case Notice::Kind::pause:
            m_paused = notice.flag.value_or(true);
            break;
        case Notice::Kind::endReached:
            m_endReached = notice.flag.value_or(false);
            break;
        case Notice::Kind::idle:
            m_idle = notice.flag.value_or(false);
            break;
        case Notice::Kind::startFile:
            m_currentEntry = notice.entry;
            m_loading = true;
            break;
        case Notice::Kind::fileLoaded:
            m_loading = false;
            m_duration = notice.number;
            settle(m_currentEntry, LoadOutcome{std::nullopt, notice.number});
            break;
        case Notice::Kind::endFile:
            if (notice.entry == m_currentEntry && m_loading) {
                m_loading = false;
                const bool failed = notice.endReason == MPV_END_FILE_REASON_ERROR;
                settle(notice.entry,
                       LoadOutcome{failed ? notice.error
                                          : PlayerError{0, QStringLiteral("открытие файла прервано")},
                                   std::nullopt});
            }
            if (notice.endReason == MPV_END_FILE_REASON_ERROR)
                m_errors.send(notice.error);
            break;
        case Notice::Kind::failure:
            m_errors.send(notice.error);
            break;
        }
        if (m_disposed)
            return;
        sendStateChange(state(), m_position, notice.wallSec, m_duration);
    }
}

} // namespace kiv
