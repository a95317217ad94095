/*
 * Tests DeskOctaveCheck, which takes the vocal track from a project's tracks and gets its pitch
 * track from an injected analysis function. Running analyses are shared, and finished ones go into
 * a process-wide cache of eight entries keyed by deskOctaveKey. CountingAnalysis supplies that
 * function: each call records a Pending that the test finishes or fails by hand, and settle or
 * drain then let the event loop carry the outcome to the check. Later tests cover the verdict and
 * notice built from a finished track, the note list and bar numbers taken from a project, the key
 * format, and deskAnalyseVocalFile driven by a scripted MediaService.
 */
#include "core/audio/mediaservice.h"
#include "core/audio/wavwriter.h"
#include "features/deskeditor/jobs/deskoctavecheck.h"
#include "features/deskeditor/jobs/deskoctavetexts.h"
#include "testsupport/fakefolders.h"
#include "testsupport/wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kiv {
namespace {

// An analysis the test ends by hand: every call is recorded, and each ends when the test says so,
// with the track or the failure it was given.
struct Pending {
    // The argument the analysis was called with, so a test can check which file was asked for.
    QString path;
    // The completion awaitRelease waits on; finish and fail both complete it, so isDone tells
    // whether the call has ended.
    std::shared_ptr<detail::Completion<bool>> release = std::make_shared<detail::Completion<bool>>();
    // Set by finish; awaitRelease reads it only when no error was stored.
    std::optional<PitchTrack> track;
    std::exception_ptr error;

    // The track is stored before the release completes, so the awaiting task finds it when it
    // resumes.
    void finish(PitchTrack result) {
        track = std::move(result);
        release->complete(true);
    }
    // As with finish, the failure is stored first, so awaitRelease sees it and rethrows it instead
    // of reading the empty track.
    void fail(std::exception_ptr failure) {
        error = std::move(failure);
        release->complete(true);
    }
};

// The coroutine holds the Pending through a shared_ptr, so the Pending stays alive however long
// the check keeps the task. Once released it either rethrows the stored failure or returns the
// track. Dereferencing track is valid only because every release path sets one of the two.
QCoro::Task<PitchTrack> awaitRelease(std::shared_ptr<Pending> pending) {
    QCoro::Task<bool> released = detail::awaitCompletion(pending->release);
    co_await released;
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return *pending->track;
}

// The list of calls sits behind a shared_ptr, so every function handed out by one
// CountingAnalysis, including ones held by checks of different lifetimes, records into the same
// list that count and at read.
struct CountingAnalysis {
    std::shared_ptr<std::vector<std::shared_ptr<Pending>>> calls =
        std::make_shared<std::vector<std::shared_ptr<Pending>>>();

    DeskVocalAnalysis function() const {
        // The lambda copies the shared_ptr, not the analysis object, so it keeps recording after
        // the fixture's copy goes away.
        return [calls = calls](QString path) {
            auto pending = std::make_shared<Pending>();
            pending->path = std::move(path);
            // The call is recorded before the task is returned, so count rises as soon as watch
            // starts an analysis, long before it ends.
            calls->push_back(pending);
            return awaitRelease(pending);
        };
    }
    std::size_t count() const { return calls->size(); }
    // Uses vector::at, so an index past the recorded calls throws std::out_of_range instead of
    // reading past the end.
    Pending& at(std::size_t i) const { return *calls->at(i); }
};

// Lets the event loop deliver what the check waits for.
void settle(const DeskOctaveWatch& check) {
    // Blocks in testing::waitFor until the check's current done completion has completed.
    testing::waitFor(detail::awaitCompletion(check.done()));
}

// Runs what the event loop holds, including what that posts in turn: the followers of an
// analysis that no check waits for any more.
void drain() {
    // Each round delivers the events posted so far. Events posted while delivering are picked up
    // by the next round, up to eight levels deep.
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents();
}

PitchTrack someTrack(double midi = 60) {
    // Two frames at 1.0 s and 1.1 s, both at midi with full confidence. Equal arguments give equal
    // tracks, which the tests compare directly.
    return PitchTrack({1.0, 1.1}, {float(midi), float(midi)}, {1, 1});
}

// The process-wide tables outlive every test of this program: each file gets a name of its own.
class OctaveCheckTest : public ::testing::Test {
protected:
    // Analyses still pending end, so that nothing waits for them beyond the test.
    ~OctaveCheckTest() override {
        // Only calls whose release has not completed are failed, so finished or failed Pendings
        // are left as they are.
        for (const auto& pending : *analysis.calls)
            if (!pending->release->isDone())
                pending->fail(std::make_exception_ptr(MediaError(QStringLiteral("конец"))));
        // Lets the failures just sent reach the checks and the shared tables while dir and
        // analysis still exist; members are destroyed only after this body.
        drain();
    }

