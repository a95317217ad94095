// The backing of a practice engine on real libmpv players (ao=null), FFmpeg decodes and the
// machine's clock, from an mp3 that Debian's ffmpeg makes. Real time is involved: every wait is
// generous, and no assertion depends on how fast it went.
#include "core/audio/wavreader.h"
#include "core/settings/appsettings.h"
#include "features/song/backingcache.h"
#include "features/song/practicecontroller.h"
#include "platform/media/ffmpegmediaservice.h"
#include "platform/mpv/mpvplayerfactory.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

// The upper bound, in milliseconds, on every real-time wait in these tests: the polls inside tests
// and the wait in TearDown for the engines' flows to end.
constexpr int kPatienceMs = 30'000;

// Counts the decodes that reach FFmpeg.
class CountingMedia final : public MediaService {
public:
    // Forwards every call to a real FfmpegMediaService. Only convertToWav is counted, so `decodes`
    // tells how many decodes to WAV reached FFmpeg; probes and m4a conversions leave it unchanged.
    QCoro::Task<MediaInfo> probe(QString path) override { return m_ffmpeg.probe(path); }
    QCoro::Task<QString> convertToWav(QString input, QString output, std::optional<int> sampleRate,
                                      std::optional<int> channels) override {
        // Counted when the call is made, not when the decode ends, so a decode still running
        // already counts; the disposal test relies on this to see that a decode has begun.
        ++decodes;
        return m_ffmpeg.convertToWav(input, output, sampleRate, channels);
    }
    QCoro::Task<QString> convertToM4a(QString input, QString output) override {
        return m_ffmpeg.convertToM4a(input, output);
    }

    // Read directly by the tests. A fixture object is made for each test, so it starts at 0 in
    // each one.
    int decodes = 0;

private:
    FfmpegMediaService m_ffmpeg;
};

