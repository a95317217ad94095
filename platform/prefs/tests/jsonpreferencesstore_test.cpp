#include "core/settings/appsettings.h"
#include "platform/prefs/jsonpreferencesstore.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/filetimes.h"
#include "testsupport/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace kiv {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(JsonPreferencesStore, roundTripsValuesWithTheirTypes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/settings.json");
    {
        JsonPreferencesStore store(path);
        EXPECT_TRUE(store.setValue("int", qint64(120)));
        EXPECT_TRUE(store.setValue("double", 120.0));
        EXPECT_TRUE(store.setValue("bool", false));
        EXPECT_TRUE(store.setValue("text", QString("Привет")));
        EXPECT_TRUE(store.setValue("list", QStringList{"a", "б"}));
        EXPECT_TRUE(store.setValue("gone", true));
        EXPECT_TRUE(store.remove("gone"));
    }
    JsonPreferencesStore store(path);
    EXPECT_EQ(store.keys(), QStringList({"int", "double", "bool", "text", "list"}));
    EXPECT_EQ(store.value("int"), PrefValue(qint64(120)));
    EXPECT_EQ(store.value("double"), PrefValue(120.0));
    EXPECT_EQ(store.value("bool"), PrefValue(false));
    EXPECT_EQ(store.value("text"), PrefValue(QString("Привет")));
    EXPECT_EQ(store.value("list"), PrefValue(QStringList{"a", "б"}));
    EXPECT_FALSE(store.value("gone"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\"double\":120.0"));
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file as another program reads it (Qt's JSON reader, not the store's), its keys sorted.
std::string readByAnotherProgram(const QString& path) {
    const QJsonDocument json = QJsonDocument::fromJson(readFile(path));
    return json.isObject() ? json.toJson(QJsonDocument::Compact).toStdString() : "<not an object>";
}

// A settings file cut off in the middle of a write: what the user sang is in it, but it no longer
// parses.
const QByteArray kTruncated =
    R"({"migratedSongIdsV2":true,"replayLimit":500,"hist:Песня":"[{\"o\":80,\"r\":75,\"t\":17)";

TEST(JsonPreferencesStore, movesAnUnreadableFileAsideBeforeTheFirstWriteAndStartsWithDefaults) {
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"truncated in a history", kTruncated},
        {"binary garbage", QByteArray("\x00\xff garbage", 10)},
        {"a JSON array", "[1,2]"},
        {"empty", ""},
        // Nested far too deep for any settings file: refused as it is read, never walked.
        {"nested 100 000 deep", "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, c.bytes);
        JsonPreferencesStore store(path);
        EXPECT_TRUE(store.keys().isEmpty()) << c.what;
        EXPECT_EQ(readFile(path), c.bytes) << c.what << ": reading alone moves nothing";

        AppSettings settings;
        ::testing::internal::CaptureStderr();
        settings.load(store); // writes the migration flag
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings.replayLimit(), 200) << c.what;
        EXPECT_TRUE(settings.history("Песня").isEmpty()) << c.what;
        EXPECT_EQ(readFile(path + ".damaged-1"), c.bytes) << c.what;
        EXPECT_NE(err.find((path + ".damaged-1").toStdString()), std::string::npos) << c.what << ": " << err;
        // The place of the old file now holds a readable one.
        EXPECT_EQ(JsonPreferencesStore(path).value("migratedSongIdsV2"), PrefValue(true)) << c.what;
    }
}

// A later damage (a cut-off write of nothing but defaults, say) must not take the place of the
// copy that still holds the user's own values; the three newest copies stay.
TEST(JsonPreferencesStore, neverReplacesAnEarlierDamagedCopyAndKeepsTheThreeNewest) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    const QByteArray damages[] = {kTruncated, "", "[1,2,3]", "{\"migratedSongIdsV2\":tr"};
    for (const QByteArray& damage : damages) {
        writeFile(path, damage);
        JsonPreferencesStore store(path);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(store.setValue("a", true));
        EXPECT_TRUE(store.setValue("b", false));
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string aside = (path + ".damaged-").toStdString();
        EXPECT_NE(err.find(aside), std::string::npos) << err;
        EXPECT_EQ(err.find(aside), err.rfind(aside)) << "said once: " << err;
        EXPECT_EQ(JsonPreferencesStore(path).keys(), QStringList({"a", "b"}));
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"settings.json.*"}, QDir::Files),
              QStringList({"settings.json.damaged-2", "settings.json.damaged-3", "settings.json.damaged-4"}));
    EXPECT_EQ(readFile(path + ".damaged-2"), damages[1]);
    EXPECT_EQ(readFile(path + ".damaged-3"), damages[2]);
    EXPECT_EQ(readFile(path + ".damaged-4"), damages[3]);
}

