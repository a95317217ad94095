// Backing tracks: the decode cache, the guarded load, the concert channel, and choosing, loading
// and removing the backing of a practice engine on scripted players and test time.
#include "core/audio/mediaservice.h"
#include "core/ui/completion.h"
#include "features/song/backingcache.h"
#include "features/song/concertbacking.h"
#include "features/song/desktopload.h"
#include "features/song/tests/practicerig.h"
#include "testsupport/wait.h"

#include <QDateTime>
#include <QSignalSpy>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

// PrintTo sits in Qt's namespace so that gtest finds it by argument-dependent lookup for QString
// and prints a failing text in quotes, converted to UTF-8, instead of as raw bytes.
QT_BEGIN_NAMESPACE
// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kiv {
namespace {

using testing::PracticeRig;

// Sizes in the trim cases are whole MiB, so the cache limit of 600 MiB is 629,145,600 bytes, the
// figure one trim case names.
constexpr std::int64_t kMiB = 1024 * 1024;

// Plain files only, sorted by name, so a comparison with an expected list does not depend on the
// order the directory returns; subfolders are not listed.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

QString cacheDir(const KnownFolders& folders) {
    return BackingCache::dir(folders);
}

// Where the cache keeps the decode of `source` once it is committed.
QString cachedEntry(const KnownFolders& folders, const QString& source) {
    // The key depends on the source's path, size and modification time, so this must be called
    // after the source file is in its final state, and it throws if the source is missing.
    return QDir(cacheDir(folders)).filePath(BackingCache::key(source) + ".wav");
}

// A media service that copies its input as the "decode" and counts its work. It can fail, wait
// until released, or write a sparse file of a given size; a failure leaves its output as it was,
// as a decode that fails before it writes does.
class FakeMedia final : public MediaService {
public:
    // A probe succeeds only when probedUs holds a value, and then answers just the duration; with
    // no value it throws.
    QCoro::Task<MediaInfo> probe(QString) override {
        if (!probedUs)
            throw MediaError(QStringLiteral("не поддерживается"));
        MediaInfo info;
        info.durationUs = *probedUs;
        co_return info;
    }
    // Each call counts as a decode before anything can fail, so decodes also counts failed
    // decodes; noFormatAsked stays true only while no call so far has passed a sample rate or a
    // channel count.
    QCoro::Task<QString> convertToWav(QString input, QString output, std::optional<int> sampleRate,
                                      std::optional<int> channels) override {
        ++decodes;
        outputs.append(output);
        noFormatAsked = noFormatAsked && !sampleRate && !channels;
        // With hold set, the decode waits on the shared gate until release() completes it, which
        // lets a test act while a decode is in flight.
        if (hold) {
            detail::Completion<bool>::Awaiter awaiter{gate};
            co_await awaiter;
        } else {
            // A zero-length sleep still gives up one turn of the event loop, so even an unheld
            // decode finishes after its caller has moved on, as a real one would.
            QCoro::Task<void> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await turn;
        }
        // The throw comes before the output is opened, so a file that already sits at the output
        // path is left untouched.
        if (fail)
            throw MediaError(QStringLiteral("не удалось декодировать"));
        QFile out(output);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Resizing without writing gives a file of the asked size filled with zero bytes, which a
        // player cannot load; it takes precedence over cutToBytes.
        if (sparseBytes) {
            out.resize(*sparseBytes);
        } else {
            QFile in(input);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            const QByteArray whole = in.readAll();
            // With cutToBytes set, only that many leading bytes of the input are written, e.g. 44
            // + 44100 keeps the header and the first 0.5 s of the 2 s source.
            out.write(cutToBytes ? whole.left(*cutToBytes) : whole);
        }
        co_return output;
    }
    // The co_return makes this a coroutine, so the throw is delivered when the task is awaited and
    // not when the function is called.
    QCoro::Task<QString> convertToM4a(QString, QString) override {
        throw MediaError(QStringLiteral("не поддерживается"));
        co_return QString();
    }

    void release() { gate->complete(true); }

    // Incremented on every call, including ones that later fail or wait on the gate.
    int decodes = 0;
    // The output paths in call order, one for each decode.
    QStringList outputs;
    bool noFormatAsked = true;
    bool fail = false;
    bool hold = false;
    std::optional<std::int64_t> sparseBytes;
    std::optional<qsizetype> cutToBytes;  // the decode keeps only this much of its input
    std::optional<std::int64_t> probedUs; // the source's length as a probe gives it; none: fails
    std::shared_ptr<detail::Completion<bool>> gate = std::make_shared<detail::Completion<bool>>();
};

// A concert channel that records every call and answers "prepare" as scripted.
class RecordingChannel final : public ConcertChannel {
public:
    // Each call is recorded before any failure is raised, so a channel that fails still shows all
    // seven operations in calls.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override {
        calls.append({method, arguments});
        // failAtOnce fails before the first suspension and failLater after one turn of the event
        // loop; together they cover a failure on the call and a failure on the answer.
        if (failAtOnce)
            throw UserError(QStringLiteral("сбой"));
        QCoro::Task<void> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await turn;
        if (failLater)
            throw UserError(QStringLiteral("сбой"));
        // Only "prepare" gets the scripted answer, and every other method answers an empty
        // QVariant.
        co_return method == QLatin1String("prepare") ? prepareAnswer : QVariant();
    }
    // Method names in the order they were called, without their arguments.
    QStringList methods() const {
        QStringList out;
        for (const auto& call : calls)
            out.append(call.first);
        return out;
    }

    QList<std::pair<QString, QVariantMap>> calls;
    QVariant prepareAnswer;
    bool failAtOnce = false;
    bool failLater = false;
};

// A song's backing in the rig's folder: a WAV of silence the rig's players can load.
QString backingFile(PracticeRig& rig, const QString& name = QStringLiteral("minus.wav"), double seconds = 2) {
    // The file is written under the rig's root, so its cache key depends on that path as well as
    // on its size and modification time.
    return testing::writeWav(QDir(rig.folders.root()).filePath(name), testing::silencePcm(seconds));
}

// A new modification time changes the cache key while the file's bytes stay the same.
void setModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// --- The cache --------------------------------------------------------------------------------

