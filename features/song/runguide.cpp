/*
 * Renders the guide melody into a new WAV file on a worker thread, then makes it the player's
 * file, deleting the previous file only after the new one is written. Playback control goes
 * straight to the shared player. `cueAt` reloads a guide that finished and marks the end the
 * player still reports as stale. `endsWith` consults that mark, so the leftover completed state is
 * not taken as the end of the new run.
 */
#include "features/song/runguide.h"

#include "core/audio/synthrenderer.h"
#include "core/base/filewriting.h"
#include "core/base/tempfiles.h"
#include "core/base/usererror.h"
#include "features/song/practicetiming.h"
#include "features/song/runparts.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <span>
#include <utility>

namespace kiv {

namespace {

const QString kGuideFilePrefix = QStringLiteral("guide_");
const QString kGuideFileSuffix = QStringLiteral(".wav");

// The input of the rendering, copied into the background computation.
struct GuideJob {
    RunGuide::Render render;
    QString path; // the output file
    double tailSec = 0;
};

// The error's text; none when the file is written.
using GuideFailure = std::optional<QString>;

// Runs on a worker thread with its own copy of the job. Failures come back as text rather than as
// an exception across threads, whether they are thrown or come from the file calls.
GuideFailure renderGuideFile(GuideJob job) {
    try {
        const QByteArray wav = SynthRenderer::renderWav(std::span<const NoteEvent>(job.render.notes),
                                                        job.render.instrument, job.render.speed, job.tailSec);
        // The reasons are the system's, read from errno right after the failed call, in Russian:
        // QFile's errorString() would be Qt's English.
        QFile file(job.path);
        // Truncate empties the file that createExclusive made. Unbuffered sends the write straight
        // to the system, so errno below belongs to that write.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return fileErrorReason(errno);
        // A short write counts as a failure as well.
        if (file.write(wav) != wav.size())
            return fileErrorReason(errno);
        file.close();
        return std::nullopt;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

RunGuide::RunGuide(std::shared_ptr<AudioPlayer> player) : m_player(std::move(player)) {}

QCoro::Task<void> RunGuide::prepare(Render render, QString folder, double offsetSec,
                                    std::function<bool()> gone) {
    const QString path =
        tempfiles::createExclusive(folder, kGuideFilePrefix, tempfiles::nowMs(), kGuideFileSuffix);
    // Example: an offset of 0.3 gives a tail of 1.1 s. A negative offset adds nothing, leaving 0.8
    // s.
    m_renderedTailSec = kTailSec + std::max(0.0, offsetSec);
    const GuideJob job{std::move(render), path, *m_renderedTailSec};
    QFuture<GuideFailure> rendering = QtConcurrent::run(&renderGuideFile, job);
    const GuideFailure failure = co_await rendering;
    // The file is nobody's unless it became the guide.
    const bool abandoned = gone();
    // The new file is removed when nobody takes it: the owner is gone or the render failed.
    if (abandoned || failure)
        QFile::remove(path);
    if (abandoned)
        co_return;
    if (failure)
        throw UserError(*failure);
    // Deleting the previous file only here means a failed render keeps the old guide playable.
    deleteFile();
    m_path = path;
    const std::shared_ptr<AudioPlayer> player = m_player;
    // `m_path` is set before the load, so a failed load still leaves the new file to be deleted
    // with the guide.
    co_await player->load(path);
}

double RunGuide::renderedTailSec(double offsetSec) const {
    // Before any prepare, the first caller's offset fixes the value; later calls return it
    // whatever offset they pass.
    if (!m_renderedTailSec)
        m_renderedTailSec = kTailSec + std::max(0.0, offsetSec);
    return *m_renderedTailSec;
}

void RunGuide::listen(std::function<void(double)> onPosition, std::function<void(const PlayerState&)> onState,
                      std::function<void(const PlaybackEvent&)> onEvent) {
    m_positionSub = m_player->positions().listen(std::move(onPosition));
    m_stateSub = m_player->states().listen(std::move(onState));
    if (onEvent)
        m_eventSub = m_player->playbackEvents().listen(std::move(onEvent));
}

void RunGuide::stopListening() {
    m_positionSub.cancel();
    m_stateSub.cancel();
    m_eventSub.cancel();
}

bool RunGuide::completed() const {
    return m_player->state().processingState == ProcessingState::completed;
}

bool RunGuide::endsWith(const PlayerState& state) {
    const bool ended = state.processingState == ProcessingState::completed;
    // Example: after a cue, the sequence completed (stale), playing, completed answers false,
    // false, true.
    if (m_staleEnd) {
        if (!ended)
            m_staleEnd = false;
        return false;
    }
    return ended;
}

QCoro::Task<void> RunGuide::cueAt(double t, std::function<bool()> gone) {
    const std::shared_ptr<AudioPlayer> player = m_player;
    // Only a finished guide is reloaded. A failed reload is ignored, and the steps below still
    // run.
    if (m_path && completed()) {
        const QString path = *m_path;
        try {
            co_await player->load(path);
        } catch (const std::exception&) {
        }
    }
    if (gone())
        co_return;
    // Read after the reload: a player that still stands completed will report that end again
    // before the seek lands.
    m_staleEnd = completed();
    const double volume = m_volume;
    const double at = practicetiming::seconds(practicetiming::durationUs(t));
    // A failed volume change or seek is ignored, and the run starts anyway.
    try {
        QCoro::Task<void> setting = player->setVolume(volume);
        co_await setting;
        QCoro::Task<void> seeking = player->seek(at);
        co_await seeking;
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> RunGuide::seek(double t) {
    const std::shared_ptr<AudioPlayer> player = m_player;
    QCoro::Task<void> seeking = player->seek(practicetiming::seconds(practicetiming::durationUs(t)));
    co_await seeking;
}

void RunGuide::play() {
    runparts::playDetached(m_player);
}

QCoro::Task<void> RunGuide::pause() {
    const std::shared_ptr<AudioPlayer> player = m_player;
    QCoro::Task<void> pausing = player->pause();
    co_await pausing;
}

QCoro::Task<void> RunGuide::setVolume(double v) {
    m_volume = v;
    const std::shared_ptr<AudioPlayer> player = m_player;
    QCoro::Task<void> setting = player->setVolume(v);
    co_await setting;
}

void RunGuide::deleteFile() {
    runparts::deleteFile(m_path);
}

} // namespace kiv
