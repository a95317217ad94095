// Choosing, loading and removing the backing track. A chosen file is decoded once into the
// backing cache and played from there; the decode, the load and the concert channel are awaited
// while the run's ticks and the microphone go on.
#include "core/audio/mediaservice.h"
#include "features/song/backingcache.h"
#include "features/song/desktopload.h"
#include "features/song/practicecontroller.h"

#include <QFile>

#include <chrono>
#include <exception>
#include <utility>

namespace kiv {

namespace {

// How long a stop after a failed load is waited for.
constexpr std::chrono::seconds kResetPatience{2};

// The cached decode of `path`, decoded now when the cache has none; none when the file cannot be
// decoded or cached. A decode goes on, and is committed, also when the engine that asked for it
// is gone: the cache and the service outlive every engine.
QCoro::Task<std::optional<QString>> decodeIntoCache(KnownFolders* folders, MediaService* media,
                                                    QString path) {
    std::optional<QString> cached = BackingCache::lookup(*folders, path);
    if (cached || !media)
        co_return cached;
    QString part;
    try {
        part = BackingCache::tempTarget(*folders, path);
        // The service's own format: the backing player plays whatever it writes.
        QCoro::Task<QString> converting = media->convertToWav(path, part);
        const QString written = co_await converting;
        cached = BackingCache::commit(*folders, written);
    } catch (const std::exception&) {
        cached.reset();
    }
    // A decode that failed leaves nothing behind; a committed one has left its part name.
    if (!part.isEmpty() && !cached)
        QFile::remove(part);
    co_return cached;
}

enum class LoadFault { none, timeout, playerError, other };

} // namespace

QCoro::Task<void> PracticeController::setBacking(QString path, QString name) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    m_backingLoading = true;
    m_backingName = name;
    m_backingSource = path;
    m_errorText.reset();
    notify();
    m_backingCached = false;

    // A cached decode that the player cannot load is damaged (a disk fault, another writer, a
    // crash after its rename) and would fail every later run the same way: it is deleted and the
    // source decoded again; a decode that fails to load as well gives way to the source itself.
    // Only the source's own failure reaches the singer.
    const bool wasCached = BackingCache::lookup(m_folders, path).has_value();
    QCoro::Task<std::optional<QString>> decoding = decodeIntoCache(&m_folders, m_media, path);
    std::optional<QString> cached = co_await decoding;
    if (m_disposed)
        co_return;
    bool mayDecodeAgain = wasCached;

    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    LoadFault fault = LoadFault::none;
    QString reason;
    QString file;
    for (;;) {
        m_backingCached = cached.has_value();
        file = cached.value_or(path);
        fault = LoadFault::none;
        bool loaded = false;
        try {
            QCoro::Task<std::optional<double>> loading = backing->load(file);
            QCoro::Task<std::optional<double>> guarded =
                guardDesktopLoad(std::move(loading), backing->errors(), m_time);
            co_await guarded;
            loaded = true;
            if (!m_disposed) {
                const double volume = m_backingVolume;
                QCoro::Task<void> setting = backing->setVolume(volume);
                co_await setting;
            }
        } catch (const DesktopLoadTimeout&) {
            fault = LoadFault::timeout;
        } catch (const DesktopLoadFailure& failure) {
            fault = LoadFault::playerError;
            reason = failure.message();
        } catch (const std::exception& error) {
            fault = LoadFault::other;
            reason = QString::fromUtf8(error.what());
        }
        if (m_disposed)
            co_return;
        if (fault == LoadFault::timeout || fault == LoadFault::playerError) {
            QCoro::Task<void> resetting = resetBackingAfterFailedLoad();
            co_await resetting;
            if (m_disposed)
                co_return;
        }
        if (fault == LoadFault::none || loaded || !cached)
            break;
        QFile::remove(*cached);
        cached.reset();
        if (std::exchange(mayDecodeAgain, false)) {
            QCoro::Task<std::optional<QString>> again = decodeIntoCache(&m_folders, m_media, path);
            cached = co_await again;
            if (m_disposed)
                co_return;
        }
    }
    switch (fault) {
    case LoadFault::none:
        m_backingPath = file;
        break;
    case LoadFault::timeout:
        m_errorText = QStringLiteral("Не удалось открыть минус: файл не читается. Выбери другой файл.");
        break;
    case LoadFault::playerError:
    case LoadFault::other:
        m_errorText =
            QStringLiteral("Не удалось открыть минус (") + reason + QStringLiteral("). Выбери другой файл.");
        break;
    }
    if (fault != LoadFault::none) {
        m_backingPath.reset();
        m_backingName.reset();
        m_backingCached = false;
    }

    if (m_concertMode && m_backingPath) {
        const QString loaded = *m_backingPath;
        QCoro::Task<bool> preparing = m_concert.prepare(loaded);
        const bool ready = co_await preparing;
        if (m_disposed)
            co_return;
        m_concertReady = ready;
        if (ready) {
            QCoro::Task<void> speaker = m_concert.setSpeaker();
            co_await speaker;
            if (m_disposed)
                co_return;
            QCoro::Task<void> volume = m_concert.setVolume(m_backingVolume);
            co_await volume;
            if (m_disposed)
                co_return;
        }
    }

    // A backing chosen while the run plays joins it at once. One chosen while the run is paused
    // or dragged gets the run's speed, key and volume now as well: the resume and the end of the
    // drag only move and start it. When the run was paused, dragged or ended during the waits,
    // the next resume, end of the drag or start moves it with the guide instead. A backing that
    // will not move does not keep the load from ending.
    if (m_backingPath && m_phase == PracticePhase::playing && !m_finishing) {
        try {
            QCoro::Task<void> configuring = backingConfigure();
            co_await configuring;
            if (runsOnAfterWait()) {
                QCoro::Task<void> seeking = backingSeekTo(m_position);
                co_await seeking;
            }
        } catch (const std::exception&) {
        }
        if (m_disposed)
            co_return;
        if (m_backingPath && runsOnAfterWait())
            backingPlay();
    }

    m_backingLoading = false;
    notify();
}

QCoro::Task<void> PracticeController::resetBackingAfterFailedLoad() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    QCoro::Task<void> stopping = backing->stop();
    QCoro::Task<void> bounded = awaitAtMost(std::move(stopping), m_time, kResetPatience);
    co_await bounded;
}

QCoro::Task<void> PracticeController::clearBacking() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    m_backingPath.reset();
    m_backingSource.reset();
    m_backingName.reset();
    m_backingCached = false;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
        QCoro::Task<void> stopping = backing->stop();
        co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_disposed)
        co_return;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PracticeController::setBackingVolume(double v) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    m_backingVolume = v;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
        QCoro::Task<void> setting = backing->setVolume(v);
        co_await setting;
        if (!m_disposed && m_concertMode && m_concertReady) {
            QCoro::Task<void> concertVolume = m_concert.setVolume(v);
            co_await concertVolume;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_disposed)
        co_return;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kiv