    std::shared_ptr<DeskTrack> vocalFile(const QString& label = QStringLiteral("vocal")) {
        // The counter is shared by all tests, so names never repeat inside one run, as the shared
        // tables require.
        static int serial = 0;
        const QString path = dir.filePath(QStringLiteral("%1_%2.wav").arg(label).arg(++serial));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The size 100 + serial differs for each file (vocal_1.wav gets 101 bytes), so keys differ
        // even when names and times would match. The bytes are not audio, since the analysis never
        // reads them.
        file.write(QByteArray(100 + serial, 'x'));
        file.close();
        // The name is what the user texts quote, for example «vocal».
        auto track = std::make_shared<DeskTrack>();
        track->path = path;
        track->name = label;
        return track;
    }

    QTemporaryDir dir;
    CountingAnalysis analysis;
};

// Both checks get their own function from the same CountingAnalysis, so a single recorded call
// proves the second watch joined the running analysis.
TEST_F(OctaveCheckTest, twoChecksOfOneFileShareOneAnalysis) {
    const DeskTracks tracks{vocalFile()};
    DeskOctaveCheck first(analysis.function()), second(analysis.function());
    EXPECT_EQ(first.watch(tracks), tracks[0]);
    // The generation read here shows that watching the same files again while they run leaves the
    // state untouched.
    const int generation = first.generation();
    EXPECT_EQ(first.watch(tracks), tracks[0]); // under way: nothing changes
    EXPECT_EQ(first.generation(), generation);
    EXPECT_EQ(second.watch(tracks), tracks[0]);
    ASSERT_EQ(analysis.count(), 1u);
    EXPECT_EQ(analysis.at(0).path, tracks[0]->path);
    EXPECT_TRUE(first.running() && second.running());
    EXPECT_FALSE(first.done()->isDone());
    // analysing is a static query on the shared table, keyed by the key the check reports.
    EXPECT_TRUE(DeskOctaveCheck::analysing(*first.key()));

    analysis.at(0).finish(someTrack());
    settle(first);
    settle(second);
    EXPECT_FALSE(first.running() || second.running());
    EXPECT_EQ(first.pitchTrack(), someTrack());
    EXPECT_EQ(second.pitchTrack(), someTrack());
    EXPECT_FALSE(DeskOctaveCheck::analysing(*first.key()));
    // cachedKeys lists the oldest first, so the analysis just finished is last.
    EXPECT_EQ(DeskOctaveCheck::cachedKeys().last(), *first.key());
}

// Two checks of one object: watching b makes a's done complete at once, though a's analysis keeps
// running.
TEST_F(OctaveCheckTest, aLateResultOfAnEarlierFileIsCachedButNotApplied) {
    const DeskTracks a{vocalFile()}, b{vocalFile()};
    DeskOctaveCheck check(analysis.function());
    check.watch(a);
    const auto doneForA = check.done();
    const QString keyA = *check.key();
    check.watch(b);
    EXPECT_TRUE(doneForA->isDone()); // superseded
    ASSERT_EQ(analysis.count(), 2u);

    // Only drain, not settle: the check's done now belongs to b and stays open.
    analysis.at(0).finish(someTrack(48));
    drain();
    EXPECT_TRUE(check.running()); // B's state: A's result never reaches it
    EXPECT_FALSE(check.pitchTrack());
    EXPECT_TRUE(DeskOctaveCheck::cachedKeys().contains(keyA));

    // A cache hit: no new analysis call, not running, and the track is there as soon as watch
    // returns.
    EXPECT_EQ(check.watch(a), a[0]); // from the cache, at once
    EXPECT_EQ(analysis.count(), 2u);
    EXPECT_FALSE(check.running());
    EXPECT_EQ(check.pitchTrack(), someTrack(48));

    // b's result still ends its own analysis, but the check now shows a, so its track and key stay
    // a's.
    analysis.at(1).finish(someTrack(72)); // B ends late in its turn
    drain();
    EXPECT_EQ(check.pitchTrack(), someTrack(48));
    EXPECT_EQ(check.key(), keyA);
}

TEST_F(OctaveCheckTest, theCacheKeepsTheEightNewestAnalysesAndAReadDoesNotMoveOne) {
    DeskOctaveCheck check(analysis.function());
    std::vector<DeskTracks> files;
    std::vector<QString> keys;
    // Eight files, each finished and settled before the next, fill the cache with keys in the
    // order analysed.
    for (int i = 0; i < 8; ++i) {
        files.push_back({vocalFile()});
        check.watch(files.back());
        keys.push_back(*check.key());
        analysis.at(analysis.count() - 1).finish(someTrack(50 + i));
        settle(check);
    }
    EXPECT_EQ(DeskOctaveCheck::cachedKeys(), QList<QString>(keys.begin(), keys.end()));

    // Reading a cached entry leaves the order as it is, so keys[0] stays first and is the one
    // evicted next.
    check.watch(files[0]); // a hit: the oldest stays oldest
    EXPECT_EQ(check.pitchTrack(), someTrack(50));
    EXPECT_EQ(analysis.count(), 8u);

    // The ninth analysis pushes out the oldest entry, keys[0], and keys[1] becomes first.
    files.push_back({vocalFile()});
    check.watch(files.back());
    analysis.at(8).finish(someTrack(60));
    settle(check);
    const QList<QString> cached = DeskOctaveCheck::cachedKeys();
    EXPECT_EQ(cached.size(), 8);
    EXPECT_FALSE(cached.contains(keys[0]));
    EXPECT_EQ(cached.first(), keys[1]);

    // Ten calls: nine files plus a new analysis of the evicted first file.
    check.watch(files[0]); // pushed out: analysed again
    EXPECT_EQ(analysis.count(), 10u);
    EXPECT_TRUE(check.running());
}

TEST_F(OctaveCheckTest, aTouchedFileIsAnalysedAgain) {
    const DeskTracks tracks{vocalFile()};
    DeskOctaveCheck check(analysis.function());
    check.watch(tracks);
    analysis.at(0).finish(someTrack());
    settle(check);
    const QString before = *check.key();

    // Opened ReadWrite only to call setFileTime. Moving the time an hour back keeps name and size,
    // yet the key changes.
    QFile file(tracks[0]->path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    check.watch(tracks);
    EXPECT_NE(*check.key(), before);
    EXPECT_EQ(analysis.count(), 2u);
    EXPECT_TRUE(check.running());
    EXPECT_FALSE(check.pitchTrack());
}

// A MediaError is shown after the wrapper text naming the track; a DeskOctaveFailure is shown
// exactly as its message.
TEST_F(OctaveCheckTest, aFailureIsShownInTheUsersWordsAndTriedAgainAtTheNextWatch) {
    const struct {
        std::exception_ptr failure;
        const char* text;
    } cases[] = {
        {std::make_exception_ptr(MediaError(QStringLiteral("файл повреждён"))),
         "Не удалось прочитать дорожку «vocal»: файл повреждён"},
        {std::make_exception_ptr(DeskOctaveFailure(QStringLiteral("как есть"))), "как есть"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const DeskTracks tracks{vocalFile()};
        DeskOctaveCheck check(analysis.function());
        check.watch(tracks);
        analysis.at(analysis.count() - 1).fail(c.failure);
        settle(check);
        EXPECT_EQ(check.error(), QString(c.text));
        EXPECT_FALSE(check.running());
        EXPECT_TRUE(check.key()); // the failure stays until the next watch

        // The index the retried call will take, used to finish it below.
        const std::size_t before = analysis.count();
        check.watch(tracks);
        EXPECT_EQ(analysis.count(), before + 1);
        EXPECT_FALSE(check.error());
        EXPECT_TRUE(check.running());
        analysis.at(before).finish(someTrack());
        settle(check);
        EXPECT_EQ(check.pitchTrack(), someTrack());
    }
}

// The check is destroyed while its analysis runs: its done completes at once, and the result still
// lands in the shared cache.
TEST_F(OctaveCheckTest, anAnalysisOutlivesItsCheckAndStillEntersTheCache) {
    const DeskTracks tracks{vocalFile()};
    auto check = std::make_unique<DeskOctaveCheck>(analysis.function());
    check->watch(tracks);
    const QString key = *check->key();
    const auto done = check->done();
    check.reset(); // the editor closed
    EXPECT_TRUE(done->isDone());
    analysis.at(0).finish(someTrack());
    drain();
    EXPECT_TRUE(DeskOctaveCheck::cachedKeys().contains(key));
    EXPECT_FALSE(DeskOctaveCheck::analysing(key));

    // A disposed check answers null and holds no key, even for files whose result is cached.
    DeskOctaveCheck disposed(analysis.function());
    disposed.dispose();
    EXPECT_EQ(disposed.watch(tracks), nullptr);
    EXPECT_FALSE(disposed.key());
}

// The file is made non-const so the removal below acts on the same track the check saw before.
TEST_F(OctaveCheckTest, withoutAUsableVocalTheCheckForgetsItsTrack) {
    DeskTracks tracks{vocalFile()};
    DeskOctaveCheck check(analysis.function());
    check.watch(tracks);
    const int generation = check.generation();
    const std::shared_ptr<DeskTrack> backing = vocalFile(QStringLiteral("минус"));
    // With only the track labelled минус, watch finds no vocal. It returns null, bumps the
    // generation and clears key, track and running.
    EXPECT_EQ(check.watch({backing}), nullptr);
    EXPECT_GT(check.generation(), generation);
    EXPECT_FALSE(check.key() || check.track() || check.running());
    EXPECT_TRUE(check.done()->isDone());

    // A vocal track whose file is gone is no vocal track.
    QFile::remove(tracks[0]->path);
    // Still one call: a vocal whose file is gone starts no analysis.
    EXPECT_EQ(check.watch(tracks), nullptr);
    EXPECT_EQ(analysis.count(), 1u);
}

// Notes of half a second at 120 BPM, one every second, drawn at 64; the first one in bar 1.
std::shared_ptr<DeskProject> projectOf(int notes, const DeskTracks& tracks) {
    // Notes are appended from the last to the first, so anything using them must sort them itself.
    // 960 ticks is one second here: i = 3 starts at 3 s and lasts 0.5 s.
    auto project = std::make_shared<DeskProject>();
    for (int i = notes - 1; i >= 0; --i) { // stored out of order
        auto note = std::make_shared<DeskNote>();
        note->midi = 64;
        note->startTick = 960 * i;
        note->durationTicks = 480;
        project->notes.append(note);
    }
    project->tracks = tracks;
    return project;
}

// The vocal of `project` sung `offset` semitones away from every note.
PitchTrack sungOf(const DeskProject& project, double offset) {
    // Three frames per note, at 30 %, 50 % and 70 % of its span. A note from 1.0 to 1.5 s gives
    // 1.15, 1.25 and 1.35 s, each at the note's pitch plus offset, with confidence 0.95.
    std::vector<double> times;
    std::vector<float> midi, confidence;
    for (const NoteEvent& note : deskOctaveNotes(project))
        for (const double at : {0.3, 0.5, 0.7}) {
            times.push_back(note.start + at * (note.end - note.start));
            midi.push_back(float(note.midi + offset));
            confidence.push_back(0.95f);
        }
    return PitchTrack(times, midi, confidence);
}

// Sung 12 semitones below every note, the verdict is a shift of −12. The notice reads it as notes
// an octave above the vocal, 20 of 20.
TEST_F(OctaveCheckTest, answersAVerdictOnlyForAnAnalysedTrackStillInANotedProject) {
    const DeskTracks tracks{vocalFile()};
    const std::shared_ptr<DeskProject> project = projectOf(20, tracks);
    DeskOctaveCheck check(analysis.function());
    check.watch(tracks);
    EXPECT_FALSE(check.verdict(*project)); // before the analysis ends
    analysis.at(0).finish(sungOf(*project, -12));
    settle(check);

    const std::optional<OctaveVerdict> verdict = check.verdict(*project);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind, OctaveVerdictKind::shift);
    EXPECT_EQ(verdict->shiftSemitones, -12);
    EXPECT_EQ(check.testNotice(*project), QString("Похоже, ноты на октаву выше вокала «vocal» (20 из 20). "
                                                  "Проверь: Правка → «Сверить октаву с вокалом»"));

    // The same file under another track object still counts.
    auto copy = std::make_shared<DeskTrack>(*tracks[0]);
    project->tracks = {copy};
    EXPECT_TRUE(check.verdict(*project));
    project->tracks.clear();
    EXPECT_FALSE(check.verdict(*project));
    EXPECT_FALSE(check.testNotice(*project));
    project->tracks = tracks;
    // std::exchange empties the notes and keeps them, so they can be put back for the next part.
    const DeskNotes notes = std::exchange(project->notes, {});
    EXPECT_FALSE(check.verdict(*project));
    project->notes = notes;

    // A match has no notice.
    const DeskTracks other{vocalFile()};
    // The project now holds the new vocal, and the analysis sung at the notes' own pitch gives a
    // match, which brings no notice.
    check.watch(other);
    project->tracks = other;
    analysis.at(1).finish(sungOf(*project, 0));
    settle(check);
    ASSERT_TRUE(check.verdict(*project));
    EXPECT_EQ(check.verdict(*project)->kind, OctaveVerdictKind::match);
    EXPECT_FALSE(check.testNotice(*project));

    // After a failure: nothing.
    const DeskTracks failing{vocalFile()};
    check.watch(failing);
    project->tracks = failing;
    // A failed analysis leaves no verdict, though the project has notes and the track.
    analysis.at(2).fail(std::make_exception_ptr(MediaError(QStringLiteral("нет"))));
    settle(check);
    EXPECT_FALSE(check.verdict(*project));
}

TEST(DeskOctaveNotes, hearTheSortedNotesWithTheOffsetAndWithoutTheKey) {
    DeskProject project;
    // 480 ticks per beat at 60 BPM, so 1920 ticks are 4 s.
    project.bpm = 60; // a tick is 1/480 s
    project.offsetMs = 250;
    project.transpose = 5;
    // Stored out of order. The expected order sorts by start, and 60 comes before 62 at the same
    // start.
    for (const auto& [midi, start] : {std::pair{67, 1920}, {60, 0}, {62, 0}, {70, 1930}}) {
        auto note = std::make_shared<DeskNote>();
        note->midi = midi;
        note->startTick = start;
        note->durationTicks = 240;
        project.notes.append(note);
    }
    const QList<NoteEvent> notes = deskOctaveNotes(project);
    ASSERT_EQ(notes.size(), 4);
    EXPECT_EQ(notes[0].midi, 60);
    EXPECT_EQ(notes[1].midi, 62);
    EXPECT_EQ(notes[2].midi, 67);
    // 1920 ticks are 4 s, plus the 0.25 s offset, gives 4.25 s; 240 ticks add 0.5 s. The midi
    // stays 67, so transpose is not applied.
    EXPECT_DOUBLE_EQ(notes[2].start, 4.25);
    EXPECT_DOUBLE_EQ(notes[2].end, 4.75);
    EXPECT_FALSE(notes[2].silent || notes[2].notSung || notes[2].vibrato || notes[2].syllable);

    OctaveVerdict verdict;
    // Mismatched sorted indices 3, 2 and 0 give bars 2, 2 and 1, which fits four-beat bars of 1920
    // ticks. The bars come out sorted and once each, and index 9, past the four notes, adds
    // nothing.
    verdict.mismatched = {3, 2, 0, 9};
    EXPECT_EQ(deskOctaveOffBars(project, verdict), (std::vector<std::int64_t>{1, 2}));
}

TEST(DeskOctaveKey, joinsTheNameTheSizeAndTheModificationTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Голос.mp3");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.flush();
    // A millisecond time, so the key shows that milliseconds are kept.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123);
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    // The file name without its folder, the 5 bytes and the milliseconds since the epoch, joined
    // by '|'.
    EXPECT_EQ(deskOctaveKey(path), QString("Голос.mp3|5|1700000000123"));
    // A file that does not exist has no key.
    EXPECT_FALSE(deskOctaveKey(dir.filePath("missing.wav")));
}

// A media service whose probe reports a given length and whose conversion writes a sung tone, or
// fails; it keeps the output paths it was given.
class ScriptedMedia : public MediaService {
public:
    // The length probe reports, in microseconds; 60 s unless a case sets it.
    std::int64_t durationUs = 60'000'000;
    std::optional<QString> convertFailure;
    bool writeGarbage = false;
    QStringList outputs;

    QCoro::Task<MediaInfo> probe(QString) override {
        MediaInfo info;
        info.durationUs = durationUs;
        co_return info;
    }
    QCoro::Task<QString> convertToWav(QString, QString output, std::optional<int>,
                                      std::optional<int>) override {
        // The output path is kept before any failure, so even a failed conversion counts as one
        // output.
        outputs << output;
        if (convertFailure)
            throw MediaError(*convertFailure);
        if (writeGarbage) {
            QFile file(output);
            // The file is created without audio, so reading it as WAV has to fail.
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write("not a wav file at all, not at all");
        } else {
            // One second of a 220 Hz sine at half amplitude, mono at 22050 Hz. 220 Hz is midi 57,
            // which the test expects back.
            WavWriter writer = WavWriter::open(output, 1, 22050);
            std::vector<float> tone(22050);
            for (std::size_t i = 0; i < tone.size(); ++i)
                tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 220 * double(i) / 22050));
            const std::vector<std::vector<float>> channels{tone};
            writer.writeFrames(channels, 0, std::int64_t(tone.size()));
            writer.close();
        }
        co_return output;
    }
    QCoro::Task<QString> convertToM4a(QString, QString output) override { co_return output; }
};