TEST(BackingCache, stableKeyIsFnv1aOfTheUtf8BytesInSixteenHexDigits) {
    // Each text is paired with its expected key, written as 16 lowercase hex digits; an empty text
    // mixes in no bytes, so its key is the starting value alone.
    const struct {
        QString text;
        const char* key;
    } cases[] = {
        {QStringLiteral("abc"), "e71fa2190541574b"},
        {QString(), "cbf29ce484222325"}, // the offset basis alone
        {QStringLiteral("a"), "af63dc4c8601ec8c"},
        {QStringLiteral("ё"), "0af17307b7402b17"}, // two UTF-8 bytes; the high half zero-padded
    };
    // The text is streamed on failure so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(BackingCache::stableKey(c.text), QString::fromLatin1(c.key)) << c.text.toStdString();
}

TEST(BackingCache, theKeyFollowsThePathTheSizeAndTheModificationTime) {
    testing::FakeKnownFolders folders;
    const QString path = testing::writeWav(QDir(folders.root()).filePath("a.wav"), testing::silencePcm(0.1));
    // The time carries milliseconds, so the key is seen to use the full millisecond value and not
    // whole seconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    setModified(path, when);
    const QString key = BackingCache::key(path);
    // The key is the stable key of path, byte size and modification time in milliseconds, joined
    // by '|', e.g. "<path>|<size>|1700000000123".
    EXPECT_EQ(key, BackingCache::stableKey(path + "|" + QString::number(QFileInfo(path).size()) +
                                           "|1700000000123"));
    EXPECT_EQ(BackingCache::key(path), key) << "the same file keeps its key";

    // One millisecond is enough to change the key.
    setModified(path, when.addMSecs(1));
    EXPECT_NE(BackingCache::key(path), key) << "touched";
    // Computing a key for a missing source throws, but a lookup of one answers nullopt without
    // throwing.
    EXPECT_THROW(BackingCache::key(QDir(folders.root()).filePath("missing.wav")), UserError);
    EXPECT_EQ(BackingCache::lookup(folders, QDir(folders.root()).filePath("missing.wav")), std::nullopt);
}

// Trim deletes files oldest first, judged by modification time, until the total is at or below the
// limit, and it counts .part.wav files like any other.
TEST(BackingCache, trimDeletesTheOldestFilesUntilTheFolderFitsSixHundredMiB) {
    struct File {
        const char* name;
        std::int64_t bytes;
        int ageMinutes;
    };
    // Case one: 700 MiB. The oldest is d (50 MiB, 70 min), which leaves 650; next is b (150 MiB,
    // 60 min), which leaves 500, and the walk stops there. Case two: exactly the limit, so nothing
    // goes. Case three: f goes and 600 MiB stays.
    const struct {
        const char* what;
        std::vector<File> files;
        QStringList kept;
    } cases[] = {
        {"700 MiB in seven files: the two oldest go, the walk stops below the limit",
         {{"a.wav", 100 * kMiB, 10},
          {"b.wav", 150 * kMiB, 60},
          {"c.wav", 100 * kMiB, 20},
          {"d.wav", 50 * kMiB, 70},
          {"e.part.wav", 100 * kMiB, 30},
          {"f.wav", 100 * kMiB, 40},
          {"g.wav", 100 * kMiB, 5}},
         {"a.wav", "c.wav", "e.part.wav", "f.wav", "g.wav"}},
        {"exactly 629,145,600 bytes: nothing goes",
         {{"a.wav", 100 * kMiB, 60},
          {"b.wav", 100 * kMiB, 50},
          {"c.wav", 100 * kMiB, 40},
          {"d.wav", 100 * kMiB, 30},
          {"e.wav", 100 * kMiB, 20},
          {"f.wav", 100 * kMiB, 10}},
         {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}},
        {"seven files of 100 MiB: the oldest goes, which leaves exactly the limit",
         {{"a.wav", 100 * kMiB, 10},
          {"b.wav", 100 * kMiB, 50},
          {"c.wav", 100 * kMiB, 40},
          {"d.wav", 100 * kMiB, 30},
          {"e.wav", 100 * kMiB, 20},
          {"f.wav", 100 * kMiB, 60},
          {"g.wav", 100 * kMiB, 5}},
         {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "g.wav"}},
    };
    // Each case gets fresh folders, so no file carries over from one case into another.
    for (const auto& c : cases) {
        testing::FakeKnownFolders folders;
        const QString dir = cacheDir(folders);
        const QDateTime now = QDateTime::currentDateTime();
        for (const File& f : c.files) {
            QFile file(QDir(dir).filePath(f.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(f.bytes)) << "sparse, so that no disk space is taken";
            // Ages are set as modification times before now, which is what trim orders by.
            ASSERT_TRUE(file.setFileTime(now.addSecs(-60 * f.ageMinutes), QFileDevice::FileModificationTime));
        }
        BackingCache::trim(folders);
        EXPECT_EQ(filesIn(dir), c.kept) << c.what;
    }
}

TEST(BackingCache, aCommitReplacesTheFinalNameInOneStepAndATrimmedDecodeIsGone) {
    testing::FakeKnownFolders folders;
    const QString source =
        testing::writeWav(QDir(folders.root()).filePath("a.wav"), testing::silencePcm(0.1));
    const QString key = BackingCache::key(source);
    // Each decode gets a name of its own so that two decodes of one source running at once never
    // write the same file.
    const QString first = BackingCache::tempTarget(folders, source);
    const QString second = BackingCache::tempTarget(folders, source);
    EXPECT_NE(first, second) << "each decode writes a file of its own";
    // Temporary names start with the key and a dot and end in .part.wav.
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(key + ".") && first.endsWith(".part.wav"));

    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(first, QByteArray(100, '1'));
    write(second, QByteArray(200, '2'));
    const QString cached = QDir(cacheDir(folders)).filePath(key + ".wav");
    // Commit answers the final name, key.wav in the cache folder.
    EXPECT_EQ(BackingCache::commit(folders, first), cached);
    EXPECT_EQ(BackingCache::commit(folders, second), cached) << "the later decode replaces the earlier";
    // 200 bytes means the second part file's content now sits under the final name.
    EXPECT_EQ(QFileInfo(cached).size(), 200);
    // No part file remains after either commit; only the final name is left.
    EXPECT_EQ(filesIn(cacheDir(folders)), QStringList{key + ".wav"});
    EXPECT_EQ(BackingCache::lookup(folders, source), cached);

    // A part file one byte over the limit cannot fit even on its own.
    const QString huge = BackingCache::tempTarget(folders, source);
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(BackingCache::kLimitBytes + 1));
    file.close();
    // Commit trims after it renames, the trim deletes the over-limit entry itself, and commit then
    // reports a UserError rather than answering a missing path.
    EXPECT_THROW(BackingCache::commit(folders, huge), UserError) << "its own trim took it";
    EXPECT_TRUE(filesIn(cacheDir(folders)).isEmpty());
}