// A flow started now, looked at later.
struct Flow {
    // Shared between the coroutine that sets it and the test that polls it, so the flag lives as
    // long as either side needs it.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};
// Awaits the flow and turns any exception into a test failure instead of letting it escape. `done`
// is set whether the flow succeeded or threw, so a poll on it ends in both cases. Callers drop the
// returned task and poll `done`.
QCoro::Task<void> runInto(QCoro::Task<void> task, std::shared_ptr<bool> done) {
    try {
        co_await task;
    } catch (...) {
        ADD_FAILURE() << "the flow failed";
    }
    *done = true;
}

class BackingMpvTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The temporary folder and its sources (a 4 s and a 120 s sine
    // mp3, the silent microphone file and the two files whose length is guessed) are shared by
    // every test.
    static void SetUpTestSuite() {
        songs = std::make_unique<QTemporaryDir>();
        makeMp3("song.mp3", 4);
        makeMp3("long.mp3", 120);
        makeSilence();
        // Two files without an index, whose length FFmpeg only guesses from the bit rate: a VBR
        // mp3 without its Xing header that begins in silence (coded at a low rate), and a CBR mp3
        // without one followed by junk.
        runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=1", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=4:sample_rate=44100", "-filter_complex",
                   "[0][1]concat=n=2:v=0:a=1", "-ac", "2", "-c:a", "libmp3lame", "-q:a", "2", "-write_xing",
                   "0", song("guessed-vbr.mp3")});
        // 5 s at a constant 128 kbit/s, or 16,000 bytes a second. The 200,000 zero bytes appended
        // below therefore add about 12.5 s to a length guessed from the file size, far past the "+
        // 2" margin that the guessed-length test asserts.
        runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5:sample_rate=44100", "-ac", "2", "-c:a",
                   "libmp3lame", "-b:a", "128k", "-write_xing", "0", song("guessed-cbr.mp3")});
        QFile junk(song("guessed-cbr.mp3"));
        // Append keeps the coded frames and adds the junk after them.
        ASSERT_TRUE(junk.open(QIODevice::Append));
        junk.write(QByteArray(200'000, '\0'));
    }
    static void TearDownTestSuite() { songs.reset(); }

    // Stereo at 44.1 kHz, which the first test expects the cached WAV to keep as the source's own
    // rate and channel count.
    static void makeMp3(const char* name, int seconds) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:duration=%1:sample_rate=44100").arg(seconds), "-ac",
                      "2", "-c:a", "libmp3lame", "-b:a", "128k", songs->filePath(name)});
        ASSERT_TRUE(ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
    }
    // Prepends "-v error" and "-y", so only errors reach stderr and existing outputs are
    // overwritten; stderr is shown if ffmpeg fails.
    static void runFfmpeg(const QStringList& arguments) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
        ASSERT_TRUE(ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
    }
    // What another program says of a file: the length ffprobe gives, and the length of all the
    // sound the ffmpeg program decodes from it.
    static double probedSec(const QString& path) {
        // "csv=p=0" makes ffprobe print only the bare duration number, which is trimmed and
        // parsed.
        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"),
                      {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
        EXPECT_TRUE(ffprobe.waitForFinished(120'000) && ffprobe.exitCode() == 0);
        return ffprobe.readAllStandardOutput().trimmed().toDouble();
    }
    // Decodes to mono signed 16-bit samples at 44.1 kHz on stdout; bytes / 2 / 44100 gives
    // seconds. For example, 441,000 bytes give 5.0 s.
    static double decodedSec(const QString& path) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "quiet", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "44100", "-"});
        EXPECT_TRUE(ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0);
        return double(ffmpeg.readAllStandardOutput().size()) / 2 / 44100;
    }
    // The microphone hears silence.
    static void makeSilence() {
        // 30 s of mono silence, longer than the four 0.8 s notes that makeEngine's runs span.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "30",
                      "-c:a", "pcm_s16le", songs->filePath("mic.wav")});
        ASSERT_TRUE(ffmpeg.waitForFinished(120'000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
    }
    static QString song(const char* name) { return songs->filePath(name); }

    // Four notes at MIDI 64, starting at 0, 1, 2 and 3 s, each 0.8 s long. Every engine shares the
    // fixture's players, folders, clock, settings and counting media service. It is kept in `made`
    // so that TearDown disposes it.
    std::shared_ptr<PracticeController> makeEngine() {
        QList<NoteEvent> notes;
        for (int i = 0; i < 4; ++i) {
            NoteEvent note;
            note.midi = 64;
            note.start = i;
            note.end = i + 0.8;
            notes.append(note);
        }
        auto mic = std::make_shared<testing::FileMicRecorder>(clock, song("mic.wav"));
        auto engine =
            PracticeController::create(PracticeEnvironment{players, folders, mic, clock, settings, &media},
                                       Difficulty::medium(), 64, 64, notes, 0, 1.0);
        made.push_back(engine);
        return engine;
    }

    // Only regular files of the cache folder, so a leftover part file would show up as a second
    // entry.
    QStringList cacheFiles() const { return QDir(BackingCache::dir(folders)).entryList(QDir::Files); }

    // Waits for the player's property query to answer, then parses the trimmed text as a number.
    static double readNumber(AudioPlayer& player, const char* name) {
        return testing::waitFor(player.property(QString::fromLatin1(name))).trimmed().toDouble();
    }

    // Disposes each engine, then keeps only weak pointers. If an engine outlives the wait, some
    // flow still holds it, and that is reported as a failure.
    void TearDown() override {
        std::vector<std::weak_ptr<PracticeController>> alive;
        for (const auto& engine : made) {
            engine->dispose();
            alive.push_back(engine);
        }
        made.clear();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(alive.begin(), alive.end(), [](const auto& e) { return e.expired(); });
            },
            kPatienceMs))
            << "a flow of an engine never ended";
    }

    // Static so that the files made once in SetUpTestSuite serve every test; TearDownTestSuite
    // removes them.
    static inline std::unique_ptr<QTemporaryDir> songs;
    testing::FakeKnownFolders folders;
    // libmpv players with the "null" audio output, so playback advances without a sound device.
    MpvPlayerFactory players{MpvLibrary::defaultFileName(), QStringLiteral("null")};
    std::shared_ptr<ClockSource> clock = systemClockSource();
    AppSettings settings;
    CountingMedia media;
    std::vector<std::shared_ptr<PracticeController>> made;
};