// As on a full disk: the new file cannot be written whole, so the old one stays as it was.
TEST(JsonPreferencesStore, aWriteCutShortKeepsTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    const QByteArray old = R"({"replayLimit":500,"hist:Песня":"[]"})";
    writeFile(path, old);
    JsonPreferencesStore store(path);
    {
        testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(store.setValue("lyrics:Песня", QString(6000, u'а')));
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
    EXPECT_TRUE(store.setValue("b", true)); // with room again the next write goes through
    EXPECT_EQ(JsonPreferencesStore(path).value("replayLimit"), PrefValue(qint64(500)));
}

TEST(JsonPreferencesStore, neverMovesAHealthyFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path, R"({"hist:Песня":"[]","replayLimit":500})");
    JsonPreferencesStore store(path);
    AppSettings settings;
    ::testing::internal::CaptureStderr();
    settings.load(store);
    settings.setNoteFieldZoom(2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(settings.replayLimit(), 500);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
    JsonPreferencesStore reread(path);
    EXPECT_EQ(reread.value("replayLimit"), PrefValue(qint64(500)));
    EXPECT_EQ(reread.value("noteFieldZoom"), PrefValue(2.0));
}

// Root opens any file, so the cases run as an unprivileged user. A file that is writable but not
// readable failed to open: whatever kept it from opening may be gone by the next start, and it
// must never be replaced with defaults. A file the user made read-only is never replaced either.
TEST(JsonPreferencesStore, neverReplacesAFileThatFailedToOpen) {
    if (testing::rerunUnprivileged())
        return;
    const struct {
        const char* what;
        QFileDevice::Permissions permissions;
        int replayLimit; // as the settings read it
    } cases[] = {
        {"unreadable", QFileDevice::WriteOwner, 200},
        {"write-protected", QFileDevice::ReadOwner, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, R"({"replayLimit":500})");
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));

        JsonPreferencesStore store(path);
        AppSettings settings;
        settings.load(store);
        EXPECT_EQ(settings.replayLimit(), c.replayLimit);
        EXPECT_FALSE(store.setValue("a", true));
        EXPECT_EQ(store.value("a"), PrefValue(true)); // memory still serves this run
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(readFile(path), R"({"replayLimit":500})");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
        // Once it can be read and written again, the next write puts the changes into what it
        // holds, the migration's flag among them.
        EXPECT_TRUE(store.setValue("b", false));
        EXPECT_EQ(readFile(path), R"({"replayLimit":500,"migratedSongIdsV2":true,"a":true,"b":false})");
    }
}

// Two editors running at once, each with its own store on one file: what one writes, the other's
// next write keeps, and a third reads both. Of two changes of one key the later wins, and a
// removal goes through as any change.
TEST(JsonPreferencesStore, twoStoresOnOneFileKeepEachOthersChanges) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path, R"({"migratedSongIdsV2":true,"lyrics:a":"ля"})");
    JsonPreferencesStore a(path);
    JsonPreferencesStore b(path);
    EXPECT_TRUE(a.setValue("forceIgnoreOctave", true));
    EXPECT_TRUE(b.setValue("noteFieldZoom", 2.0));
    EXPECT_EQ(b.value("forceIgnoreOctave"), PrefValue(true)); // b's write read a's
    EXPECT_TRUE(a.setValue("noteFieldZoom", 3.0));
    EXPECT_TRUE(b.remove("lyrics:a"));
    // A change a wrote long ago is written once: its next write must not undo b's later one.
    EXPECT_TRUE(b.setValue("forceIgnoreOctave", false));
    EXPECT_TRUE(a.setValue("micMode", QString("auto")));

    const JsonPreferencesStore third(path);
    EXPECT_EQ(third.keys(),
              QStringList({"migratedSongIdsV2", "forceIgnoreOctave", "noteFieldZoom", "micMode"}));
    EXPECT_EQ(third.value("forceIgnoreOctave"), PrefValue(false));
    EXPECT_EQ(third.value("noteFieldZoom"), PrefValue(3.0));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
}

