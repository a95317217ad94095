/*
 * Finds the project's vocal track, analyses its pitch once per file version, and compares that
 * pitch track with the project's notes to give a verdict. A file key made of name, size and
 * modification time indexes both a process-wide cache of the last eight pitch tracks and a table
 * of analyses in progress, so several checks on one file share one analysis. watch starts or
 * reuses the work; runShared performs it and completes the shared state; follow copies the outcome
 * into the check only while the check exists and its generation is unchanged. nextGen bumps that
 * generation, which drops the results of earlier watches and releases their waiters.
 */
#include "features/deskeditor/jobs/deskoctavecheck.h"

#include "core/audio/mediaservice.h"
#include "core/audio/wavreader.h"
#include "core/base/knownfolders.h"
#include "core/base/tasks.h"
#include "core/base/tempfiles.h"
#include "features/deskeditor/document/desknumbers.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/jobs/deskoctavetexts.h"
#include "features/deskeditor/jobs/deskplacing.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace kiv {

// The result of one analysis, shared read-only by every check that follows it: the pitch track, or
// the exception it failed with.
struct DeskOctaveCheck::Outcome {
    std::optional<PitchTrack> track;
    std::exception_ptr error;
};

namespace {

// The cache keeps the pitch tracks of this many files, the newest stored last.
constexpr std::size_t kCachedFiles = 8;
// A vocal of one song is not longer: 20 minutes.
constexpr std::int64_t kLongestVocalUs = 20LL * 60 * 1000 * 1000;

QString tooLongText() {
    return QStringLiteral(
        "Дорожка длиннее 20 минут — на вокал одной песни не похоже, поэтому октаву по ней не сверяем.");
}

// The process-wide tables, made on first use and touched on the event loop only.
std::vector<std::pair<QString, PitchTrack>>& cache() {
    static std::vector<std::pair<QString, PitchTrack>> entries;
    return entries;
}

template <typename Shared> QHash<QString, std::shared_ptr<Shared>>& runningTable() {
    static QHash<QString, std::shared_ptr<Shared>> table;
    return table;
}

// A linear search over at most kCachedFiles entries. The pointer stays valid only until the cache
// next changes.
const PitchTrack* cached(const QString& key) {
    for (const auto& [k, track] : cache())
        if (k == key)
            return &track;
    return nullptr;
}

// A finished analysis becomes the newest entry; reading an entry never moves it.
void remember(const QString& key, const PitchTrack& track) {
    auto& entries = cache();
    // Erasing before appending keeps each key at most once. A ninth distinct key makes the size 9,
    // and the oldest entry at the front goes.
    std::erase_if(entries, [&key](const auto& entry) { return entry.first == key; });
    entries.emplace_back(key, track);
    while (entries.size() > kCachedFiles)
        entries.erase(entries.begin());
}

// Already completed, so awaiting it before any analysis has started returns at once.
std::shared_ptr<DeskOctaveSignal> completedSignal() {
    auto signal = std::make_shared<DeskOctaveSignal>();
    signal->complete(true);
    return signal;
}

// What the background computation sends back: the track, or the failure that QtConcurrent would
// otherwise wrap beyond recognition.
struct WavAnalysis {
    std::optional<PitchTrack> track;
    std::exception_ptr error;
};

// Runs on a pool thread: it reads the header, then the samples folded to mono, and analyses them
// at the file's sample rate.
WavAnalysis analyseWav(const QString& path) {
    WavAnalysis result;
    try {
        const WavInfo info = WavReader::readInfo(path);
        const std::vector<float> mono = WavReader::readMono(path, info);
        result.track = OctaveCheck::analyse(mono, info.sampleRate);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

} // namespace

std::shared_ptr<DeskOctaveSignal> DeskOctaveWatch::done() const {
    return completedSignal();
}

DeskOctaveCheck::DeskOctaveCheck(DeskVocalAnalysis analyse)
    : m_analyse(std::move(analyse)), m_done(completedSignal()) {}

DeskOctaveCheck::~DeskOctaveCheck() {
    dispose();
}

std::shared_ptr<DeskTrack> DeskOctaveCheck::watch(const DeskTracks& tracks) {
    if (m_disposed)
        return nullptr;
    std::shared_ptr<DeskTrack> vocal = pickVocalTrack(tracks);
    const std::optional<QString> key = vocal ? deskOctaveKey(vocal->path) : std::nullopt;
    // Resets only when something is held, so repeated calls without a vocal leave the generation
    // and the signal alone.
    if (!vocal || !key) {
        if (m_key || m_track || m_running)
            reset();
        return nullptr;
    }
    // Updated even when the key is unchanged, so verdict looks for the current track object.
    m_track = vocal;
    // The finished result, or the analysis under way, stays; a failed file is tried again.
    if (key == m_key && !m_error)
        return vocal;

    // Completes the previous signal, so waiters on an abandoned analysis are released; m_done
    // stays completed when the cache answers below.
    nextGen();
    const int generation = m_generation;
    m_key = key;
    if (const PitchTrack* hit = cached(*key)) {
        m_pitchTrack = *hit;
        return vocal;
    }
    m_running = true;
    m_done = std::make_shared<DeskOctaveSignal>();

    auto& table = runningTable<Shared>();
    // Another check may already be analysing the same file version; its shared state is joined
    // instead of starting a second analysis.
    std::shared_ptr<Shared> shared = table.value(*key);
    if (!shared) {
        // In the table before it starts: an analysis that answers at once still leaves it.
        shared = std::make_shared<Shared>();
        table.insert(*key, shared);
        startDetached(runShared(*key, vocal->path, m_analyse, shared));
    }
    // m_alive is passed weakly because follow resumes after awaiting, when this check may already
    // have been destroyed.
    startDetached(follow(m_alive, generation, m_done, vocal->path, vocal->name, shared));
    return vocal;
}

QCoro::Task<void> DeskOctaveCheck::runShared(QString key, QString path, DeskVocalAnalysis analyse,
                                             std::shared_ptr<Shared> shared) {
    auto outcome = std::make_shared<Outcome>();
    try {
        QCoro::Task<PitchTrack> analysing = analyse(path);
        outcome->track = co_await analysing;
        // Stored before the shared state completes, so a watch reacting to completion finds the
        // cache filled.
        remember(key, *outcome->track);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    auto& table = runningTable<Shared>();
    // Removes only this analysis's own entry, never a newer one under the same key.
    if (table.value(key) == shared)
        table.remove(key);
    shared->complete(outcome);
}

QCoro::Task<void> DeskOctaveCheck::follow(std::weak_ptr<bool> alive, int generation,
                                          std::shared_ptr<DeskOctaveSignal> signal, QString path,
                                          QString trackName, std::shared_ptr<Shared> shared) {
    QCoro::Task<std::shared_ptr<const Outcome>> ending = detail::awaitCompletion(shared);
    const std::shared_ptr<const Outcome> outcome = co_await ending;
    // m_generation is read only after alive shows the object still exists; a result meant for an
    // earlier watch is dropped.
    if (!alive.expired() && m_generation == generation) {
        if (outcome->track) {
            m_pitchTrack = outcome->track;
        } else {
            try {
                // Rethrown so the failure can be sorted by type: a DeskOctaveFailure carries its
                // own text.
                std::rethrow_exception(outcome->error);
            } catch (const DeskOctaveFailure& failure) {
                m_error = failure.message();
            } catch (...) {
                // The message is read in a dialog about the check as a whole: it names the track.
                m_error = deskDecodeError(path, std::current_exception(), trackName);
            }
        }
        m_running = false;
    }
    // Completed in every case, so awaiting done() ends even after dispose or a newer watch.
    signal->complete(true);
}

void DeskOctaveCheck::nextGen() {
    ++m_generation;
    m_pitchTrack.reset();
    m_error.reset();
    m_running = false;
    m_done->complete(true);
}

void DeskOctaveCheck::reset() {
    nextGen();
    m_key.reset();
    m_track.reset();
}

// Runs only once; afterwards watch answers nullptr without touching any state.
void DeskOctaveCheck::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    reset();
}

std::optional<OctaveVerdict> DeskOctaveCheck::verdict(const DeskProject& project) const {
    if (!m_pitchTrack || !m_track || project.notes.isEmpty())
        return std::nullopt;
    // The analysed track must still be in the project: removing it silences the verdict at once.
    const bool present = std::any_of(project.tracks.begin(), project.tracks.end(), [this](const auto& track) {
        // A track counts as present by identity or by path, so a replaced track object for the
        // same file keeps the verdict.
        return track == m_track || track->path == m_track->path;
    });
    if (!present)
        return std::nullopt;
    const QList<NoteEvent> notes = deskOctaveNotes(project);
    return OctaveCheck::compare(*m_pitchTrack,
                                std::span<const NoteEvent>(notes.constData(), std::size_t(notes.size())));
}

std::optional<QString> DeskOctaveCheck::testNotice(const DeskProject& project) const {
    const std::optional<OctaveVerdict> found = verdict(project);
    if (!found || !m_track)
        return std::nullopt;
    return octaveTestNotice(*found, m_track->name);
}

QList<QString> DeskOctaveCheck::cachedKeys() {
    QList<QString> keys;
    for (const auto& entry : cache())
        keys << entry.first;
    return keys;
}

bool DeskOctaveCheck::analysing(const QString& key) {
    return runningTable<Shared>().contains(key);
}

// Either separator is accepted; with none, lastIndexOf gives -1 and the whole path is kept. For
// example, a 1000-byte "/a/vox.wav" gives "vox.wav|1000|" followed by its modification time in ms.
std::optional<QString> deskOctaveKey(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1) + u'|' + QString::number(info.size()) + u'|' +
           QString::number(modified.toMSecsSinceEpoch());
}

QCoro::Task<PitchTrack> deskAnalyseVocalFile(DeskJobServices services, QString path) {
    // Probing comes first, so a track over 1,200,000,000 µs fails before any conversion.
    QCoro::Task<MediaInfo> probing = services.media->probe(path);
    const MediaInfo info = co_await probing;
    if (info.durationUs > kLongestVocalUs)
        throw DeskOctaveFailure(tooLongText());

    // A name of our own in the private folder: a guessable name in a shared folder could be
    // planted beforehand. The sweep knows the prefix.
    const QString temporary =
        tempfiles::createExclusive(services.folders->temporary(), QStringLiteral("desk_octave_"),
                                   tempfiles::nowUs(), QStringLiteral(".wav"));
    WavAnalysis analysis;
    try {
        QCoro::Task<QString> converting = services.media->convertToWav(path, temporary);
        co_await converting;
        // The decoding and pitch analysis leave the event loop; their failure comes back inside
        // WavAnalysis and is rethrown below.
        QFuture<WavAnalysis> running = QtConcurrent::run(&analyseWav, temporary);
        analysis = co_await running;
    } catch (...) {
        analysis.error = std::current_exception();
    }
    // Deleted whether the analysis succeeded or failed, before any failure is rethrown.
    QFile::remove(temporary);
    if (analysis.error)
        std::rethrow_exception(analysis.error);
    co_return std::move(*analysis.track);
}

DeskVocalAnalysis deskVocalAnalysis(DeskJobServices services) {
    return [services](QString path) { return deskAnalyseVocalFile(services, std::move(path)); };
}

QList<NoteEvent> deskOctaveNotes(const DeskProject& project) {
    // A note's time is tick × secPerTick + offset: with startTick 960, secPerTick 0.0005 and
    // offset 200 ms, it starts at 0.68 s.
    const double secPerTick = project.secPerTick();
    const double offsetSec = project.offsetMs / 1000.0;
    QList<NoteEvent> events;
    for (const auto& note : project.sortedNotes()) {
        NoteEvent event;
        event.midi = int(std::clamp<std::int64_t>(note->midi, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
        event.start = double(note->startTick) * secPerTick + offsetSec;
        // saturatingAdd caps the end tick at the int64 limit when start plus duration would
        // overflow.
        event.end =
            double(desknumbers::saturatingAdd(note->startTick, note->durationTicks)) * secPerTick + offsetSec;
        events << event;
    }
    return events;
}

std::vector<std::int64_t> deskOctaveOffBars(const DeskProject& project, const OctaveVerdict& verdict) {
    // The verdict's indices follow sortedNotes, the order deskOctaveNotes used; out-of-range
    // indices are skipped. Bars are one-based and the set removes duplicates: tick 0 is bar 1 and
    // tick kTicksPerBar is bar 2.
    const DeskNotes sorted = project.sortedNotes();
    std::set<std::int64_t> bars;
    for (const int i : verdict.mismatched)
        if (i >= 0 && i < sorted.size())
            bars.insert(sorted[i]->startTick / kTicksPerBar + 1);
    return {bars.begin(), bars.end()};
}

} // namespace kiv
