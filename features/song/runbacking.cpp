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

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace kiv {

namespace {

// How long a stop after a failed load is waited for.
constexpr std::chrono::seconds kResetPatience{2};

// A new decode of `path` into the cache; none when the file cannot be decoded or cached. A decode
// goes on, and is committed, also when the engine that asked for it is gone: the cache and the
// service outlive every engine.
QCoro::Task<std::optional<QString>> decodeIntoCache(KnownFolders* folders, MediaService* media,
                                                    QString path) {
    std::optional<QString> cached;
    if (!media)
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

// Whether a cache entry holds less sound than its own header promises: cut after its rename (a
// disk fault, another writer, a crash), it would load and end every run's backing early. The
// decoder writes the final size into the header when it closes the file, so the entry is judged
// by itself, never by the source's length, which the media service only guesses from the bit
// rate for a file without an index (a VBR mp3 without its Xing header, an mp3 with trailing
// junk). A decode of this choice is not judged at all: the service answers only a complete file.
// A file that is no WAV this system reads is left to the player to judge.
bool isCutShort(const QString& entry) {
    try {
        return WavReader::isTruncated(entry);
    } catch (const std::exception&) {
        return false;
    }
}

// Deletes a damaged entry; false when it stays (a cache folder that cannot change).
bool removeEntry(const QString& entry) {
    return QFile::remove(entry) || !QFileInfo::exists(entry);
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

QCoro::Task<RunBacking::Decode> RunBacking::findDecode(KnownFolders* folders, MediaService* media,
                                                       QString path) {
    Decode found;
    if (const std::optional<QString> entry = BackingCache::lookup(*folders, path)) {
        if (!isCutShort(*entry)) {
            found.file = entry;
            co_return found;
        }
        // An entry that stays would be found again by every choice: the source plays at once.
        if (!removeEntry(*entry))
            co_return found;
    }
    QCoro::Task<std::optional<QString>> decoding = decodeIntoCache(folders, media, path);
    found.file = co_await decoding;
    found.fresh = true;
    co_return found;
}

QCoro::Task<RunBacking::Decode> RunBacking::replaceFailed(KnownFolders* folders, MediaService* media,
                                                          QString path, Decode failed) {
    Decode next;
    // A decode of this choice that will not load would not load the next time either; an entry
    // that stays would be found again by the decode's own lookup, and loaded once more for
    // nothing.
    if (!removeEntry(*failed.file) || failed.fresh)
        co_return next;
    QCoro::Task<std::optional<QString>> decoding = decodeIntoCache(folders, media, path);
    next.file = co_await decoding;
    next.fresh = true;
    co_return next;
}

QCoro::Task<RunBacking::Attempt> RunBacking::loadFile(QString file, std::shared_ptr<ClockSource> time,
                                                      std::function<bool()> gone) {
    const std::shared_ptr<AudioPlayer> backing = m_player;
    Attempt attempt;
    try {
        QCoro::Task<std::optional<double>> loading = backing->load(file);
        QCoro::Task<std::optional<double>> guarded =
            guardDesktopLoad(std::move(loading), backing->errors(), time);
        co_await guarded;
        attempt.loaded = true;
        if (!gone()) {
            const double volume = m_volume;
            QCoro::Task<void> setting = backing->setVolume(volume);
            co_await setting;
        }
    } catch (const DesktopLoadTimeout&) {
        attempt.fault = LoadFault::timeout;
    } catch (const DesktopLoadFailure& failure) {
        attempt.fault = LoadFault::playerError;
        attempt.reason = failure.message();
    } catch (const std::exception& error) {
        attempt.fault = LoadFault::other;
        attempt.reason = QString::fromUtf8(error.what());
    }
    if (!gone() && (attempt.fault == LoadFault::timeout || attempt.fault == LoadFault::playerError)) {
        QCoro::Task<void> resetting = stopAfterFailedLoad(time);
        co_await resetting;
    }
    co_return attempt;
}

QCoro::Task<RunBacking::Loaded> RunBacking::load(QString path, KnownFolders* folders, MediaService* media,
                                                 std::shared_ptr<ClockSource> time,
                                                 std::function<bool()> gone) {
    m_cached = false;
    QCoro::Task<Decode> finding = findDecode(folders, media, path);
    Decode decode = co_await finding;
    if (gone())
        co_return Loaded{true, std::nullopt};

    // A cached decode that the player cannot load is damaged as well and would fail every later
    // run the same way: it gives way to a new decode, and a new decode that will not load to the
    // source itself. Only the source's own failure reaches the singer.
    Attempt attempt;
    QString file;
    for (;;) {
        m_cached = decode.file.has_value();
        file = decode.file.value_or(path);
        QCoro::Task<Attempt> loading = loadFile(file, time, gone);
        attempt = co_await loading;
        if (gone())
            co_return Loaded{true, std::nullopt};
        if (attempt.fault == LoadFault::none || attempt.loaded || !decode.file)
            break;
        QCoro::Task<Decode> replacing = replaceFailed(folders, media, path, decode);
        decode = co_await replacing;
        if (gone())
            co_return Loaded{true, std::nullopt};
    }
    std::optional<QString> error;
    switch (attempt.fault) {
    case LoadFault::none:
        m_path = file;
        break;
    case LoadFault::timeout:
        error = QStringLiteral("Не удалось открыть минус: файл не читается. Выбери другой файл.");
        break;
    case LoadFault::playerError:
    case LoadFault::other:
        error = QStringLiteral("Не удалось открыть минус (") + attempt.reason +
                QStringLiteral("). Выбери другой файл.");
        break;
    }
    if (attempt.fault != LoadFault::none) {
        m_path.reset();
        m_name.reset();
        m_cached = false;
    }

    if (m_concertMode && m_path) {
        QCoro::Task<bool> offering = offerToConcert(*m_path, gone);
        const bool stayed = co_await offering;
        if (!stayed)
            co_return Loaded{true, error};
    }
    co_return Loaded{false, error};
}

QCoro::Task<bool> RunBacking::offerToConcert(QString file, std::function<bool()> gone) {
    QCoro::Task<bool> preparing = m_concert.prepare(file);
    const bool ready = co_await preparing;
    if (gone())
        co_return false;
    m_concertReady = ready;
    if (ready) {
        QCoro::Task<void> speaker = m_concert.setSpeaker();
        co_await speaker;
        if (gone())
            co_return false;
        QCoro::Task<void> volume = m_concert.setVolume(m_volume);
        co_await volume;
        if (gone())
            co_return false;
    }
    co_return true;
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