// --- The concert channel ----------------------------------------------------------------------

QCoro::Task<bool> everyConcertOperation(ConcertBacking* concert) {
    // Each operation is awaited before the next starts, so a channel sees them in this exact
    // order; the result is what prepare answered.
    QCoro::Task<bool> preparing = concert->prepare(QStringLiteral("/m/minus.wav"));
    const bool prepared = co_await preparing;
    QCoro::Task<void> playing = concert->play(0.8, 1.122);
    co_await playing;
    QCoro::Task<void> pausing = concert->pause();
    co_await pausing;
    // 1,234,500 microseconds goes out as 1234 ms, since the last half millisecond is dropped.
    QCoro::Task<void> seeking = concert->seek(std::chrono::microseconds(1'234'500));
    co_await seeking;
    QCoro::Task<void> volume = concert->setVolume(0.5);
    co_await volume;
    QCoro::Task<void> speaker = concert->setSpeaker();
    co_await speaker;
    QCoro::Task<void> releasing = concert->release();
    co_await releasing;
    co_return prepared;
}

TEST(ConcertBacking, withoutANativeSideEveryOperationCompletesAndPrepareAnswersFalse) {
    // A ConcertBacking built with no channel has nothing to send to, yet every operation still
    // completes and prepare reports false.
    ConcertBacking concert;
    EXPECT_FALSE(testing::waitFor(everyConcertOperation(&concert)));
}

TEST(ConcertBacking, sendsEachOperationWithItsArgumentsAndSwallowsEveryFailure) {
    auto channel = std::make_shared<RecordingChannel>();
    channel->prepareAnswer = true;
    ConcertBacking concert(channel);
    EXPECT_TRUE(testing::waitFor(everyConcertOperation(&concert)));
    // play carries speed and pitch as given, volume is sent under the key "v", and setSpeaker
    // always sends on = true.
    const QList<std::pair<QString, QVariantMap>> expected = {
        {"prepare", {{"path", "/m/minus.wav"}}},
        {"play", {{"speed", 0.8}, {"pitch", 1.122}}},
        {"pause", {}},
        {"seek", {{"ms", qint64(1234)}}}, // whole milliseconds, the rest dropped
        {"volume", {{"v", 0.5}}},
        {"setSpeaker", {{"on", true}}},
        {"release", {}},
    };
    EXPECT_EQ(channel->calls, expected);

    // Prepare counts as ready only for a boolean true answer: a missing answer, the string "true",
    // false, or a failure on the call or on the answer all give false.
    const struct {
        const char* what;
        QVariant answer;
        bool failAtOnce, failLater;
    } refusals[] = {
        {"no answer", QVariant(), false, false},
        {"an answer that is not a boolean", QVariant(QStringLiteral("true")), false, false},
        {"false", QVariant(false), false, false},
        {"a failure when called", QVariant(true), true, false},
        {"a failure when answered", QVariant(true), false, true},
    };
    for (const auto& r : refusals) {
        auto refusing = std::make_shared<RecordingChannel>();
        refusing->prepareAnswer = r.answer;
        refusing->failAtOnce = r.failAtOnce;
        refusing->failLater = r.failLater;
        ConcertBacking other(refusing);
        // waitFor returning false, and not throwing, shows the failures are swallowed inside
        // ConcertBacking.
        EXPECT_FALSE(testing::waitFor(everyConcertOperation(&other))) << r.what;
        EXPECT_EQ(refusing->calls.size(), 7) << r.what << ": every operation still went out";
    }
}

// --- The guarded load -------------------------------------------------------------------------

TEST(GuardDesktopLoad, answersTheLoadAndStopsListeningAfterwards) {
    // The player's time comes from the manual clock, so the guard's grace timer and the player run
    // on the same test time.
    auto clock = std::make_shared<testing::ManualClock>();
    auto player = std::make_shared<testing::FakePlayer>([clock] { return clock->nowSec(); });
    // The file answers a load with a length of 12.5 s, which the guard passes through unchanged.
    player->addFile(QStringLiteral("/m/a.wav"), testing::FakeFile{12.5, 0});
    const std::optional<double> length = testing::run(
        *clock, guardDesktopLoad(player->load(QStringLiteral("/m/a.wav")), player->errors(), clock));
    EXPECT_EQ(length, 12.5);

    // An error after the answer starts no timer that could matter: nothing is left to run.
    player->sendError(PlayerError{3, QStringLiteral("поздно")});
    // fireNext finds no timer due within the next 60 s, so the late error left nothing scheduled.
    EXPECT_FALSE(clock->fireNext(clock->nowUs() + 60'000'000));

    // The load's own PlayerException passes through the guard as it is and is not turned into a
    // DesktopLoadFailure.
    EXPECT_THROW(testing::run(*clock, guardDesktopLoad(player->load(QStringLiteral("/m/missing.wav")),
                                                       player->errors(), clock)),
                 PlayerException)
        << "the load's own failure";
}

// Only a DesktopLoadFailure is caught and its message stored; any other exception still propagates
// to whoever awaits this.
QCoro::Task<void> failureInto(QCoro::Task<std::optional<double>> guarded, std::shared_ptr<QString> message) {
    try {
        co_await guarded;
    } catch (const DesktopLoadFailure& failure) {
        *message = failure.message();
    }
}