// Two processes that write at the same moment, each its own keys, lose none of them: the lock
// makes each write read what the other wrote.
TEST(JsonPreferencesStore, twoProcessesWritingAtOnceLoseNoKey) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    constexpr int kKeys = 20;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            char go;
            ::close(start[1]);
            const bool started = ::read(start[0], &go, 1) == 0; // both go when the pipe closes
            JsonPreferencesStore store(path);
            // A write that waited too long for the other's lock leaves its change to the next one;
            // on a slow disk that may happen, so the last write is tried until it goes through.
            for (int i = 0; i < kKeys; ++i)
                store.setValue(QStringLiteral("%1%2").arg(c ? "b" : "a").arg(i), qint64(i));
            bool written = false;
            for (int attempt = 0; attempt < 10 && !written; ++attempt)
                written = store.remove(QStringLiteral("none"));
            ::_exit(started && written ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const JsonPreferencesStore third(path);
    EXPECT_EQ(third.keys().size(), 2 * kKeys);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(third.value(QStringLiteral("a%1").arg(i)), PrefValue(qint64(i))) << i;
        EXPECT_EQ(third.value(QStringLiteral("b%1").arg(i)), PrefValue(qint64(i))) << i;
    }
}

// An editor that died while it wrote leaves its lock behind; the next write takes it at once. A
// lock that a running editor holds too long leaves the change for the next write, which writes it.
TEST(JsonPreferencesStore, aLockLeftByADeadEditorDoesNotHoldAndALiveOneOnlyDelays) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    const QString lockPath = path + ".lock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(lockPath);
        ::_exit(lock.tryLock(0) ? 0 : 1); // ends holding it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(lockPath));

    JsonPreferencesStore store(path);
    EXPECT_TRUE(store.setValue("a", true));
    EXPECT_FALSE(QFileInfo::exists(lockPath));
    {
        // Another editor, which writes while it holds the lock.
        QLockFile held(lockPath);
        ASSERT_TRUE(held.tryLock(0));
        writeFile(path, R"({"a":true,"theirs":1})");
        EXPECT_FALSE(store.setValue("b", true));
        EXPECT_EQ(readFile(path), R"({"a":true,"theirs":1})");
    }
    EXPECT_TRUE(store.setValue("c", true));
    EXPECT_EQ(readFile(path), R"({"a":true,"theirs":1,"b":true,"c":true})");
}

// An editor killed between making its lock file and writing who holds it leaves the file empty:
// nothing says whose it is, so once it is old it holds no write.
TEST(JsonPreferencesStore, anOldEmptyLockHoldsNoWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    testing::makeAgedFile(dir.path(), "settings.json.lock", 60, 0);
    JsonPreferencesStore store(path);
    EXPECT_TRUE(store.setValue("a", true));
    EXPECT_EQ(readFile(path), R"({"a":true})");
    EXPECT_FALSE(QFileInfo::exists(path + ".lock"));
}

// A settings file kept as a link into another folder stays a link: the file it names gets the
// settings, and a damaged one is kept beside that file.
TEST(JsonPreferencesStore, writesThroughALinkedFileAndKeepsTheLink) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("dotfiles") && QDir(dir.path()).mkpath("config"));
    const QString real = dir.filePath("dotfiles/settings.json");
    const QString link = dir.filePath("config/settings.json");
    ASSERT_TRUE(QFile::link("../dotfiles/settings.json", link));
    for (const QByteArray& before : {QByteArray(R"({"replayLimit":500})"), kTruncated}) {
        writeFile(real, before);
        JsonPreferencesStore store(link);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(store.setValue("noteFieldZoom", 2.0));
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QDir(dir.filePath("config")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"settings.json"});
        EXPECT_EQ(JsonPreferencesStore(real).value("noteFieldZoom"), PrefValue(2.0));
    }
    EXPECT_EQ(JsonPreferencesStore(real).value("replayLimit"), std::nullopt);
    EXPECT_EQ(readFile(real + ".damaged-1"), kTruncated);
}