// The first engine decodes the mp3 once into a cache entry named by the key plus ".wav" and plays
// from it. The second engine finds that entry and skips FFmpeg.
TEST_F(BackingMpvTest, anMp3PlaysFromTheCacheAndASecondEngineTakesItFromThere) {
    const std::shared_ptr<PracticeController> first = makeEngine();
    testing::waitFor(first->prepare());
    ASSERT_EQ(first->errorText(), std::nullopt);
    testing::waitFor(first->setBacking(song("song.mp3"), QStringLiteral("Песня")));
    ASSERT_EQ(first->errorText(), std::nullopt);
    const QString cached =
        QDir(BackingCache::dir(folders)).filePath(BackingCache::key(song("song.mp3")) + ".wav");
    EXPECT_EQ(first->backingPath(), cached);
    EXPECT_TRUE(first->backingCached());
    EXPECT_EQ(media.decodes, 1);
    EXPECT_EQ(cacheFiles(), QStringList{QFileInfo(cached).fileName()});
    const WavInfo info = WavReader::readInfo(cached);
    EXPECT_EQ(info.sampleRate, 44100) << "the source's own rate";
    EXPECT_EQ(info.channels, 2) << "and channels";
    EXPECT_NEAR(double(info.frames()) / 44100, 4.0, 0.1);

    ASSERT_TRUE(testing::waitFor(first->start()));
    AudioPlayer& backing = *first->backingPlayer();
    // A play position past 1 s shows the cached decode really plays with the started run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readNumber(backing, "time-pos") > 1.0; }, kPatienceMs))
        << "the decode plays with the run";
    EXPECT_EQ(testing::waitFor(backing.property(QStringLiteral("path"))), cached);

    const std::shared_ptr<PracticeController> second = makeEngine();
    testing::waitFor(second->setBacking(song("song.mp3"), QStringLiteral("Песня")));
    EXPECT_EQ(second->backingPath(), cached);
    EXPECT_TRUE(second->backingCached());
    EXPECT_EQ(media.decodes, 1) << "taken from the cache";
    // The second engine is never started; only the loaded file's length is checked.
    EXPECT_NEAR(readNumber(*second->backingPlayer(), "duration"), 4.0, 0.1);
}

// A 4 KiB entry of 'x' bytes sits at the cache path before any engine runs. Choosing the song must
// decode once, overwrite it in place and leave a single file.
TEST_F(BackingMpvTest, aCachedEntryOfJunkIsReplacedByANewDecodeInTheSameChoice) {
    const QString cached =
        QDir(BackingCache::dir(folders)).filePath(BackingCache::key(song("song.mp3")) + ".wav");
    {
        QFile junk(cached);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    const std::shared_ptr<PracticeController> engine = makeEngine();
    testing::waitFor(engine->setBacking(song("song.mp3"), QStringLiteral("Песня")));
    EXPECT_EQ(engine->errorText(), std::nullopt);
    EXPECT_EQ(engine->backingPath(), cached);
    EXPECT_TRUE(engine->backingCached());
    EXPECT_EQ(media.decodes, 1);
    EXPECT_EQ(cacheFiles(), QStringList{QFileInfo(cached).fileName()});
    EXPECT_NEAR(double(WavReader::readInfo(cached).frames()) / 44100, 4.0, 0.1) << "the junk is gone";
    EXPECT_NEAR(readNumber(*engine->backingPlayer(), "duration"), 4.0, 0.1) << "the source's sound is loaded";
}

// The entry is cut to its header plus half its data, so its header still claims 4 s while only 2 s
// of sound remain. The next choice must notice this and decode a second time.
TEST_F(BackingMpvTest, aCachedEntryCutShortIsDecodedAgainBeforeItPlays) {
    const std::shared_ptr<PracticeController> first = makeEngine();
    testing::waitFor(first->setBacking(song("song.mp3"), QStringLiteral("Песня")));
    const QString cached =
        QDir(BackingCache::dir(folders)).filePath(BackingCache::key(song("song.mp3")) + ".wav");
    ASSERT_EQ(first->backingPath(), cached);
    ASSERT_EQ(media.decodes, 1) << "a whole decode is not taken for one cut short";
    // Half of its sound is lost after it was written; its header still tells the whole length.
    const WavInfo whole = WavReader::readInfo(cached);
    ASSERT_TRUE(QFile::resize(cached, whole.dataOffset + whole.dataBytes / 2));

    const std::shared_ptr<PracticeController> second = makeEngine();
    testing::waitFor(second->setBacking(song("song.mp3"), QStringLiteral("Песня")));
    EXPECT_EQ(second->errorText(), std::nullopt);
    EXPECT_EQ(second->backingPath(), cached);
    EXPECT_EQ(media.decodes, 2);
    EXPECT_NEAR(double(WavReader::readInfo(cached).frames()) / 44100, 4.0, 0.1);
    EXPECT_NEAR(readNumber(*second->backingPlayer(), "duration"), 4.0, 0.1);
}

// For each guessed-length file, the first choice decodes, the second reads the cache, and
// truncating the entry forces another decode. The 0.03 s tolerance, against a guess more than 2 s
// off, shows that the played and known lengths come from the real decode.
TEST_F(BackingMpvTest, aBackingWhoseLengthFfmpegGuessesIsDecodedOnceAndTakenFromTheCache) {
    for (const char* name : {"guessed-vbr.mp3", "guessed-cbr.mp3"}) {
        SCOPED_TRACE(name);
        const QString source = song(name);
        const double realSec = decodedSec(source);
        ASSERT_NEAR(realSec, 5.0, 0.1);
        ASSERT_GT(probedSec(source), realSec + 2) << "the length is guessed, and far off";
        const QString cached = QDir(BackingCache::dir(folders)).filePath(BackingCache::key(source) + ".wav");
        // The count carries over from the first file in the loop, so the checks compare against
        // this baseline.
        const int before = media.decodes;
        const auto choose = [&] {
            const std::shared_ptr<PracticeController> engine = makeEngine();
            testing::waitFor(engine->setBacking(source, QStringLiteral("Песня")));
            EXPECT_EQ(engine->errorText(), std::nullopt);
            EXPECT_EQ(engine->backingPath(), cached);
            EXPECT_TRUE(engine->backingCached());
            EXPECT_NEAR(readNumber(*engine->backingPlayer(), "duration"), realSec, 0.03) << "it plays whole";
            EXPECT_NEAR(engine->backingDurationSec().value_or(0), realSec, 0.03)
                << "and the run knows its length";
        };
        const auto cachedSec = [&] {
            const WavInfo info = WavReader::readInfo(cached);
            EXPECT_FALSE(WavReader::isTruncated(cached));
            return double(info.frames()) / info.sampleRate;
        };

        choose();
        EXPECT_EQ(media.decodes, before + 1);
        EXPECT_NEAR(cachedSec(), realSec, 0.03) << "cached with its real length";
        choose();
        EXPECT_EQ(media.decodes, before + 1) << "the next trial takes it from the cache";

        // Cut after its rename: its header still promises all of it.
        const WavInfo whole = WavReader::readInfo(cached);
        ASSERT_TRUE(QFile::resize(cached, whole.dataOffset + whole.dataBytes / 2));
        choose();
        EXPECT_EQ(media.decodes, before + 2) << "decoded again";
        EXPECT_NEAR(cachedSec(), realSec, 0.03);
    }
}

// Both engines choose the 120 s file at once, so both decodes reach FFmpeg. Afterwards exactly one
// complete entry must remain, with no part file, and both engines must point at it.
TEST_F(BackingMpvTest, twoEnginesDecodingOneFileAtOnceLeaveOneCompleteDecode) {
    const std::shared_ptr<PracticeController> first = makeEngine();
    const std::shared_ptr<PracticeController> second = makeEngine();
    Flow a, b;
    runInto(first->setBacking(song("long.mp3"), QStringLiteral("Песня")), a.done);
    runInto(second->setBacking(song("long.mp3"), QStringLiteral("Песня")), b.done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *a.done && *b.done; }, kPatienceMs));

    EXPECT_EQ(media.decodes, 2);
    const QString cached =
        QDir(BackingCache::dir(folders)).filePath(BackingCache::key(song("long.mp3")) + ".wav");
    EXPECT_EQ(cacheFiles(), QStringList{QFileInfo(cached).fileName()}) << "no part file is left";
    EXPECT_NEAR(double(WavReader::readInfo(cached).frames()) / 44100, 120.0, 0.1) << "complete";
    EXPECT_EQ(first->backingPath(), cached);
    EXPECT_EQ(second->backingPath(), cached);
    EXPECT_EQ(first->errorText(), std::nullopt);
    EXPECT_EQ(second->errorText(), std::nullopt);
}

