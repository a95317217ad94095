/*
 * Tests the sweep of stale temporary files. Files are made with a chosen age in fake known
 * folders, TempSweep::sweep runs against a given now, and each file's survival is checked. The
 * cases cover which names count in the temporary folder and in the backing cache, and the
 * ten-minute age edge. They also check that folders and symbolic links stay, that nothing outside
 * the two swept folders is touched, and that missing folders give a total of zero.
 */
#include "core/app/tempsweep.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filetimes.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFileInfo>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::makeAgedFile;

TEST(TempSweep, deletesStaleFilesOfOurPrefixesOnly) {
    testing::FakeKnownFolders folders;
    const QString temp = folders.temporary();
    // Ages are in seconds, and ten minutes (600) or more is stale in the cases below. So 9 minutes
    // keeps voice_1.wav while 11 minutes deletes desk_export_1_out.m4a. The name must match too,
    // so a stale guide_123.mp3 or my_guide_1.wav stays.
    const struct {
        const char* name;
        qint64 ageSec;
        bool deleted;
    } cases[] = {
        {"desk_export_123.cancel", 20 * 60, true},
        {"desk_export_1_out.m4a", 11 * 60, true},
        {"kiv_unpack_7.zip", 10 * 60, true}, // exactly 10 minutes is stale
        {"desk_guide_5.wav", 30 * 60, true},
        {"desk_octave_5.wav", 30 * 60, true},
        {"guide_5.wav", 30 * 60, true},
        {"backing_5.wav", 30 * 60, true},
        {"voice_1.wav", 9 * 60, false},
        {"desk_export_1.cancel", 5 * 60, false},
        {"guide_123.mp3", 20 * 60, false},
        {"my_guide_1.wav", 20 * 60, false},
        {"notes.txt", 60 * 60, false},
    };
    // Every file gets the same last argument, 100, and the freed total checked below is 100 for
    // each deleted case: seven here, so 700.
    for (const auto& c : cases)
        makeAgedFile(temp, c.name, c.ageSec, 100);
    QDir(temp).mkdir("desk_export_x"); // folders are never deleted

    const qint64 freed = TempSweep::sweep(temp, folders.cache(), QDateTime::currentDateTime());
    int deleted = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(!QFileInfo::exists(QDir(temp).filePath(c.name)), c.deleted) << c.name;
        deleted += c.deleted;
    }
    EXPECT_EQ(freed, deleted * 100);
    EXPECT_TRUE(QFileInfo(QDir(temp).filePath("desk_export_x")).isDir());
}

TEST(TempSweep, leavesLinksAndTheirTargetsAlone) {
    testing::FakeKnownFolders folders;
    // The target lies outside the swept folders, and the link to it carries a swept name. The
    // sweep's now is an hour ahead, so the link itself is an hour old and would count as stale by
    // age, yet neither link nor target goes.
    const QString target = makeAgedFile(folders.root(), "precious.wav", 3600);
    ASSERT_TRUE(QFile::link(target, QDir(folders.temporary()).filePath("voice_9.wav")));
    TempSweep::sweep(folders.temporary(), folders.cache(), QDateTime::currentDateTime().addSecs(3600));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(QDir(folders.temporary()).filePath("voice_9.wav")).isSymLink());
}

TEST(TempSweep, deletesOnlyUnfinishedDecodesInTheBackingCache) {
    testing::FakeKnownFolders folders;
    const QString cache = QDir(folders.cache()).filePath("backing_cache");
    QDir().mkpath(cache);
    // Only unfinished decodes (.part.wav) older than ten minutes go. At 11 minutes one is deleted,
    // at one minute one stays, and a finished .wav stays even at 90 minutes.
    makeAgedFile(cache, "abc.part.wav", 11 * 60);
    makeAgedFile(cache, "abc.wav", 90 * 60);
    makeAgedFile(cache, "new.part.wav", 60);
    TempSweep::sweep(folders.temporary(), folders.cache(), QDateTime::currentDateTime());
    EXPECT_FALSE(QFileInfo::exists(QDir(cache).filePath("abc.part.wav")));
    EXPECT_TRUE(QFileInfo::exists(QDir(cache).filePath("abc.wav")));
    EXPECT_TRUE(QFileInfo::exists(QDir(cache).filePath("new.part.wav")));
}

// The sweep deletes only where its rules hold: each rule in its own folder, and no deeper. Stale
// files of every swept name stay in a folder below the temporary folder, in a folder below the
// backing cache, in the cache folder itself, and (the temporary folder's names) in the backing
// cache; the same names where their rules hold go, so the sweep did run.
TEST(TempSweep, keepsToItsOwnFolders) {
    testing::FakeKnownFolders folders;
    const QString temp = folders.temporary();
    const QString cache = folders.cache();
    const QString backing = QDir(cache).filePath("backing_cache");
    const QStringList tempNames = {"desk_export_1.cancel", "kiv_unpack_1.zip", "desk_guide_1.wav",
                                   "desk_octave_1.wav",    "guide_1.wav",      "voice_1.wav",
                                   "backing_1.wav"};
    const QString partial = "abc.part.wav";
    const struct {
        const char* where;
        QString folder;
        QStringList names;
        bool deleted;
    } cases[] = {
        {"the temporary folder", temp, tempNames, true},
        {"the backing cache", backing, {partial}, true},
        {"a folder below the temporary folder", temp + "/sub", tempNames + QStringList{partial}, false},
        {"a folder below the backing cache", backing + "/sub", tempNames + QStringList{partial}, false},
        {"the cache folder itself", cache, tempNames + QStringList{partial}, false},
        {"the backing cache, the temporary folder's names", backing, tempNames, false},
        {"the temporary folder, the backing cache's name", temp, {partial}, false},
    };
    // Every file is an hour old, well past the ten-minute mark, so age never explains a file that
    // stays; mkpath also makes the nested sub folders. Two cases share the temporary folder and
    // two share the backing cache, each with its own names.
    for (const auto& c : cases) {
        QDir().mkpath(c.folder);
        for (const QString& name : c.names)
            makeAgedFile(c.folder, name, 3600);
    }
    TempSweep::sweep(temp, cache, QDateTime::currentDateTime());
    for (const auto& c : cases)
        for (const QString& name : c.names)
            EXPECT_EQ(!QFileInfo::exists(QDir(c.folder).filePath(name)), c.deleted)
                << c.where << ": " << name.toStdString();
}

TEST(TempSweep, endsNormallyWithoutItsFolders) {
    testing::FakeKnownFolders folders;
    // Folders that do not exist give a freed total of zero rather than a failure. run then sweeps
    // the fake folders itself, and its task answers the 7 of the one stale file.
    EXPECT_EQ(
        TempSweep::sweep(folders.root() + "/none", folders.root() + "/none", QDateTime::currentDateTime()),
        0);
    makeAgedFile(folders.temporary(), "guide_1.wav", 3600, 7);
    EXPECT_EQ(testing::waitFor(TempSweep::run(folders)), 7);
}

} // namespace
} // namespace kiv