// Another program that damages, empties or deletes the settings file while the editor runs (a
// text editor saving in place, a sync tool's cut-off copy): the next write puts back everything
// this store read and wrote, with its change; a damaged file is kept aside as at a start.
TEST(JsonPreferencesStore, aFileDamagedOrDeletedBetweenTwoWritesKeepsEveryValueWritten) {
    const struct {
        const char* what;
        std::optional<QByteArray> damage; // none: the file deleted
    } cases[] = {
        {"cut off", QByteArray(R"({"a": 1, "b": )")},
        {"emptied", QByteArray("")},
        {"a JSON array", QByteArray("[1,2]")},
        {"deleted", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, R"({"user":"мой"})");
        JsonPreferencesStore store(path);
        EXPECT_TRUE(store.setValue("a", qint64(1)));
        EXPECT_TRUE(store.setValue("b", qint64(2)));
        if (c.damage)
            writeFile(path, *c.damage);
        else
            ASSERT_TRUE(QFile::remove(path));

        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(store.setValue("c", qint64(3)));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readByAnotherProgram(path), R"({"a":1,"b":2,"c":3,"user":"мой"})");
        if (c.damage) {
            EXPECT_EQ(readFile(path + ".damaged-1"), *c.damage);
            EXPECT_NE(err.find((path + ".damaged-1").toStdString()), std::string::npos) << err;
        } else {
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
        }
        // The next write reads the file it wrote, as always.
        EXPECT_TRUE(store.remove("a"));
        EXPECT_EQ(readByAnotherProgram(path), R"({"b":2,"c":3,"user":"мой"})");
    }
}

// A settings file kept as a link that names a file not made yet (a dotfiles setup linked before
// its target exists): a first start, and the first write makes the file through the link. A link
// into a folder that is not there fails with the writer's own reason, kept for the program's end.
TEST(JsonPreferencesStore, aLinkToAFileNotThereYetIsAFirstStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("dotfiles") && QDir(dir.path()).mkpath("config"));
    const QString link = dir.filePath("config/settings.json");
    ASSERT_TRUE(QFile::link("../dotfiles/settings.json", link));
    {
        JsonPreferencesStore store(link);
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_TRUE(store.setValue("a", true));
        EXPECT_TRUE(store.setValue("b", qint64(2)));
        EXPECT_EQ(store.flush(), std::nullopt);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readByAnotherProgram(dir.filePath("dotfiles/settings.json")), R"({"a":true,"b":2})");
    EXPECT_EQ(QDir(dir.filePath("config")).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"settings.json"});

    const QString intoNowhere = dir.filePath("config/other.json");
    ASSERT_TRUE(QFile::link("../gone/settings.json", intoNowhere));
    JsonPreferencesStore store(intoNowhere);
    EXPECT_FALSE(store.setValue("a", true));
    EXPECT_EQ(store.flush(),
              QStringLiteral("не удалось записать файл «%1»: папка не найдена").arg(intoNowhere));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
}

// A settings link of relative text inside a linked folder: the store reads and writes the file the
// system finds, and a damaged one is kept aside beside that file.
TEST(JsonPreferencesStore, followsARelativeLinkInALinkedFolderAsTheSystemDoes) {
    QTemporaryDir dir;
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath("home/.config/shared") && root.mkpath("real/conf") && root.mkpath("real/shared"));
    ASSERT_TRUE(QFile::link("../../real/conf", dir.filePath("home/.config/kiv")));
    ASSERT_TRUE(QFile::link("../shared/settings.json", dir.filePath("real/conf/settings.json")));
    const QString real = dir.filePath("real/shared/settings.json");
    const QString byTheLetters = dir.filePath("home/.config/shared/settings.json");
    const QString path = dir.filePath("home/.config/kiv/settings.json");
    for (const QByteArray& before : {QByteArray(R"({"old":1})"), kTruncated}) {
        SCOPED_TRACE(before.toStdString());
        writeFile(real, before);
        JsonPreferencesStore store(path);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(store.setValue("probeKey", QString("probe value")));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readByAnotherProgram(real), before == kTruncated ? R"({"probeKey":"probe value"})"
                                                                   : R"({"old":1,"probeKey":"probe value"})");
        EXPECT_FALSE(QFileInfo::exists(byTheLetters));
    }
    EXPECT_EQ(readFile(real + ".damaged-1"), kTruncated);
}

// A change that met another editor's lock or a full disk waits for the next write; flush() is that
// write at the program's end, and says why when it fails too.
TEST(JsonPreferencesStore, flushWritesWhatEarlierWritesLeftOrSaysWhyNot) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    JsonPreferencesStore store(path);
    EXPECT_EQ(store.flush(), std::nullopt); // nothing to write: the file is not made
    EXPECT_FALSE(QFileInfo::exists(path));
    {
        QLockFile held(path + ".lock"); // another editor, writing
        ASSERT_TRUE(held.tryLock(0));
        EXPECT_FALSE(store.setValue("a", true));
        EXPECT_EQ(
            store.flush(),
            QStringLiteral("не удалось записать файл «%1»: его занял другой запущенный редактор").arg(path));
    }
    EXPECT_EQ(store.flush(), std::nullopt);
    EXPECT_EQ(readByAnotherProgram(path), R"({"a":true})");
    {
        testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(store.setValue("lyrics:Песня", QString(6000, u'а')));
        const auto failure = store.flush();
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->startsWith(QStringLiteral("не удалось записать файл «%1»: ").arg(path)))
            << failure->toStdString();
    }
    EXPECT_EQ(store.flush(), std::nullopt);
    EXPECT_EQ(JsonPreferencesStore(path).value("lyrics:Песня"), PrefValue(QString(6000, u'а')));
}

