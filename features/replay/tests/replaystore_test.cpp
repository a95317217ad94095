/*
 * Exercises ReplayStore on a fake documents folder with a replay limit of 10. Each test lays out
 * files in the "replays" folder, runs the store's tasks to the end with waitFor, and then compares
 * the folder's sorted names and the files' contents. The tests cover the safe stem, dropping
 * orphan voices, the count limit ordered by the stamp in the name, the 400 MiB limit, files and
 * folders that are symbolic links, a voice copy that fails, and the JSON corrections of offset and
 * latency.
 */
#include "core/settings/appsettings.h"
#include "features/replay/replaystore.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/memorystore.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kiv {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

class ReplayStoreTest : public ::testing::Test {
protected:
    ReplayStoreTest() {
        // Set before load, so the store reads a limit of 10 replays in every test.
        preferences.setValue(QStringLiteral("replayLimit"), qint64(10));
        settings.load(preferences);
    }

    QString folder() const { return QDir(folders.documents()).filePath(QStringLiteral("replays")); }
    QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }

    // A file of `bytes`, or of `size` zero bytes left sparse.
    static void writeFile(const QString& path, const QByteArray& bytes, qint64 size = -1) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        if (size >= 0) {
            // Grows the file to `size`, so the 200 MiB voices of the byte-limit test need no real
            // writing.
            ASSERT_TRUE(file.resize(size));
        }
    }

    // A stored replay put there before the store runs.
    void put(const QString& stem, qint64 wavSize = 4) {
        QDir().mkpath(folder());
        // A JSON of 2 bytes and a WAV of 4 by default; both sizes count toward the store's byte
        // limit.
        writeFile(inFolder(stem + QStringLiteral(".json")), "{}");
        writeFile(inFolder(stem + QStringLiteral(".wav")), {}, wavSize);
    }

    QString voice(const QByteArray& bytes, qint64 size = -1) {
        // Every voice goes to the same temporary path, so each call replaces the previous take
        // there; the store copies it, so a stored WAV keeps its own bytes.
        const QString path = QDir(folders.temporary()).filePath(QStringLiteral("voice_1.wav"));
        writeFile(path, bytes, size);
        return path;
    }

    static Replay replayOf(const QString& songId, std::int64_t timeMs) {
        Replay replay;
        replay.songId = songId;
        replay.timeMs = timeMs;
        // Latencies and one sample fill the object, so comparing the stored JSON with toMeta
        // checks more than empty fields.
        replay.voiceLatencySec = 0.1;
        replay.autoLatencySec = 0.1;
        replay.samples = {{1.0, 60.5, 0.1}};
        return replay;
    }

    QStringList names() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    Json readJson(const QString& name) const {
        QFile file(inFolder(name));
        // A missing or unparsable file reads as null, which equals no replay's object.
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return parseJson(file.readAll()).value_or(nullptr);
    }

    testing::FakeKnownFolders folders;
    testing::MemoryPreferencesStore preferences;
    AppSettings settings;
    ReplayStore store{folders, settings};
};

TEST_F(ReplayStoreTest, savesTheVoiceAndTheJsonUnderTheSongsSafeStemAndDropsOrphanVoices) {
    // kept__7 has both files and stays; orphan__5.wav has the store's stem form but no JSON, so
    // the save deletes it.
    put(QStringLiteral("kept__7"));
    writeFile(inFolder(QStringLiteral("orphan__5.wav")), "RIFF");
    const Replay replay = replayOf(QStringLiteral("song 12/a"), 1700000000000);
    testing::waitFor(store.save(replay, voice("RIFF take")));

    // The space and the slash of "song 12/a" each become '_', giving the stem
    // song_12_a__1700000000000.
    EXPECT_EQ(names(), (QStringList{"kept__7.json", "kept__7.wav", "song_12_a__1700000000000.json",
                                    "song_12_a__1700000000000.wav"}));
    QFile wav(inFolder(QStringLiteral("song_12_a__1700000000000.wav")));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(wav.readAll(), "RIFF take");
    EXPECT_EQ(readJson(QStringLiteral("song_12_a__1700000000000.json")), replay.toMeta());

    // Saved again under the same stem, the replay is replaced; without its voice nothing is saved.
    testing::waitFor(store.save(replay, voice("RIFF again")));
    wav.close();
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(wav.readAll(), "RIFF again");
    // The voice is copied before the JSON is written, so with no voice file neither file of
    // other__9 appears and the count stays 4.
    testing::waitFor(
        store.save(replayOf(QStringLiteral("other"), 9), inFolder(QStringLiteral("missing.wav"))));
    EXPECT_EQ(names().size(), 4);
}

