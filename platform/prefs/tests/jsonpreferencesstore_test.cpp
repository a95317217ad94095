#include "platform/prefs/jsonpreferencesstore.h"

#include "core/settings/appsettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

TEST(JsonPreferencesStore, startsEmptyOnAFileThatIsNotAJsonObject) {
    for (const QByteArray& garbage : {QByteArray("\x00\xff garbage", 10), QByteArray("[1,2]"), QByteArray("{\"a\":")}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, garbage);
        JsonPreferencesStore store(path);
        EXPECT_TRUE(store.keys().isEmpty());
        AppSettings settings;
        settings.load(store);
        EXPECT_EQ(settings.replayLimit(), 200);
        // The next write replaces the garbage with a readable file.
        EXPECT_EQ(JsonPreferencesStore(path).value("migratedSongIdsV2"), PrefValue(true));
    }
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

TEST(JsonPreferencesStore, answersFalseWhenTheFileCannotBeWritten) {
    QTemporaryDir dir;
    writeFile(dir.filePath("blocker"), "x");
    JsonPreferencesStore store(dir.filePath("blocker/settings.json"));
    EXPECT_FALSE(store.setValue("a", true));
    EXPECT_EQ(store.value("a"), PrefValue(true));
}

} // namespace
} // namespace kiv