// Root writes anywhere, so this runs as an unprivileged user: in a folder the user may not write,
// every write fails, and so does the last one, saying why.
TEST(JsonPreferencesStore, flushInAReadOnlyFolderSaysWhy) {
    if (testing::rerunUnprivileged())
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath("conf/settings.json");
    ASSERT_TRUE(QDir(dir.path()).mkpath("conf"));
    writeFile(path, R"({"replayLimit":500})");
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("conf"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    JsonPreferencesStore store(path);
    EXPECT_FALSE(store.setValue("a", true));
    EXPECT_EQ(store.flush(), QStringLiteral("не удалось записать файл «%1»: нет прав на запись").arg(path));
    QFile::setPermissions(dir.filePath("conf"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(readFile(path), R"({"replayLimit":500})");
    EXPECT_EQ(store.flush(), std::nullopt);
    EXPECT_EQ(readFile(path), R"({"replayLimit":500,"a":true})");
}

// A copy's number one above the newest would not fit beside a file whose number is the largest
// there is: such a name was never ours, so it is left alone and the copies count from 1.
TEST(JsonPreferencesStore, aDamagedCopyIsNumberedSoundlyBesideAnyOtherName) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    const QString foreign[] = {path + ".damaged-9223372036854775807", path + ".damaged-99999999999999999999",
                               path + ".damaged-1000000000"};
    for (const QString& name : foreign)
        writeFile(name, "someone's");
    writeFile(path, kTruncated);
    JsonPreferencesStore store(path);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(store.setValue("a", true));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(path + ".damaged-1"), kTruncated);
    for (const QString& name : foreign)
        EXPECT_EQ(readFile(name), "someone's") << name.toStdString();
    EXPECT_EQ(JsonPreferencesStore(path).value("a"), PrefValue(true));
}

// Beside a copy numbered at the bound (made by hand) no number is above it: each later damage
// takes the lowest free number, and every write still goes through.
TEST(JsonPreferencesStore, aCopyNumberedAtTheBoundLeavesTheLowestFreeNumbers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path + ".damaged-999999999", "by hand");
    const QByteArray damages[] = {kTruncated, "[1]", ""};
    for (const QByteArray& damage : damages) {
        writeFile(path, damage);
        JsonPreferencesStore store(path);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(store.setValue("a", true));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readByAnotherProgram(path), R"({"a":true})");
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"settings.json.*"}, QDir::Files),
              QStringList(
                  {"settings.json.damaged-2", "settings.json.damaged-3", "settings.json.damaged-999999999"}));
    EXPECT_EQ(readFile(path + ".damaged-2"), damages[1]);
    EXPECT_EQ(readFile(path + ".damaged-3"), damages[2]);
}

TEST(JsonPreferencesStore, skipsValuesOfTypesItDoesNotKnow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path, R"({"obj":{"a":1},"mixed":["a",1],"null":null,"ok":1.5})");
    JsonPreferencesStore store(path);
    EXPECT_FALSE(store.value("obj"));
    EXPECT_FALSE(store.value("mixed"));
    EXPECT_FALSE(store.value("null"));
    EXPECT_EQ(store.value("ok"), PrefValue(1.5));
}

TEST(JsonPreferencesStore, readsAnIntegerBeyondTheInt64RangeAsTheNearestOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path, R"({"big":18446744073709551615,"low":-9223372036854775808})");
    JsonPreferencesStore store(path);
    EXPECT_EQ(store.value("big"), PrefValue(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(store.value("low"), PrefValue(std::numeric_limits<qint64>::min()));
}

TEST(JsonPreferencesStore, answersFalseWhenTheFileCannotBeWritten) {
    QTemporaryDir dir;
    writeFile(dir.filePath("blocker"), "x");
    JsonPreferencesStore store(dir.filePath("blocker/settings.json"));
    EXPECT_FALSE(store.setValue("a", true));
    EXPECT_EQ(store.value("a"), PrefValue(true));
}

} // namespace
} // namespace kiv