TEST_F(ReplayStoreTest, keepsTheNewestReplaysUpToTheLimitOrderedByTheirStamp) {
    // Twelve replays whose names sort otherwise than their times (a safe id may hold "__" itself).
    const QStringList stems = {"a__900", "b__300", "zeta__100", "y__200", "c__2x__800", "d__700",
                               "e__650", "f__600", "g__500",    "h__400", "i__350",     "j__375"};
    for (const QString& stem : stems)
        put(stem);
    // Thirteen replays against a limit of 10: the three smallest stamps, 100, 200 and 300, go,
    // though a__900 sorts first by name.
    testing::waitFor(store.save(replayOf(QStringLiteral("new"), 1000), voice("RIFF")));

    const QStringList left = names();
    EXPECT_EQ(left.size(), 20);
    for (const char* gone : {"zeta__100.json", "zeta__100.wav", "y__200.json", "y__200.wav", "b__300.json"})
        EXPECT_FALSE(left.contains(QLatin1String(gone))) << gone;
    // c__2x__800 counts as stamp 800, the digits after its last "__", and i__350 is now the oldest
    // replay kept.
    for (const char* kept : {"i__350.json", "i__350.wav", "new__1000.json", "c__2x__800.json"})
        EXPECT_TRUE(left.contains(QLatin1String(kept))) << kept;
}

TEST_F(ReplayStoreTest, leavesTheUsersOwnFilesAndAFolderThatIsALinkUntouched) {
    // The user's files, and one of the store's form, in a folder of the user's.
    const QString elsewhere = QDir(folders.root()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    // old__1 and lone__2.wav have the store's stem form, so later only the link check keeps them
    // from being changed or deleted.
    const QStringList own = {"my song.wav", "notes.json", "old__1.json", "old__1.wav", "lone__2.wav"};
    for (const QString& name : own)
        writeFile(QDir(elsewhere).filePath(name), name.endsWith(".json") ? QByteArray("{}") : name.toUtf8());
    QDir().mkpath(folder());
    // None of these is the store's: a space, no "__", a non-digit stamp, and an upper-case .JSON
    // that the case-sensitive suffix check matches neither as JSON nor as WAV.
    for (const char* name : {"my song.wav", "notes.json", "s__x.wav", "s__5.JSON"})
        writeFile(inFolder(QLatin1String(name)), "{}");
    // Ten replays at the limit; the save of s__500 makes eleven, so r__100 goes.
    for (int i = 0; i < 10; ++i)
        put(QStringLiteral("r__%1").arg(100 + i));
    const auto contents = [](const QString& dir) {
        QStringList out;
        for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile in(file.filePath());
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            out << file.fileName() + QLatin1Char('=') + QString::fromUtf8(in.readAll());
        }
        return out;
    };
    const QStringList before = contents(elsewhere);

    // In the store's own folder, at its limit: only its oldest replay goes.
    testing::waitFor(store.save(replayOf(QStringLiteral("s"), 500), voice("RIFF")));
    QStringList expected = {"my song.wav", "notes.json",  "s__5.JSON",
                            "s__x.wav",    "s__500.json", "s__500.wav"};
    for (int i = 1; i < 10; ++i)
        expected << QStringLiteral("r__%1.json").arg(100 + i) << QStringLiteral("r__%1.wav").arg(100 + i);
    expected.sort();
    EXPECT_EQ(names(), expected);

    // A "replays" that is a link to that other folder: nothing there is written or deleted.
    QDir(folder()).removeRecursively();
    // The folder is now a link: the store skips the save, and both corrections, whose old__1.json
    // lies in the linked folder, do nothing.
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    testing::waitFor(store.save(replayOf(QStringLiteral("s"), 6), voice("RIFF")));
    testing::waitFor(store.setNoteOffset(QStringLiteral("old"), 1, 1.0));
    testing::waitFor(store.setVoiceLatency(QStringLiteral("old"), 1, 0.2));
    // Names and bytes of every file there are as before, the orphan lone__2.wav included.
    EXPECT_EQ(contents(elsewhere), before);
    EXPECT_TRUE(QFileInfo(folder()).isSymLink());
}

