/*
 * Tests the helpers that place an exported file. deskFreeName picks a numbered free name,
 * deskNormPath normalises Windows-style paths, deskSameFile compares two paths and deskDecodeError
 * words a decode failure. PlaceFileTest drives deskPlaceFile on a manual clock and checks what
 * ends up in the target folder: a replaced target, a name beside an occupied one, a copy through a
 * part file from another file system, a full disk, permission limits and a missing folder.
 */
#include "core/audio/mediaservice.h"
#include "features/deskeditor/jobs/deskplacing.h"
#include "features/deskeditor/jobs/deskprogressjob.h"
#include "jobtesting.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/filetimes.h"
#include "testsupport/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace kiv {
namespace {

// ASSERT_TRUE in a void helper returns only from the helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file compares unequal to any
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DeskFreeName, takesTheFirstFreeNumberBeforeTheExtension) {
    QTemporaryDir dir;
    const QString song = dir.filePath("song.m4a");
    // A free name is returned unchanged; the numbers start at 2 and take the first one free.
    EXPECT_EQ(deskFreeName(song), song);
    writeFile(song, "1");
    EXPECT_EQ(deskFreeName(song), dir.filePath("song (2).m4a"));
    writeFile(dir.filePath("song (2).m4a"), "2");
    EXPECT_EQ(deskFreeName(song), dir.filePath("song (3).m4a"));

    writeFile(dir.filePath("song.m4a.part"), "p");
    // Only the last suffix counts as the extension, so "song.m4a.part" becomes "song.m4a
    // (2).part".
    EXPECT_EQ(deskFreeName(dir.filePath("song.m4a.part")), dir.filePath("song.m4a (2).part"));

    // A dot in a folder's name is no extension of the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("dir.x"));
    writeFile(dir.filePath("dir.x/name"), "n");
    EXPECT_EQ(deskFreeName(dir.filePath("dir.x/name")), dir.filePath("dir.x/name (2)"));

    // A folder and a dangling link take a name too.
    ASSERT_TRUE(QDir(dir.path()).mkdir("held.kiv"));
    // Any existing entry takes the name, even a folder or a link to nothing.
    EXPECT_EQ(deskFreeName(dir.filePath("held.kiv")), dir.filePath("held (2).kiv"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("link.wav")));
    EXPECT_EQ(deskFreeName(dir.filePath("link.wav")), dir.filePath("link (2).wav"));
}

