#include "features/song/runbacking.h"

#include "core/audio/mediaservice.h"
#include "core/audio/wavreader.h"
#include "core/base/tasks.h"
#include "features/song/backingcache.h"
#include "features/song/desktopload.h"
#include "features/song/practicetiming.h"
#include "features/song/runparts.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace kiv {

namespace {

// How long a stop after a failed load is waited for.
constexpr std::chrono::seconds kResetPatience{2};
// A decode shorter than its source by more than this, and by more than this share of the source,
// was cut short after it was written. The margins leave room for the padding a decoder trims and
// for a probe that estimates the length of a file without an index from its bit rate.
constexpr double kCutShortSec = 0.5;
constexpr double kCutShortShare = 0.01;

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

// The source's length as the media service finds it; none when it cannot tell.
QCoro::Task<std::optional<std::int64_t>> sourceLengthUs(MediaService* media, QString path) {
    std::optional<std::int64_t> length;
    try {
        QCoro::Task<MediaInfo> probing = media->probe(path);
        const MediaInfo info = co_await probing;
        if (info.durationUs > 0)
            length = info.durationUs;
    } catch (const std::exception&) {
    }
    co_return length;
}

// Whether the decode at `cached` holds less sound than its source: an entry that a disk fault or
// another writer cut short after its rename loads, and would end every run's backing early. A
// file that is no WAV this system reads is left to the player to judge.
bool isCutShort(const QString& cached, std::int64_t sourceUs) {
    try {
        const WavInfo info = WavReader::readInfo(cached);
        const double cachedSec = double(info.frames()) / info.sampleRate;
        const double sourceSec = double(sourceUs) / 1e6;
        return sourceSec - cachedSec > std::max(kCutShortSec, kCutShortShare * sourceSec);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

RunBacking::RunBacking(std::shared_ptr<AudioPlayer> player, std::shared_ptr<ConcertChannel> channel,
                       double speed, int transpose)
    : m_player(std::move(player)), m_concert(std::move(channel)), m_speed(speed), m_transpose(transpose) {}

// --- Choosing and loading ----------------------------------------------------------------------

void RunBacking::beginLoad(const QString& path, const QString& name) {
    m_loading = true;
    m_name = name;
    m_source = path;
}

QCoro::Task<RunBacking::Loaded> RunBacking::load(QString path, KnownFolders* folders, MediaService* media,
                                                 std::shared_ptr<ClockSource> time,
                                                 std::function<bool()> gone) {
    m_cached = false;
    // A cached decode that the player cannot load is damaged (a disk fault, another writer, a
    // crash after its rename) and would fail every later run the same way: it is deleted and the
    // source decoded again; a decode that fails to load as well gives way to the source itself.
    // Only the source's own failure reaches the singer.
    const bool wasCached = BackingCache::lookup(*folders, path).has_value();
    QCoro::Task<std::optional<QString>> decoding = decodeIntoCache(folders, media, path);
    std::optional<QString> cached = co_await decoding;
    if (gone())
        co_return Loaded{true, std::nullopt};
    bool mayDecodeAgain = wasCached;

    const std::shared_ptr<AudioPlayer> backing = m_player;
    LoadFault fault = LoadFault::none;
    QString reason;
    QString file;
    // The source's length, probed once when a decode is first checked against it.
    bool probed = false;
    std::optional<std::int64_t> sourceUs;
    for (;;) {
        m_cached = cached.has_value();
        file = cached.value_or(path);
        fault = LoadFault::none;
        if (cached && media && !probed) {
            probed = true;
            QCoro::Task<std::optional<std::int64_t>> probing = sourceLengthUs(media, path);
            sourceUs = co_await probing;
            if (gone())
                co_return Loaded{true, std::nullopt};
        }
        // A decode shorter than its source is damaged as well, and never given to the player.
        const bool cutShort = cached && sourceUs && isCutShort(*cached, *sourceUs);
        if (!cutShort) {
            bool loaded = false;
            try {
                QCoro::Task<std::optional<double>> loading = backing->load(file);
                QCoro::Task<std::optional<double>> guarded =
                    guardDesktopLoad(std::move(loading), backing->errors(), time);
                co_await guarded;
                loaded = true;
                if (!gone()) {
                    const double volume = m_volume;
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
            if (gone())
                co_return Loaded{true, std::nullopt};
            if (fault == LoadFault::timeout || fault == LoadFault::playerError) {
                QCoro::Task<void> resetting = stopAfterFailedLoad(time);
                co_await resetting;
                if (gone())
                    co_return Loaded{true, std::nullopt};
            }
            if (fault == LoadFault::none || loaded || !cached)
                break;
        }
        // An entry that stays (a cache folder that cannot change) would be found again by the
        // decode's own lookup, and loaded once more for nothing: the source plays at once.
        const bool removed = QFile::remove(*cached) || !QFileInfo::exists(*cached);
        cached.reset();
        if (removed && std::exchange(mayDecodeAgain, false)) {
            QCoro::Task<std::optional<QString>> again = decodeIntoCache(folders, media, path);
            cached = co_await again;
            if (gone())
                co_return Loaded{true, std::nullopt};
        }
    }
    std::optional<QString> error;
    switch (fault) {
    case LoadFault::none:
        m_path = file;
        break;
    case LoadFault::timeout:
        error = QStringLiteral("Не удалось открыть минус: файл не читается. Выбери другой файл.");
        break;
    case LoadFault::playerError:
    case LoadFault::other:
        error =
            QStringLiteral("Не удалось открыть минус (") + reason + QStringLiteral("). Выбери другой файл.");
        break;
    }
    if (fault != LoadFault::none) {
        m_path.reset();
        m_name.reset();
        m_cached = false;
    }

    if (m_concertMode && m_path) {
        const QString loaded = *m_path;
        QCoro::Task<bool> preparing = m_concert.prepare(loaded);
        const bool ready = co_await preparing;
        if (gone())
            co_return Loaded{true, error};
        m_concertReady = ready;
        if (ready) {
            QCoro::Task<void> speaker = m_concert.setSpeaker();
            co_await speaker;
            if (gone())
                co_return Loaded{true, error};
            QCoro::Task<void> volume = m_concert.setVolume(m_volume);
            co_await volume;
            if (gone())
                co_return Loaded{true, error};
        }
    }
    co_return Loaded{false, error};
}

QCoro::Task<void> RunBacking::stopAfterFailedLoad(std::shared_ptr<ClockSource> time) {
    const std::shared_ptr<AudioPlayer> backing = m_player;
    QCoro::Task<void> stopping = backing->stop();
    QCoro::Task<void> bounded = awaitAtMost(std::move(stopping), std::move(time), kResetPatience);
    co_await bounded;
}

QCoro::Task<void> RunBacking::clear() {
    m_path.reset();
    m_source.reset();
    m_name.reset();
    m_cached = false;
    const std::shared_ptr<AudioPlayer> backing = m_player;
    QCoro::Task<void> stopping = backing->stop();
    co_await stopping;
}

QCoro::Task<void> RunBacking::setVolume(double v, std::function<bool()> gone) {
    m_volume = v;
    const std::shared_ptr<AudioPlayer> backing = m_player;
    QCoro::Task<void> setting = backing->setVolume(v);
    co_await setting;
    if (!gone() && viaConcert()) {
        QCoro::Task<void> concertVolume = m_concert.setVolume(v);
        co_await concertVolume;
    }
}

// --- In the run --------------------------------------------------------------------------------

std::int64_t RunBacking::positionUs(double t) const {
    return practicetiming::durationUs(t * m_speed);
}

double RunBacking::pitchRatio() const {
    return std::pow(2.0, m_transpose / 12.0);
}

QCoro::Task<void> RunBacking::configure() {
    if (viaConcert()) {
        QCoro::Task<void> setting = m_concert.setVolume(m_volume);
        co_await setting;
        co_return;
    }
    if (!m_path)
        co_return;
    const std::shared_ptr<AudioPlayer> backing = m_player;
    const double speed = m_speed;
    const double ratio = pitchRatio();
    const double volume = m_volume;
    co_await backing->setSpeed(speed);
    co_await backing->setPitch(ratio);
    co_await backing->setVolume(volume);
}

QCoro::Task<void> RunBacking::seekTo(double t) {
    if (viaConcert()) {
        QCoro::Task<void> seeking = m_concert.seek(std::chrono::microseconds(positionUs(t)));
        co_await seeking;
        co_return;
    }
    if (!m_path)
        co_return;
    const std::shared_ptr<AudioPlayer> backing = m_player;
    const double target = practicetiming::seconds(positionUs(t));
    co_await backing->seek(target);
}

void RunBacking::play() {
    if (viaConcert())
        startDetached(m_concert.play(m_speed, pitchRatio()));
    else if (m_path)
        runparts::playDetached(m_player);
}

QCoro::Task<void> RunBacking::pause() {
    const std::shared_ptr<AudioPlayer> backing = m_player;
    co_await backing->pause();
    if (m_concertMode) {
        QCoro::Task<void> pausing = m_concert.pause();
        co_await pausing;
    }
}

std::optional<double> RunBacking::durationSec() const {
    const std::optional<double> duration = m_player->durationSec();
    if (!duration)
        return std::nullopt;
    return *duration / (m_speed == 0 ? 1.0 : m_speed);
}

} // namespace kiv