TEST_F(ReplayStoreTest, aStoredNameThatIsALinkIsReplacedAndItsTargetLeftAlone) {
    const QString notes = QDir(folders.root()).filePath(QStringLiteral("notes.json"));
    writeFile(notes, R"({"mine":1})");
    QDir().mkpath(folder());
    ASSERT_TRUE(QFile::link(notes, inFolder(QStringLiteral("s__5.json"))));
    ASSERT_TRUE(QFile::link(notes, inFolder(QStringLiteral("t__6.json"))));

    testing::waitFor(store.save(replayOf(QStringLiteral("s"), 5), voice("RIFF")));
    testing::waitFor(store.setNoteOffset(QStringLiteral("t"), 6, 1.0));
    QFile target(notes);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    // The target keeps its bytes: the save and the correction each replace the link with a file of
    // its own.
    EXPECT_EQ(target.readAll(), R"({"mine":1})");
    EXPECT_FALSE(QFileInfo(inFolder(QStringLiteral("s__5.json"))).isSymLink());
    EXPECT_EQ(readJson(QStringLiteral("s__5.json")), replayOf(QStringLiteral("s"), 5).toMeta());
    EXPECT_FALSE(QFileInfo(inFolder(QStringLiteral("t__6.json"))).isSymLink());
    // The correction read its object through the link, then wrote the changed object in place of
    // the link.
    EXPECT_EQ(dumpJson(readJson(QStringLiteral("t__6.json"))).toStdString(),
              R"({"mine":1,"off":1.0,"offSrc":true})");
}

TEST_F(ReplayStoreTest, aSaveAgainWhoseVoiceDoesNotFitKeepsTheEarlierReplay) {
    const Replay replay = replayOf(QStringLiteral("s"), 5);
    testing::waitFor(store.save(replay, voice("RIFF old")));
    const QString larger = voice(QByteArray(8192, 'n'));
    {
        // Inside this scope the 8192-byte voice does not fit, so the second save fails at its
        // copy.
        const testing::FileSizeLimit limit(4096);
        testing::waitFor(store.save(replay, larger));
    }
    EXPECT_EQ(names(), (QStringList{"s__5.json", "s__5.wav"})) << "no part of the copy is left";
    QFile wav(inFolder(QStringLiteral("s__5.wav")));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // The earlier voice and JSON stay; the JSON is not rewritten once the copy failed.
    EXPECT_EQ(wav.readAll(), "RIFF old");
    EXPECT_EQ(readJson(QStringLiteral("s__5.json")), replay.toMeta());
}

