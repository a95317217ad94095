#include "core/base/filewriting.h"
#include "testsupport/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>

namespace kiv {
namespace {

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList namesIn(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files | QDir::System);
}

TEST(FileWriting, replacesTheFileAndKeepsItsPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    put(path, "old");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    writeFileReplacing(path, "new bytes");
    EXPECT_EQ(contentsOf(path), "new bytes");
    EXPECT_EQ(QFile::permissions(path),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(namesIn(dir), QStringList{"settings.json"});
}

// A link in a folder from elsewhere must not make a save write outside it.
TEST(FileWriting, replacesALinkAndLeavesWhatItPointsAt) {
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath("elsewhere.txt");
    put(elsewhere, "someone's file");
    const QString path = dir.filePath("song.txt");
    ASSERT_TRUE(QFile::link(elsewhere, path));
    writeFileReplacing(path, "ours");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(contentsOf(path), "ours");
    EXPECT_EQ(contentsOf(elsewhere), "someone's file");
}

// A full disk: the first writes succeed, a later one fails. The old file stays whole and the
// message says why.
TEST(FileWriting, aWriteCutShortKeepsTheOldFileAndSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    const QByteArray old(250, 'o');
    put(path, old);
    const QByteArray big(6000, 'n');
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "write");
        const QString source = dir.filePath("source.bin");
        if (copy)
            put(source, big);
        try {
            testing::FileSizeLimit limit(4096);
            if (copy)
                copyFileReplacing(source, path);
            else
                writeFileReplacing(path, big);
            ADD_FAILURE() << "a write past the limit passed";
        } catch (const FileError& error) {
            EXPECT_EQ(error.systemError(), EFBIG);
            EXPECT_EQ(error.message(),
                      QStringLiteral("не удалось записать файл «%1»: файл больше, чем позволяет система")
                          .arg(QDir::toNativeSeparators(path)));
        }
        EXPECT_EQ(contentsOf(path), old);
        QStringList left = namesIn(dir);
        left.removeAll("source.bin");
        EXPECT_EQ(left, QStringList{"settings.json"});
    }
}

TEST(FileWriting, failsInAMissingFolderNamingTheReason) {
    QTemporaryDir dir;
    const QString path = dir.filePath("gone/project.json");
    try {
        writeFileReplacing(path, "x");
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), path);
        EXPECT_TRUE(error.message().endsWith(QStringLiteral(": папка не найдена")))
            << error.message().toStdString();
    }
}

TEST(FileWriting, aReadSaysWhatIsWrongWithTheFileItself) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "не удалось прочитать файл «/a/song.mid»: файл не найден"},
        {EACCES, "не удалось прочитать файл «/a/song.mid»: нет прав на чтение"},
        {EIO, "не удалось прочитать файл «/a/song.mid»: ошибка ввода-вывода"},
    };
    for (const auto& [error, message] : cases) {
        try {
            throwReadError("/a/song.mid", error);
        } catch (const FileError& thrown) {
            EXPECT_EQ(thrown.message(), QString::fromUtf8(message)) << error;
            EXPECT_EQ(thrown.systemError(), error);
        }
    }
}

// The whole file comes back, over several reads; a file that cannot be opened, and a folder,
// which opens but cannot be read, say why, and so does a copy from either.
TEST(FileWriting, readsWholeFilesAndSaysWhyOneCannotBeRead) {
    QTemporaryDir dir;
    const QString file = dir.filePath("song.mid");
    QByteArray bytes(200'001, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    put(file, bytes);
    EXPECT_EQ(readFileBytes(file), bytes);
    put(dir.filePath("empty.mid"), "");
    EXPECT_EQ(readFileBytes(dir.filePath("empty.mid")), QByteArray());

    const struct {
        QString path;
        const char* reason;
    } unreadable[] = {
        {dir.filePath("missing.mid"), "файл не найден"},
        {dir.path(), "на этом месте папка"},
    };
    for (const auto& c : unreadable) {
        const QString message =
            "не удалось прочитать файл «" + QDir::toNativeSeparators(c.path) + "»: " + c.reason;
        try {
            readFileBytes(c.path);
            ADD_FAILURE() << "read " << c.path.toStdString();
        } catch (const FileError& thrown) {
            EXPECT_EQ(thrown.message(), message);
        }
        try {
            copyFileReplacing(c.path, dir.filePath("copy.mid"));
            ADD_FAILURE() << "copied " << c.path.toStdString();
        } catch (const FileError& thrown) {
            EXPECT_EQ(thrown.message(), message);
        }
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.mid")));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.mid.part")));
    }
}

// The leftover of a copy cut short by a crash goes with the next copy to the same target.
TEST(FileWriting, aCopyReplacesTheLeftoverOfACopyCutShort) {
    QTemporaryDir dir;
    const QString source = dir.filePath("take.m4a");
    put(source, QByteArray(3 << 20, 'a'));
    const QString target = dir.filePath("song.m4a");
    put(target + ".part", "half a copy");
    copyFileReplacing(source, target);
    EXPECT_EQ(contentsOf(target), QByteArray(3 << 20, 'a'));
    EXPECT_FALSE(QFileInfo::exists(target + ".part"));
}

TEST(FileWriting, fileErrorReasonsAreRussianPhrases) {
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "нет места на диске"}, {EDQUOT, "нет места на диске"},
        {EACCES, "нет прав на запись"}, {EROFS, "диск доступен только для чтения"},
        {ENOENT, "папка не найдена"},   {12345, "системная ошибка 12345"},
    };
    for (const auto& [error, phrase] : cases)
        EXPECT_EQ(fileErrorReason(error), QString::fromUtf8(phrase)) << error;
}

} // namespace
} // namespace kiv
