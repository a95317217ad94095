#include "core/settings/appsettings.h"
#include "platform/prefs/jsonpreferencesstore.h"
#include "testsupport/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <limits>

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

TEST(JsonPreferencesStore, neverReplacesAFileThatFailedToOpen) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFile(path, R"({"replayLimit":500})");
    // Writable but not readable: whatever kept it from opening may be gone by the next start.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    if (QFile f(path); f.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the file opens anyway (run as root)";

    JsonPreferencesStore store(path);
    AppSettings settings;
    settings.load(store);
    EXPECT_EQ(settings.replayLimit(), 200);
    EXPECT_FALSE(store.setValue("a", true));
    EXPECT_EQ(store.value("a"), PrefValue(true)); // memory still serves this run
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readFile(path), R"({"replayLimit":500})");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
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