TEST_F(ReplayStoreTest, keepsTheNewestReplaysWithinFourHundredMebibytes) {
    // Three replays of exactly 200 MiB, JSON and WAV together: deleting the oldest leaves 400 MiB,
    // which is within the limit.
    put(QStringLiteral("old__1"), 200 * kMiB - 2);
    put(QStringLiteral("mid__2"), 200 * kMiB - 2);
    const Replay replay = replayOf(QStringLiteral("new"), 3);
    const qint64 jsonSize = dumpJson(replay.toMeta()).size();
    // The voice is sized so that the new JSON and WAV together make 200 MiB: 600 MiB in all, with
    // only 3 replays of the 10 allowed, so only the byte limit acts.
    testing::waitFor(store.save(replay, voice({}, 200 * kMiB - jsonSize)));

    // Dropping old__1 leaves exactly 400 MiB, and the limit check allows a total equal to it, so
    // mid__2 stays.
    EXPECT_EQ(names(), (QStringList{"mid__2.json", "mid__2.wav", "new__3.json", "new__3.wav"}));
    EXPECT_EQ(QFileInfo(inFolder(QStringLiteral("new__3.json"))).size() +
                  QFileInfo(inFolder(QStringLiteral("new__3.wav"))).size(),
              200 * kMiB);
}

TEST_F(ReplayStoreTest, correctsTheOffsetAndTheVoiceLatencyOfAStoredReplay) {
    QDir().mkpath(folder());
    const QString name = QStringLiteral("song_1__42.json");
    writeFile(inFolder(name), R"({"id":"song 1","off":0.5,"vlat":0.25,"samples":[]})");

    testing::waitFor(store.setNoteOffset(QStringLiteral("song 1"), 42, -0.75));
    testing::waitFor(store.setVoiceLatency(QStringLiteral("song 1"), 42, 0.4));
    // Changed keys keep their place and new keys come last; "vauto" took the earlier "vlat" of
    // 0.25.
    EXPECT_EQ(dumpJson(readJson(name)).toStdString(),
              R"({"id":"song 1","off":-0.75,"vlat":0.4,"samples":[],"offSrc":true,"vauto":0.25})");
    // The latency it was recorded with stays once it is there.
    testing::waitFor(store.setVoiceLatency(QStringLiteral("song 1"), 42, 0.6));
    // "vauto" is already set, so the second latency only changes "vlat".
    EXPECT_EQ(readJson(name)["vauto"], 0.25);
    EXPECT_EQ(readJson(name)["vlat"], 0.6);

    // Without any latency, 0 is kept; a file that is not a replay, or no file, stays as it is.
    writeFile(inFolder(QStringLiteral("bare__1.json")), R"({"vauto":null})");
    testing::waitFor(store.setVoiceLatency(QStringLiteral("bare"), 1, 0.2));
    // A null "vauto" counts as missing and there is no "vlat", so it becomes 0.0; the existing key
    // keeps its first place.
    EXPECT_EQ(dumpJson(readJson(QStringLiteral("bare__1.json"))).toStdString(),
              R"({"vauto":0.0,"vlat":0.2})");
    writeFile(inFolder(QStringLiteral("broken__1.json")), "[1,");
    testing::waitFor(store.setNoteOffset(QStringLiteral("broken"), 1, 1.0));
    QFile broken(inFolder(QStringLiteral("broken__1.json")));
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    // "[1," does not parse, so the file keeps its bytes.
    EXPECT_EQ(broken.readAll(), "[1,");
    // Nested far beyond any replay, as a damaged or hostile file is: refused like any damage.
    QByteArray deep;
    // 100,000 nested objects closed by 100,000 braces: well-formed, yet the file must stay byte
    // for byte.
    for (int i = 0; i < 100'000; ++i)
        deep += R"({"a":)";
    deep += "{}" + QByteArray(100'000, '}');
    writeFile(inFolder(QStringLiteral("deep__1.json")), deep);
    testing::waitFor(store.setNoteOffset(QStringLiteral("deep"), 1, 1.0));
    QFile deepFile(inFolder(QStringLiteral("deep__1.json")));
    ASSERT_TRUE(deepFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(deepFile.readAll() == deep);
    // No absent__1.json exists, so the correction creates none.
    testing::waitFor(store.setNoteOffset(QStringLiteral("absent"), 1, 1.0));
    EXPECT_EQ(names(), (QStringList{"bare__1.json", "broken__1.json", "deep__1.json", "song_1__42.json"}));
}

} // namespace
} // namespace kiv