// Exactly twenty minutes (1'200'000'000 µs) is analysed, while one millisecond more fails before
// any conversion. A failed conversion passes its message through, and an unreadable WAV may fail
// with any message, marked "*".
TEST(DeskAnalyseVocalFile, analysesUpToTwentyMinutesAndLeavesNoTemporaryFile) {
    testing::FakeKnownFolders folders;
    const struct {
        std::int64_t durationUs;
        std::optional<QString> convertFailure;
        bool writeGarbage;
        const char* failure; // none: analysed
    } cases[] = {
        {1'200'000'000, {}, false, nullptr},
        {1'200'001'000,
         {},
         false,
         "Дорожка длиннее 20 минут — на вокал одной песни не похоже, поэтому октаву по ней не сверяем."},
        {60'000'000, QStringLiteral("файл повреждён"), false, "файл повреждён"},
        {60'000'000, {}, true, "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationUs);
        ScriptedMedia media;
        media.durationUs = c.durationUs;
        media.convertFailure = c.convertFailure;
        media.writeGarbage = c.writeGarbage;
        DeskJobServices services;
        services.media = &media;
        services.folders = &folders;
        try {
            const PitchTrack track =
                testing::waitFor(deskAnalyseVocalFile(services, QStringLiteral("/music/vocal.mp3")));
            EXPECT_FALSE(c.failure);
            ASSERT_FALSE(track.isEmpty());
            EXPECT_NEAR(track.midi()[0], 57, 0.05);
        } catch (const UserError& error) {
            ASSERT_TRUE(c.failure) << error.message().toStdString();
            if (QString(c.failure) != "*") {
                EXPECT_EQ(error.message(), QString(c.failure));
            }
            // Only the too-long case is a DeskOctaveFailure; the other failures are other
            // UserErrors.
            EXPECT_EQ(bool(dynamic_cast<const DeskOctaveFailure*>(&error)), c.durationUs > 1'200'000'000);
        }
        for (const QString& output : media.outputs) {
            // Every conversion output goes into the temporary folder of the fake known folders,
            // named desk_octave_…wav.
            EXPECT_EQ(QFileInfo(output).absolutePath(), QDir(folders.temporary()).absolutePath());
            EXPECT_TRUE(QFileInfo(output).fileName().startsWith("desk_octave_"));
            EXPECT_TRUE(output.endsWith(".wav"));
        }
        // The too-long case never converts, and each other case converts once.
        EXPECT_EQ(media.outputs.size(), c.durationUs > 1'200'000'000 ? 0 : 1);
        // Whatever the outcome, no file stays in the temporary folder.
        EXPECT_TRUE(QDir(folders.temporary()).entryList(QDir::Files).isEmpty());
    }
}

} // namespace
} // namespace kiv