TEST(GuardDesktopLoad, onlyTheFirstErrorEventStartsTheGrace) {
    auto clock = std::make_shared<testing::ManualClock>();
    auto player = std::make_shared<testing::FakePlayer>([clock] { return clock->nowSec(); });
    player->addFile(QStringLiteral("/m/a.wav"));
    // Held operations leave the load unanswered, so only the error events and the grace timer can
    // end the guard.
    player->holdOperations();
    auto message = std::make_shared<QString>();
    testing::Started guarding(failureInto(
        guardDesktopLoad(player->load(QStringLiteral("/m/a.wav")), player->errors(), clock), message));
    // The first error starts the grace period at the current test time.
    player->sendError(PlayerError{1, QStringLiteral("первая")});
    testing::runFor(*clock, 1'000'000);
    // A second error 1 s later must not restart the grace.
    player->sendError(PlayerError{2, QStringLiteral("вторая")});
    // Now 1,499,999 µs have passed since the first error, so the guard is still waiting.
    testing::runFor(*clock, 499'999);
    EXPECT_FALSE(guarding.done());
    // The final microsecond brings it to 1.5 s after the first error, and the guard fails with
    // that first error's message.
    testing::runFor(*clock, 1);
    EXPECT_TRUE(guarding.done());
    EXPECT_EQ(*message, QStringLiteral("первая"));
    // Releasing lets the held load finish before the player and the clock go away.
    player->releaseOperations();
}

// --- Choosing and loading a backing -----------------------------------------------------------

TEST(PracticeBacking, decodesOnceIntoTheCacheUntilTheFileChanges) {
    PracticeRig rig;
    FakeMedia media;
    rig.media = &media;
    PracticeController& engine = rig.make(testing::evenNotes(4));
    const QString source = backingFile(rig);
    // The spy is attached before the choice, so it counts the signal sent as loading begins.
    QSignalSpy changes(&engine, &PracticeController::changed);

    // Started begins the task without advancing test time, so the loading state and the name are
    // already set when the call returns.
    testing::Started first(engine.setBacking(source, QStringLiteral("Минус")));
    EXPECT_TRUE(engine.backingLoading());
    EXPECT_EQ(engine.backingName(), QStringLiteral("Минус"));
    EXPECT_EQ(engine.backingSource(), source);
    EXPECT_EQ(changes.count(), 1) << "told at once that a backing loads";
    // finish drives the clock until the decode, the commit and the load are all done.
    first.finish(*rig.clock);
    const QString cached = cachedEntry(rig.folders, source);
    EXPECT_EQ(engine.backingPath(), cached);
    EXPECT_TRUE(engine.backingCached());
    EXPECT_FALSE(engine.backingLoading());
    EXPECT_EQ(engine.errorText(), std::nullopt);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(media.decodes, 1);
    EXPECT_TRUE(media.noFormatAsked) << "the service's own rate and channels";
    // The player loads the cached decode, never the source.
    EXPECT_EQ(rig.backing().callsStartingWith("load"), QStringList{"load " + cached});
    // The volume is set as a percentage with six decimals; here it is 80, the default.
    EXPECT_EQ(rig.backing().fake->value("volume"), "80.000000");
    EXPECT_EQ(filesIn(cacheDir(rig.folders)), QStringList{QFileInfo(cached).fileName()});

    // Same path, size and modification time give the same key, so the lookup hits and no decode
    // runs.
    testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
    EXPECT_EQ(media.decodes, 1) << "the same path, size and time: taken from the cache";
    EXPECT_EQ(engine.backingPath(), cached);

    // A modification time 5 s later gives a new key, and the next choice decodes again.
    setModified(source, QDateTime::currentDateTime().addSecs(5));
    testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
    EXPECT_EQ(media.decodes, 2) << "touched: a new key and a new decode";
    EXPECT_NE(engine.backingPath(), cached);
    EXPECT_TRUE(engine.backingCached());
    // Nothing removes the entry for the old key, so both decodes stay until a trim takes them.
    EXPECT_EQ(filesIn(cacheDir(rig.folders)).size(), 2) << "the replaced decode stays cached";
}

TEST(PracticeBacking, aCachedFileOfAHeaderOrLessIsDecodedAgain) {
    const struct {
        qint64 bytes;
        int decodes;
    } cases[] = {{44, 1}, {45, 0}};
    for (const auto& c : cases) {
        PracticeRig rig;
        FakeMedia media;
        rig.media = &media;
        PracticeController& engine = rig.make(testing::evenNotes(4));
        const QString source = backingFile(rig);
        const QString cached = cachedEntry(rig.folders, source);
        QFile planted(cached);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        // The planted entry starts with "RIFF" and is padded with zeros to the case's total size.
        planted.write(QByteArray("RIFF") + QByteArray(c.bytes - 4, '\0'));
        planted.close();

        testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
        EXPECT_EQ(media.decodes, c.decodes) << c.bytes << " bytes";
        // In both cases the path is the cache entry: decoded over when 44 bytes long, used as it
        // is when 45.
        EXPECT_EQ(engine.backingPath(), cached) << c.bytes << " bytes";
        EXPECT_TRUE(engine.backingCached());
    }
}

TEST(PracticeBacking, aCachedDecodeThatDoesNotLoadIsDeletedAndTheSourceTriedInTheSameChoice) {
    // 4096 'x' bytes, which no player loads as sound.
    const QByteArray junk(4096, 'x');
    // The source is 2 s of sound; a WAV entry or decode cut short holds the first 0.5 s of it
    // under the header of all 2 s.
    const qsizetype cutBytes = 44 + 44100;
    // In loads, "cc" means the damaged entry failed and then the new decode loaded; "cs" means the
    // entry failed and the source played; "ccs" means the entry failed, a new decode failed too,
    // and then the source played. A cut-short entry is never given to the player, so its case
    // shows only the new decode's load.
    const struct {
        const char* what;
        bool planted;      // junk where the decode of the source is cached
        bool service;      // a media service decodes
        bool decodeFails;  // ... or fails to
        bool junkDecode;   // ... or writes junk
        bool junkSource;   // the source itself does not load
        const char* loads; // what the player was asked to load: c the cached name, s the source
        int decodes;
        bool playsCached, plays;
        std::optional<qsizetype> plantedWav = {}; // instead of junk: this much of the source (-1: all)
        bool cutDecode = false;                   // the decode keeps only the first 0.5 s
    } cases[] = {
        {"a damaged entry: decoded again, the new decode plays", true, true, false, false, false, "cc", 1,
         true, true},
        {"a damaged entry without a service: the source plays", true, false, false, false, false, "cs", 0,
         false, true},
        {"a damaged entry whose source does not decode: the source plays", true, true, true, false, false,
         "cs", 1, false, true},
        {"a damaged entry decoded again into junk: the source plays", true, true, false, true, false, "ccs",
         1, false, true},
        {"a new decode that does not load: the source plays, decoded once", false, true, false, true, false,
         "cs", 1, false, true},
        {"a source that does not load either: the message", true, true, false, false, true, "ccs", 1, false,
         false},
        // Holding less than its header promises: never given to the player, decoded again.
        {"an entry cut short: decoded again, the new decode plays", true, true, false, false, false, "c", 1,
         true, true, cutBytes},
        {"a whole entry plays as it is", true, true, false, false, false, "c", 0, true, true, -1},
        // A decode of this choice is taken as the service answered it.
        {"a new decode, whatever its header says, plays",
         false,
         true,
         false,
         false,
         false,
         "c",
         1,
         true,
         true,
         {},
         true},
        {"an entry cut short decoded again short: the new decode plays", true, true, false, false, false, "c",
         1, true, true, cutBytes, true},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        FakeMedia media;
        media.fail = c.decodeFails;
        if (c.junkDecode)
            media.sparseBytes = 4096;
        if (c.cutDecode)
            media.cutToBytes = cutBytes;
        // The source's length as a probe guesses it from the bit rate for a file without an
        // index: three times what it holds. No entry is judged by it.
        media.probedUs = 6'000'000;
        if (c.service)
            rig.media = &media;
        PracticeController& engine = rig.make(testing::evenNotes(4));
        QString source = backingFile(rig);
        // A junk source is written under a different name, so its key, and so the cached path
        // worked out below, belong to that file.
        if (c.junkSource) {
            source = QDir(rig.folders.root()).filePath("minus.mp3");
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(junk);
        }
        const QString cached = cachedEntry(rig.folders, source);
        if (c.planted) {
            QFile file(cached);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            QFile whole(source);
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
            const QByteArray sound = whole.readAll();
            // No plantedWav means junk; a negative value means the whole source; otherwise that
            // many leading bytes of the source.
            file.write(!c.plantedWav ? junk : *c.plantedWav < 0 ? sound : sound.left(*c.plantedWav));
        }

        testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
        QStringList loads;
        // Each letter of loads becomes one expected load call, in order.
        for (const QChar which : QString::fromLatin1(c.loads))
            loads.append("load " + (which == 'c' ? cached : source));
        EXPECT_EQ(rig.backing().callsStartingWith("load"), loads) << c.what;
        EXPECT_EQ(media.decodes, c.decodes) << c.what;
        EXPECT_EQ(engine.backingCached(), c.playsCached) << c.what;
        if (c.plays) {
            EXPECT_EQ(engine.backingPath(), c.playsCached ? cached : source) << c.what;
            EXPECT_EQ(engine.backingName(), QStringLiteral("Минус")) << c.what;
            EXPECT_EQ(engine.errorText(), std::nullopt) << c.what;
        } else {
            EXPECT_EQ(engine.backingPath(), std::nullopt) << c.what;
            EXPECT_EQ(engine.errorText(),
                      QStringLiteral("Не удалось открыть минус (файл не открылся). Выбери другой файл."))
                << c.what;
        }
        // When the cache plays, the folder holds just the final entry and it begins with "RIFF",
        // so the junk was replaced and no part file remains.
        if (c.playsCached) {
            EXPECT_EQ(filesIn(cacheDir(rig.folders)), QStringList{QFileInfo(cached).fileName()}) << c.what;
            QFile decode(cached);
            ASSERT_TRUE(decode.open(QIODevice::ReadOnly));
            EXPECT_TRUE(decode.read(4) == "RIFF") << c.what << ": the junk is gone";
        } else {
            // When the source plays, damaged entries and decodes that failed to load have all been
            // removed.
            EXPECT_TRUE(filesIn(cacheDir(rig.folders)).isEmpty())
                << c.what << ": no entry that does not load";
        }

        // A second choice of the same file: a whole entry is reused, while a decode cut short is
        // still short and so is decoded again.
        testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
        EXPECT_EQ(engine.backingPath().has_value(), c.plays) << c.what << ": chosen again";
        if (c.playsCached) {
            EXPECT_EQ(media.decodes, c.decodes + (c.cutDecode ? 1 : 0))
                << c.what << ": a whole entry is taken from the cache, one cut short is decoded again";
        }
    }
}

// Makes a folder refuse every change: read-only, and, for a test run as root (who changes
// read-only folders all the same), immutable as well. Or makes one file immutable, which only
// root may do: in a folder that changes, it is the one file that cannot be removed or replaced.
// Undone when it goes.
class Frozen {
public:
    // A file is frozen by its immutable flag alone; a folder loses its write permission first,
    // then gets the immutable flag only if a probe file can still be created, and counts as frozen
    // only when no probe file can be made at the end.
    explicit Frozen(const QString& path) : m_path(path), m_folder(QFileInfo(path).isDir()) {
        if (!m_folder) {
            setImmutable(true);
            m_frozen = immutable();
            return;
        }
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (changes())
            setImmutable(true);
        m_frozen = !changes();
    }
    ~Frozen() {
        // The immutable flag is cleared first because permissions on an immutable inode cannot be
        // changed.
        setImmutable(false);
        if (m_folder)
            QFile::setPermissions(m_path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

    bool frozen() const { return m_frozen; }

private:
    // Tries to create a file named "probe" inside the folder and removes it again, so the folder
    // is left as it was.
    bool changes() const {
        QFile probe(QDir(m_path).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.close();
        probe.remove();
        return true;
    }
    int open() const {
        // O_DIRECTORY is added for a folder so that the flag ioctls act on the folder itself.
        return ::open(QFile::encodeName(m_path).constData(), O_RDONLY | (m_folder ? O_DIRECTORY : 0));
    }
    bool immutable() const {
        const int fd = open();
        int flags = 0;
        // The flags count as read only when the open and the ioctl both succeed; otherwise the
        // result is false.
        const bool got = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return got && (flags & FS_IMMUTABLE_FL);
    }
    // The flags are read, changed and written back, so every other flag is kept; a failure at any
    // step leaves the flags as they were, and frozen() reports that.
    void setImmutable(bool on) const {
        const int fd = open();
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    QString m_path;
    bool m_folder;
    // Stays false unless the freeze was confirmed.
    bool m_frozen = false;
};

TEST(PracticeBacking, aDamagedEntryThatCannotBeRemovedGivesWayToTheSourceAtOnce) {
    const struct {
        const char* what;
        // A cut-short entry is judged by its size and never handed to the player; junk has to fail
        // a load before the engine gives up on it.
        bool cut;          // a WAV cut short, else junk the player refuses
        bool folder;       // the whole cache folder refuses changes, else the entry alone
        const char* loads; // on each choice: c the entry, s the source
    } cases[] = {
        {"junk in a frozen folder: one failed load of it, then the source", false, true, "cs"},
        {"cut short in a frozen folder: the source at once, the entry never loaded", true, true, "s"},
        {"junk that stays: one failed load of it, then the source", false, false, "cs"},
        {"cut short and it stays: the source at once", true, false, "s"},
    };
    QStringList unfrozen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PracticeRig rig;
        FakeMedia media;
        rig.media = &media;
        PracticeController& engine = rig.make(testing::evenNotes(4));
        const QString source = backingFile(rig);
        const QString cached = cachedEntry(rig.folders, source);
        QByteArray entry(4096, 'x');
        if (c.cut) {
            QFile whole(source);
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
            // 44 + 44100 bytes: the header of the whole 2 s and the first 0.5 s of sound.
            entry = whole.read(44 + 44100);
        }
        {
            QFile file(cached);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(entry);
        }
        // Declared after the rig, so the freeze is undone before the rig's folders are cleaned up
        // at the end of the iteration.
        const Frozen frozen(c.folder ? cacheDir(rig.folders) : cached);
        // A case that cannot be frozen here is noted and skipped, so the other cases still run and
        // the skip is reported once at the end.
        if (!frozen.frozen()) {
            unfrozen.append(QString::fromUtf8(c.what));
            continue;
        }

        // The same on every choice: no second try of the same entry, and no decode, which could
        // not replace it.
        QStringList loads;
        for (int choice = 1; choice <= 2; ++choice) {
            // Each choice gives the same loads pattern, so nothing about the entry is carried over
            // from the first choice to the second.
            testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
            EXPECT_EQ(engine.backingPath(), source) << "choice " << choice;
            EXPECT_FALSE(engine.backingCached()) << "choice " << choice;
            EXPECT_EQ(engine.errorText(), std::nullopt) << "choice " << choice;
            for (const QChar which : QString::fromLatin1(c.loads))
                loads.append("load " + (which == 'c' ? cached : source));
        }
        EXPECT_EQ(rig.backing().callsStartingWith("load"), loads);
        // No decode is tried, since its commit could not replace the entry that stays.
        EXPECT_EQ(media.decodes, 0);
        // The entry keeps its original size because nothing could write to it.
        EXPECT_EQ(QFileInfo(cached).size(), entry.size()) << "the entry stays as it was";
    }
    if (!unfrozen.isEmpty())
        GTEST_SKIP() << "this file system, or this user, lets it change: "
                     << unfrozen.join("; ").toStdString();
}

TEST(PracticeBacking, aFileThatCannotBeDecodedOrCachedPlaysFromItsSource) {
    const struct {
        const char* what;
        bool service, fail;
        std::optional<std::int64_t> sparse;
    } cases[] = {
        {"the service fails", true, true, std::nullopt},
        {"no service", false, false, std::nullopt},
        {"the decode alone exceeds the cache", true, false, BackingCache::kLimitBytes + 1},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        FakeMedia media;
        media.fail = c.fail;
        media.sparseBytes = c.sparse;
        if (c.service)
            rig.media = &media;
        PracticeController& engine = rig.make(testing::evenNotes(4));
        const QString source = backingFile(rig);
        testing::run(*rig.clock, engine.setBacking(source, QStringLiteral("Минус")));
        EXPECT_EQ(engine.backingPath(), source) << c.what;
        EXPECT_FALSE(engine.backingCached()) << c.what;
        EXPECT_EQ(engine.errorText(), std::nullopt) << c.what;
        EXPECT_EQ(engine.backingName(), QStringLiteral("Минус")) << c.what;
        // Even a failed decode or commit leaves no part file in the cache.
        EXPECT_TRUE(filesIn(cacheDir(rig.folders)).isEmpty()) << c.what << ": no part file is left";
    }
}

TEST(PracticeBacking, aLoadThatFailsOrNeverAnswersLeavesItsMessageAndAStoppedPlayer) {
    const struct {
        const char* what;
        std::optional<PlayerError> error; // sent when the load begins
        bool fileExists;
        // Times count from t0, when the player was asked to load.
        double answersAfterSec; // the player's operations then go on; 0: never
        double failsAtSec;      // when the message appears (-1: the load succeeds)
        bool stopped;
        const char* message;
    } cases[] = {
        {"an error event, then a success 1000 ms later", PlayerError{5, QStringLiteral("сбой вывода")}, true,
         1.0, -1, false, nullptr},
        {"an error event and no success", PlayerError{5, QStringLiteral("сбой вывода")}, true, 1.5, 1.5, true,
         "Не удалось открыть минус (сбой вывода). Выбери другой файл."},
        {"an error without a message", PlayerError{7, QString()}, true, 1.5, 1.5, true,
         "Не удалось открыть минус (код 7). Выбери другой файл."},
        {"no answer at all", std::nullopt, true, 10.0, 10.0, true,
         "Не удалось открыть минус: файл не читается. Выбери другой файл."},
        {"no answer, and the stop never answers either", std::nullopt, true, 0, 12.0, true,
         "Не удалось открыть минус: файл не читается. Выбери другой файл."},
        {"a load that fails at once", std::nullopt, false, 0, 0, false,
         "Не удалось открыть минус (файл не открылся). Выбери другой файл."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PracticeRig rig;
        PracticeController& engine = rig.make(testing::evenNotes(4));
        const QString source =
            c.fileExists ? backingFile(rig) : QDir(rig.folders.root()).filePath("gone.mp3");
        testing::FakePlayer& player = *rig.backing().fake;
        // Only loads of an existing file are held; a missing file fails at once.
        if (c.fileExists)
            player.holdOperations();
        testing::Started setting(engine.setBacking(source, QStringLiteral("Минус")));
        // Waits until the load call goes out, so t0 is when the load began.
        rig.runUntil([&] { return !rig.backing().callsStartingWith("load").isEmpty(); });
        const std::int64_t t0 = rig.clock->nowUs();
        if (c.error)
            player.sendError(*c.error);
        // Seconds after t0 in whole microseconds, e.g. 1.5 gives t0 + 1,500,000.
        const auto at = [&](double seconds) { return t0 + std::int64_t(std::llround(seconds * 1e6)); };

        if (c.answersAfterSec > 0) {
            // Runs to 1 ms before the answer time, checks the engine is still loading with no
            // message, then runs the last millisecond and lets the player answer.
            testing::runFor(*rig.clock, at(c.answersAfterSec) - 1000 - rig.clock->nowUs());
            EXPECT_TRUE(engine.backingLoading()) << "still loading 1 ms before";
            EXPECT_EQ(engine.errorText(), std::nullopt);
            testing::runFor(*rig.clock, 1000);
            player.releaseOperations();
        }
        setting.finish(*rig.clock);
        // The failure time where there is one, otherwise the answer time; the max keeps the
        // missing-file case at t0.
        EXPECT_EQ(rig.clock->nowUs(),
                  at(std::max(0.0, c.failsAtSec >= 0 ? c.failsAtSec : c.answersAfterSec)));
        EXPECT_FALSE(engine.backingLoading());
        EXPECT_EQ(engine.backingSource(), source);
        // A stop is sent only when the engine itself gives up on a load that is still pending, not
        // when the load fails on its own.
        EXPECT_EQ(player.calls().contains("command stop"), c.stopped);
        if (!c.message) {
            EXPECT_EQ(engine.errorText(), std::nullopt);
            EXPECT_EQ(engine.backingPath(), source);
            EXPECT_EQ(engine.backingName(), QStringLiteral("Минус"));
            continue;
        }
        EXPECT_EQ(engine.errorText(), QString::fromUtf8(c.message));
        EXPECT_EQ(engine.backingPath(), std::nullopt);
        EXPECT_EQ(engine.backingName(), std::nullopt);
        if (c.stopped && c.answersAfterSec > 0) {
            // A load answered after the engine gave up is stopped, which leaves the player idle.
            EXPECT_EQ(player.state().processingState, ProcessingState::idle) << "the late load was stopped";
        }
        // Lets any operation still held finish before the next case.
        player.releaseOperations();
    }
}

TEST(PracticeBacking, aBackingSetWhilePausedStartsWithTheResumeAtTheRunsSpeedKeyAndPlace) {
    PracticeRig rig;
    FakeMedia media;
    rig.media = &media;
    PracticeOptions options;
    options.transpose = 2;
    // The run plays at speed 0.8 with a transpose of 2, so the backing must use speed 0.8 and a
    // pitch scale of 2^(2/12), about 1.122462.
    PracticeController& engine = rig.make(testing::evenNotes(20), options, Difficulty::medium(), 0, 0.8);
    rig.prepare();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runFor(4.0);
    testing::run(*rig.clock, engine.pausePlayback());

    // A 60 s backing, so the place the run has reached lies inside it.
    testing::run(*rig.clock, engine.setBacking(backingFile(rig, "minus.wav", 60), QStringLiteral("Минус")));
    ASSERT_TRUE(engine.backingPath());
    // While paused, a load does not seek; the place is set only on resume.
    EXPECT_TRUE(rig.backing().callsStartingWith("set time-pos").isEmpty());
    EXPECT_EQ(rig.backing().fake->value("pause"), "yes") << "loaded, not started";
    // Set up for the run now: the resume only moves and starts it.
    EXPECT_EQ(rig.backing().fake->value("speed"), "0.800000");
    EXPECT_EQ(rig.backing().fake->value("af"),
              "rubberband=pitch-scale=" + QString::number(std::pow(2, 2 / 12.0), 'f', 6));

    const double at = engine.position();
    ASSERT_GT(at, 1.0);
    testing::run(*rig.clock, engine.resumePlayback());
    // The backing's place is the run's position times the speed, e.g. a position of 3.0 gives
    // time-pos=2.400000.
    EXPECT_EQ(rig.backing().callsStartingWith("set time-pos"),
              QStringList{"set time-pos=" + QString::number(at * 0.8, 'f', 6)});
    EXPECT_EQ(rig.backing().fake->value("pause"), "no");
}

TEST(PracticeBacking, aBackingSetWhileTheRunPlaysJoinsItAtOnce) {
    PracticeRig rig;
    FakeMedia media;
    rig.media = &media;
    PracticeOptions options;
    options.transpose = 2;
    PracticeController& engine = rig.make(testing::evenNotes(20), options, Difficulty::medium(), 0, 0.8);
    // A volume set in advance is applied when the backing loads, here shown as 50.
    engine.presetBackingVolume(0.5);
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runFor(2.5);
    // The run's clock must be running, so the backing joins the run and is not left waiting for a
    // resume.
    ASSERT_FALSE(engine.clockHeld());

    // The decode and the load take no test time: the run stands where it was.
    const double at = engine.position();
    testing::run(*rig.clock, engine.setBacking(backingFile(rig, "minus.wav", 60), QStringLiteral("Минус")));
    ASSERT_DOUBLE_EQ(engine.position(), at);
    EXPECT_EQ(rig.backing().fake->value("speed"), "0.800000");
    EXPECT_EQ(rig.backing().fake->value("af"),
              "rubberband=pitch-scale=" + QString::number(std::pow(2, 2 / 12.0), 'f', 6));
    EXPECT_EQ(rig.backing().fake->value("volume"), "50.000000");
    // Joining seeks once, to the run's position times 0.8, and unpauses.
    EXPECT_EQ(rig.backing().callsStartingWith("set time-pos"),
              QStringList{"set time-pos=" + QString::number(at * 0.8, 'f', 6)});
    EXPECT_EQ(rig.backing().fake->value("pause"), "no");

    rig.runFor(1.0);
    // After one more second the backing has moved past its starting place.
    EXPECT_GT(rig.backing().fake->positionSec(), at * 0.8) << "it plays on with the run";
}

TEST(PracticeBacking, volumeAndRemovalAndReplacementKeepTheDecodesCached) {
    PracticeRig rig;
    FakeMedia media;
    rig.media = &media;
    PracticeController& engine = rig.make(testing::evenNotes(4));
    testing::run(*rig.clock, engine.setBacking(backingFile(rig, "one.wav"), QStringLiteral("Один")));
    testing::run(*rig.clock, engine.setBacking(backingFile(rig, "two.wav"), QStringLiteral("Два")));
    EXPECT_EQ(engine.backingName(), QStringLiteral("Два"));
    QSignalSpy changes(&engine, &PracticeController::changed);

    // Changing the volume sends the percentage to the player and one changed signal.
    testing::run(*rig.clock, engine.setBackingVolume(0.3));
    EXPECT_EQ(engine.backingVolume(), 0.3);
    EXPECT_EQ(rig.backing().fake->value("volume"), "30.000000");
    EXPECT_EQ(changes.count(), 1);

    // Clearing stops the player, resets every backing field, and sends one more changed signal.
    testing::run(*rig.clock, engine.clearBacking());
    EXPECT_EQ(engine.backingPath(), std::nullopt);
    EXPECT_EQ(engine.backingSource(), std::nullopt);
    EXPECT_EQ(engine.backingName(), std::nullopt);
    EXPECT_FALSE(engine.backingCached());
    EXPECT_EQ(rig.backing().fake->calls().last(), "command stop");
    EXPECT_EQ(changes.count(), 2);
    // Neither replacing nor removing a backing deletes a cached decode.
    EXPECT_EQ(filesIn(cacheDir(rig.folders)).size(), 2) << "both decodes stay";
}

TEST(PracticeBacking, anEngineDisposedDuringTheDecodeNeitherLoadsNorTellsButTheDecodeIsCached) {
    PracticeRig rig;
    FakeMedia media;
    media.hold = true;
    rig.media = &media;
    PracticeController& engine = rig.make(testing::evenNotes(4));
    const QString source = backingFile(rig);
    testing::Started setting(engine.setBacking(source, QStringLiteral("Минус")));
    // A tenth of a second lets the decode start and stop at the held gate.
    rig.runFor(0.1);
    ASSERT_EQ(media.decodes, 1);
    QSignalSpy changes(&engine, &PracticeController::changed);
    // Disposing while the decode waits; the release then lets it finish afterwards.
    engine.dispose();
    media.release();
    setting.finish(*rig.clock);

    EXPECT_TRUE(rig.backing().callsStartingWith("load").isEmpty());
    EXPECT_EQ(changes.count(), 0);
    // The finished decode is still committed under its final name, with no part file left.
    EXPECT_EQ(filesIn(cacheDir(rig.folders)), QStringList{BackingCache::key(source) + ".wav"});
}

TEST(PracticeBacking, inConcertModeTheBackingGoesThroughTheChannel) {
    PracticeRig rig;
    FakeMedia media;
    rig.media = &media;
    auto channel = std::make_shared<RecordingChannel>();
    channel->prepareAnswer = true;
    rig.concertChannel = channel;
    PracticeOptions options;
    options.transpose = 2;
    PracticeController& engine = rig.make(testing::evenNotes(20), options, Difficulty::medium(), 0, 0.8);
    // The probe turns on concert mode directly, so the backing goes through the channel.
    PracticeControllerProbe::setConcertMode(engine, true);
    rig.prepare();

    testing::run(*rig.clock, engine.setBacking(backingFile(rig), QStringLiteral("Минус")));
    EXPECT_TRUE(engine.concertReady());
    // Choosing a backing prepares it with the cached path, turns the speaker on, and sends the
    // default volume of 0.8.
    ASSERT_EQ(channel->methods(), (QStringList{"prepare", "setSpeaker", "volume"}));
    EXPECT_EQ(channel->calls[0].second.value("path"), *engine.backingPath());
    EXPECT_EQ(channel->calls[2].second.value("v"), 0.8);

    channel->calls.clear();
    engine.beginScrub();
    engine.scrubTo(5.0);
    testing::run(*rig.clock, engine.endScrub());
    ASSERT_TRUE(rig.start());
    rig.runFor(0.1);
    EXPECT_EQ(channel->methods(), (QStringList{"volume", "seek", "play"}));
    // Scrubbed to 5.0 at speed 0.8, the channel seeks to 5.0 × 0.8 = 4.0 s, sent as 4000 ms.
    EXPECT_EQ(channel->calls[1].second.value("ms"), qint64(4000));
    EXPECT_EQ(channel->calls[2].second.value("speed"), 0.8);
    EXPECT_DOUBLE_EQ(channel->calls[2].second.value("pitch").toDouble(), std::pow(2, 2 / 12.0));
    // In concert mode the desktop backing player gets no seek.
    EXPECT_TRUE(rig.backing().callsStartingWith("set time-pos").isEmpty()) << "the backing player stays out";

    channel->calls.clear();
    testing::run(*rig.clock, engine.pausePlayback());
    testing::run(*rig.clock, engine.setBackingVolume(0.4));
    engine.dispose();
    rig.runFor(0.1);
    // Pausing, a volume change and disposing go out in that order, with release last.
    EXPECT_EQ(channel->methods(), (QStringList{"pause", "volume", "release"}));
}

TEST(PracticeBacking, disposingReleasesTheConcertChannel) {
    PracticeRig rig;
    auto channel = std::make_shared<RecordingChannel>();
    rig.concertChannel = channel;
    PracticeController& engine = rig.make(testing::evenNotes(4));
    rig.prepare();
    engine.dispose();
    rig.runFor(0.1);
    // Even outside concert mode the channel is released on dispose, and nothing else is sent.
    EXPECT_EQ(channel->methods(), QStringList{"release"}) << "the only call outside concert mode";
}

} // namespace
} // namespace kiv