TEST(DeskNormPath, resolvesDotsWithoutClimbingAboveTheDriveOrTheShare) {
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {
        {"C:\\A\\..\\..\\b.wav", "c:\\b.wav"},
        {"C:/Music/./Song/../Track.WAV", "c:\\music\\track.wav"},
        {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
        {"\\\\srv\\share\\a\\..\\..\\..\\x", "\\\\srv\\share\\x"},
        {"D:\\\\a\\\\b", "d:\\a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deskNormPath(c.path), c.normal) << c.path;
    // A relative path is resolved against the current folder.
    EXPECT_EQ(deskNormPath("relative/x.wav"), deskNormPath(QDir::currentPath() + "/relative/x.wav"));
}

TEST(DeskSameFile, asksTheFileSystemWhenBothExistElseComparesSpellings) {
    QTemporaryDir dir;
    writeFile(dir.filePath("a.wav"), "a");
    ASSERT_TRUE(QFile::link(dir.filePath("a.wav"), dir.filePath("alias.wav")));
    // A symlink and its target count as the same file.
    EXPECT_TRUE(deskSameFile(dir.filePath("a.wav"), dir.filePath("alias.wav")));
    EXPECT_TRUE(deskSameFile(dir.filePath("a.wav"), dir.path() + "/sub/../a.wav"));
    writeFile(dir.filePath("b.wav"), "b");
    EXPECT_FALSE(deskSameFile(dir.filePath("a.wav"), dir.filePath("b.wav")));
    // When a path does not exist, the normalised spellings are compared case-insensitively.
    EXPECT_TRUE(deskSameFile(dir.filePath("New.WAV"), dir.path() + "/x/../new.wav"));
    EXPECT_FALSE(deskSameFile(dir.filePath("new.wav"), dir.filePath("a.wav")));
}

TEST(DeskDecodeError, namesWhatWindowsCannotDecodeElseTheServicesMessage) {
    const auto media = std::make_exception_ptr(MediaError("файл повреждён"));
    const auto other = std::make_exception_ptr(std::runtime_error("boom"));
    // .opus, .ogg, .oga and .webm get the format text whatever exception came, and the extension
    // is lowercased in the text.
    EXPECT_EQ(deskDecodeError("/m/t.OPUS", media),
              "Формат .opus Windows не декодирует. Сконвертируй дорожку в mp3 или wav и добавь её заново.");
    for (const char* ext : {"ogg", "oga", "webm"})
        EXPECT_TRUE(deskDecodeError(QString("/m/t.") + ext, other)
                        .startsWith(QString("Формат .") + ext + " Windows"));
    // Other extensions get the MediaError's message or the what() of a standard exception.
    EXPECT_EQ(deskDecodeError("/m/t.mp3", media), "Не удалось прочитать дорожку: файл повреждён");
    EXPECT_EQ(deskDecodeError("/m/t", other), "Не удалось прочитать дорожку: boom");
    // Named where the message has nothing else to say which track it is about.
    EXPECT_EQ(deskDecodeError("/m/t.mp3", media, "Вокал"),
              "Не удалось прочитать дорожку «Вокал»: файл повреждён");
    EXPECT_EQ(
        deskDecodeError("/m/t.ogg", media, "Вокал"),
        "Формат .ogg Windows не декодирует. Сконвертируй дорожку «Вокал» в mp3 или wav и добавь её заново.");
}

class PlaceFileTest : public ::testing::Test {
protected:
    // testing::settle captures the task's outcome, and runUntil advances the manual clock until it
    // is done. A DeskExportFailure leaves its message in failureText and yields an empty path. Any
    // other exception propagates out of place.
    QString place(const QString& temporary, const QString& target) {
        auto settled = testing::settle(deskPlaceFile(clock, temporary, target));
        testing::runUntil(*clock, [&] { return settled->done; });
        if (settled->error) {
            try {
                std::rethrow_exception(settled->error);
            } catch (const DeskExportFailure& failure) {
                failureText = failure.message();
            }
            return {};
        }
        return *settled->value;
    }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    QTemporaryDir temp, target;
    QString failureText;
};

// The existing target is replaced under its own name, and the temporary is gone.
TEST_F(PlaceFileTest, replacesAnExistingTargetInPlace) {
    writeFile(temp.filePath("desk_export_1_out.wav"), "new");
    writeFile(target.filePath("song.wav"), "old");
    EXPECT_EQ(place(temp.filePath("desk_export_1_out.wav"), target.filePath("song.wav")),
              target.filePath("song.wav"));
    EXPECT_EQ(readFile(target.filePath("song.wav")), "new");
    EXPECT_FALSE(QFile::exists(temp.filePath("desk_export_1_out.wav")));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), 1);
}

// A folder holding the target's name keeps it, so the result takes the next free name.
TEST_F(PlaceFileTest, aTargetHeldByAFolderGoesBesideIt) {
    writeFile(temp.filePath("desk_export_1.kiv"), "pkg");
    ASSERT_TRUE(QDir().mkpath(target.filePath("song.kiv/inside")));
    EXPECT_EQ(place(temp.filePath("desk_export_1.kiv"), target.filePath("song.kiv")),
              target.filePath("song (2).kiv"));
    EXPECT_EQ(readFile(target.filePath("song (2).kiv")), "pkg");
}

// A second file system for the temporary file, or none here.
std::optional<QTemporaryDir> otherFileSystem(const QString& than) {
    std::optional<QTemporaryDir> shm(std::in_place, QStringLiteral("/dev/shm/kiv-place-XXXXXX"));
    struct stat a {
    }, b{};
    if (!shm->isValid() || stat(shm->path().toLocal8Bit().constData(), &a) != 0 ||
        stat(than.toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        return std::nullopt;
    return shm;
}

TEST_F(PlaceFileTest, fromAnotherFileSystemItGoesThroughAPartCopyThatReplacesACrashsLeftover) {
    std::optional<QTemporaryDir> shm = otherFileSystem(target.path());
    if (!shm)
        GTEST_SKIP() << "no second file system here";
    const QString temporary = shm->filePath("desk_export_1_out.m4a");
    // 3 << 20 is 3 MiB (3,145,728 bytes), so the copy cannot be a single small write.
    writeFile(temporary, QByteArray(3 << 20, 'x'));
    writeFile(target.filePath("song.m4a"), "old");
    // What a crash in the middle of an earlier copy into this folder left behind, hours ago.
    testing::makeAgedFile(target.path(), ".kiv-writing-0123456789abcdef.tmp", 5 * 3600, 1000);
    EXPECT_EQ(place(temporary, target.filePath("song.m4a")), target.filePath("song.m4a"));
    EXPECT_EQ(readFile(target.filePath("song.m4a")).size(), 3 << 20);
    // Hidden files included, only the target is left: the old leftover and any part file are gone.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList("song.m4a"));
    EXPECT_FALSE(QFile::exists(temporary));
}

TEST_F(PlaceFileTest, aFullDiskDuringTheCopySaysSoAndLeavesTheTargetAsItWas) {
    std::optional<QTemporaryDir> shm = otherFileSystem(target.path());
    if (!shm)
        GTEST_SKIP() << "no second file system here";
    const QString temporary = shm->filePath("desk_export_1.kiv");
    writeFile(temporary, QByteArray(64 << 10, 'x'));
    writeFile(target.filePath("song.kiv"), "old");
    {
        // The file-size limit of 4096 bytes lasts only for this block, well below the 64 KiB being
        // copied.
        testing::FileSizeLimit disk(4096);
        EXPECT_EQ(place(temporary, target.filePath("song.kiv")), QString());
    }
    EXPECT_EQ(failureText, "Не удалось записать файл «" + target.filePath("song.kiv") +
                               "»: файл больше, чем позволяет система");
    // The old target survives, and no part file is left beside it.
    EXPECT_EQ(readFile(target.filePath("song.kiv")), "old");
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList("song.kiv"));
    EXPECT_TRUE(QFile::exists(temporary)); // the job's to delete
}

// In a folder the user may write but not read (0300) the rename works and the folder's flush
// after it cannot: the file is in place, and the placing says so instead of a failure. Root can
// read any folder, so this runs as an unprivileged user.
TEST_F(PlaceFileTest, aFolderTheUserMayWriteButNotReadTakesTheFileAndSaysSo) {
    // When rerunUnprivileged returns true, the body is skipped in this process.
    if (testing::rerunUnprivileged())
        return;
    writeFile(temp.filePath("desk_export_1_out.wav"), "new");
    const QString folder = target.filePath("write-only");
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/song.wav", "old");
    // 0300 lets the user write and enter the folder but not list it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0300), 0);
    EXPECT_EQ(place(temp.filePath("desk_export_1_out.wav"), folder + "/song.wav"), folder + "/song.wav");
    EXPECT_EQ(failureText, QString());
    // Read permission comes back so the checks below can list the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_EQ(readFile(folder + "/song.wav"), "new");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList("song.wav"));
}

// A file the user protected from writing is not replaced, although its folder would let a rename
// do it: the result goes beside it, as beside a file another program holds. As an unprivileged
// user, since root may write anything.
TEST_F(PlaceFileTest, aFileTheUserProtectedFromWritingStaysAndTheResultGoesBesideIt) {
    if (testing::rerunUnprivileged())
        return;
    writeFile(temp.filePath("desk_export_1_out.wav"), "new");
    writeFile(target.filePath("song.wav"), "old");
    // 0444 makes the target read-only for everyone, though its folder stays writable.
    ASSERT_EQ(::chmod(QFile::encodeName(target.filePath("song.wav")).constData(), 0444), 0);
    EXPECT_EQ(place(temp.filePath("desk_export_1_out.wav"), target.filePath("song.wav")),
              target.filePath("song (2).wav"));
    EXPECT_EQ(readFile(target.filePath("song.wav")), "old");
    EXPECT_EQ(readFile(target.filePath("song (2).wav")), "new");
}

TEST_F(PlaceFileTest, aMissingFolderFailsWithARussianMessageAndLeavesNoPart) {
    writeFile(temp.filePath("desk_export_1_out.wav"), "new");
    const QString into = target.filePath("gone/song.wav");
    // A missing folder fails with an empty path and the message naming the target.
    EXPECT_EQ(place(temp.filePath("desk_export_1_out.wav"), into), QString());
    EXPECT_EQ(failureText, "Не удалось записать файл «" + into + "»: папка не найдена");
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // The temporary file is the job's to delete.
    EXPECT_TRUE(QFile::exists(temp.filePath("desk_export_1_out.wav")));
}

} // namespace
} // namespace kiv