// The engine is disposed and its last strong references are dropped while the 120 s decode is
// still running. The flow must still end, the engine must be freed, and the decode must land whole
// in the cache.
TEST_F(BackingMpvTest, anEngineDisposedDuringTheDecodeLetsTheDecodeFinishIntoTheCache) {
    std::shared_ptr<PracticeController> engine = makeEngine();
    Flow flow;
    runInto(engine->setBacking(song("long.mp3"), QStringLiteral("Песня")), flow.done);
    ASSERT_EQ(media.decodes, 1);
    ASSERT_FALSE(*flow.done) << "the decode runs off the event loop";
    engine->dispose();
    const std::weak_ptr<PracticeController> alive = engine;
    // Clearing `made` keeps TearDown from disposing the engine a second time and lets
    // `engine.reset()` drop the last reference the test holds.
    made.clear();
    engine.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *flow.done; }, kPatienceMs));
    EXPECT_TRUE(alive.expired());
    const QString cached =
        QDir(BackingCache::dir(folders)).filePath(BackingCache::key(song("long.mp3")) + ".wav");
    EXPECT_EQ(cacheFiles(), QStringList{QFileInfo(cached).fileName()});
    EXPECT_NEAR(double(WavReader::readInfo(cached).frames()) / 44100, 120.0, 0.1);
}

} // namespace
} // namespace kiv
