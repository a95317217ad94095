#include "core/base/filewriting.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/filetimes.h"
#include "testsupport/unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Hidden ones too: the writer's temporary files begin with a dot.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QStringList namesIn(const QTemporaryDir& dir) {
    return namesIn(dir.path());
}

// Sets the time of the link at `path` itself, not of what it points at: the sweep judges a
// leftover by its own entry.
void ageLinkItself(const QString& path, qint64 ageSec) {
    const timespec times[2] = {{std::time(nullptr) - ageSec, 0}, {std::time(nullptr) - ageSec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << std::strerror(errno);
}

// Both writers, by what they put at `path`: a write of the bytes, or a copy of a file holding them.
struct Writer {
    const char* name;
    std::function<void(const QString& path, const QByteArray& bytes)> put;
};

const Writer kWriters[] = {
    {"write", [](const QString& path, const QByteArray& bytes) { writeFileReplacing(path, bytes); }},
    {"copy",
     [](const QString& path, const QByteArray& bytes) {
         QTemporaryDir elsewhere;
         const QString source = elsewhere.filePath("source");
         put(source, bytes);
         copyFileReplacing(source, path);
     }},
};

// The message of the FileError that `write` throws, or "<none>".
QString failureOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const FileError& error) {
        return error.message();
    }
    return QStringLiteral("<none>");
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

// A settings file kept as a link into another folder stays a link, and the file it names gets the
// new bytes: through a relative link, an absolute one, a chain of two, and to a file not made yet.
TEST(FileWriting, writesThroughALinkWhenAskedAndKeepsTheLink) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("dotfiles") && QDir(dir.path()).mkpath("config"));
    const QString real = dir.filePath("dotfiles/settings.json");
    const struct {
        const char* what;
        QString linkTarget; // what the link at config/settings.json names
        QString via;        // a second link in the chain, or none
        bool targetExists;
    } cases[] = {
        {"relative", "../dotfiles/settings.json", {}, true},
        {"absolute", real, {}, true},
        {"a chain of two", dir.filePath("config/hop.json"), "../dotfiles/settings.json", true},
        {"to a file not made yet", real, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString link = dir.filePath("config/settings.json");
        QFile::remove(link);
        QFile::remove(dir.filePath("config/hop.json"));
        QFile::remove(real);
        if (c.targetExists)
            put(real, "old");
        if (!c.via.isEmpty()) {
            ASSERT_EQ(::symlink(QFile::encodeName(c.via).constData(),
                                QFile::encodeName(dir.filePath("config/hop.json")).constData()),
                      0);
        }
        ASSERT_EQ(::symlink(QFile::encodeName(c.linkTarget).constData(), QFile::encodeName(link).constData()),
                  0);
        writeFileReplacing(link, "new", AtALink::writeThrough);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(contentsOf(real), "new");
        EXPECT_EQ(namesIn(dir.filePath("dotfiles")), QStringList{"settings.json"});
    }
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

// A folder made below `base` whose absolute path is `length` bytes, of names the system takes.
QString folderOfLength(const QString& base, qsizetype length) {
    QString path = base;
    while (path.size() < length) {
        const qsizetype left = length - path.size() - 1;
        // Never leave a single byte for the last name: it would need a separator of its own.
        const qsizetype name = left > 250 ? std::min<qsizetype>(200, left - 2) : left;
        path += u'/' + QString(name, u'd');
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
            ADD_FAILURE() << std::strerror(errno) << " at " << path.size();
    }
    EXPECT_EQ(QFile::encodeName(path).size(), length);
    return path;
}

// Every file under `folder` with what it holds, to see that nothing changed.
QMap<QString, QByteArray> everythingUnder(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, QFileInfo(path).isDir() ? QByteArray("<folder>") : contentsOf(path));
    }
    return files;
}

// What a write would meet before it makes anything is a check of its own, which both writers
// make first with the same words: a caller asks it of every file before writing any. A refusal
// then leaves the folder as it was; a name or path just within the limits is written.
TEST(FileWriting, aRefusalKnownBeforeWritingIsItsOwnCheckAndChangesNothing) {
    const QString sixtyFour(64, u'a');
    const struct {
        const char* what;
        std::function<QString(const QString& dir)> target;
        const char* reason; // nullptr: written
    } cases[] = {
        {"a missing folder", [](const QString& dir) { return dir + "/gone/song.mid"; }, "папка не найдена"},
        {"a file where the folder should be",
         [](const QString& dir) {
             put(dir + "/plain", "x");
             return dir + "/plain/song.mid";
         },
         "папка не найдена"},
        {"a folder at the target",
         [](const QString& dir) {
             QDir(dir).mkdir("song.mid");
             return dir + "/song.mid";
         },
         "на этом месте папка"},
        {"a name of 256 bytes", [](const QString& dir) { return dir + u'/' + QString(126, u'ы') + ".mid"; },
         "слишком длинное имя"},
        {"a name of 255 bytes, the chart's of a MIDI file of 250",
         [](const QString& dir) { return dir + u'/' + QString(123, u'ы') + "chart.txt"; }, nullptr},
        {"a path of 4096 bytes",
         [&](const QString& dir) {
             const QString folder = folderOfLength(dir, 4096 - 65);
             put(folder + "/old", "old");
             return folder + u'/' + sixtyFour;
         },
         "слишком длинное имя"},
        {"a path of 4095 bytes",
         [&](const QString& dir) { return folderOfLength(dir, 4095 - 65) + u'/' + sixtyFour; }, nullptr},
        {"a short name in a folder too deep for the temporary file beside it",
         [](const QString& dir) { return folderOfLength(dir, 4095 - 34 + 1) + "/a"; }, "слишком длинное имя"},
    };
    for (const auto& c : cases) {
        for (const Writer& writer : kWriters) {
            SCOPED_TRACE(std::string(c.what) + ", " + writer.name);
            QTemporaryDir dir;
            const QString path = c.target(dir.path());
            const QMap<QString, QByteArray> before = everythingUnder(dir.path());
            if (!c.reason) {
                EXPECT_EQ(failureOf([&] { refuseKnownWriteFailures(path); }), "<none>");
                writer.put(path, "new");
                EXPECT_EQ(contentsOf(path), "new");
                continue;
            }
            const QString message =
                "не удалось записать файл «" + QDir::toNativeSeparators(path) + "»: " + c.reason;
            EXPECT_EQ(failureOf([&] { refuseKnownWriteFailures(path); }), message);
            EXPECT_EQ(failureOf([&] { writer.put(path, "new"); }), message);
            EXPECT_EQ(everythingUnder(dir.path()), before);
        }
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

// The leftover of a copy cut short by a crash goes with the next copy into that folder.
TEST(FileWriting, aCopyReplacesTheLeftoverOfACopyCutShort) {
    QTemporaryDir dir;
    const QString source = dir.filePath("take.m4a");
    put(source, QByteArray(3 << 20, 'a'));
    const QString target = dir.filePath("song.m4a");
    const QString leftover =
        testing::makeAgedFile(dir.path(), ".kiv-writing-00c0ffee00c0ffee.tmp", 2 * 3600, 1000);
    copyFileReplacing(source, target);
    EXPECT_EQ(contentsOf(target), QByteArray(3 << 20, 'a'));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(namesIn(dir), QStringList({"song.m4a", "take.m4a"}));
}

// What a crash leaves goes once it is an hour old, when no write of another window can still be
// under way; a younger one stays, and so does every file of another name, whatever its age.
TEST(FileWriting, removesTheWritersStaleLeftoversOnlyAndOnlyInTheFolderItWrites) {
    const struct {
        const char* name;
        qint64 ageSec;
        bool removed;
    } cases[] = {
        {".kiv-writing-0123456789abcdef.tmp", 2 * 3600, true},
        {".kiv-writing-fedcba9876543210.tmp", 3600, true},
        {".kiv-writing-1111111111111111.tmp", 50 * 60, false},
        {".kiv-writing-0123456789ABCDEF.tmp", 2 * 3600, false},
        {".kiv-writing-0123456789abcde.tmp", 2 * 3600, false},
        {".kiv-writing-0123456789abcdef0.tmp", 2 * 3600, false},
        {".kiv-writing-0123456789abcdef.tmp.bak", 2 * 3600, false},
        {"x.kiv-writing-0123456789abcdef.tmp", 2 * 3600, false},
        {"song.mid.1a2b3c4d.tmp", 2 * 3600, false},
        {"song.mid", 2 * 3600, false},
    };
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir dir;
        for (const auto& c : cases)
            testing::makeAgedFile(dir.path(), c.name, c.ageSec);
        // A folder and a link of the form stay too, however old; so do leftovers in a folder below.
        ASSERT_TRUE(QDir(dir.path()).mkpath(".kiv-writing-2222222222222222.tmp"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("below"));
        const QString below = testing::makeAgedFile(dir.filePath("below"), cases[0].name, 2 * 3600);
        const QString linked = testing::makeAgedFile(dir.filePath("below"), "linked", 2 * 3600);
        const QString link = dir.filePath(".kiv-writing-3333333333333333.tmp");
        ASSERT_TRUE(QFile::link(linked, link));
        ageLinkItself(link, 2 * 3600);

        writer.put(dir.filePath("song.txt"), "new");
        for (const auto& c : cases)
            EXPECT_EQ(!QFileInfo::exists(dir.filePath(c.name)), c.removed) << c.name;
        EXPECT_TRUE(QFileInfo(dir.filePath(".kiv-writing-2222222222222222.tmp")).isDir());
        EXPECT_TRUE(QFileInfo(dir.filePath(".kiv-writing-3333333333333333.tmp")).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(below));
        EXPECT_TRUE(QFileInfo::exists(linked));
        EXPECT_EQ(contentsOf(dir.filePath("song.txt")), "new");
    }
}

// The temporary name does not grow with the target's, so every name the system allows can be
// saved: 121 and 125 Cyrillic letters and ".mid" are 246 and 254 bytes.
TEST(FileWriting, savesAFileWhoseNameIsAsLongAsTheSystemAllows) {
    for (const int letters : {121, 125}) {
        const QString name = QString(letters, u'ы') + ".mid";
        ASSERT_EQ(QFile::encodeName(name).size(), letters * 2 + 4);
        for (const Writer& writer : kWriters) {
            SCOPED_TRACE(std::string(writer.name) + " " + std::to_string(letters));
            QTemporaryDir dir;
            const QString path = dir.filePath(name);
            put(path, "old");
            writer.put(path, "new");
            EXPECT_EQ(contentsOf(path), "new");
            EXPECT_EQ(namesIn(dir), QStringList{name});
        }
    }
}

// A file the user made read-only is never replaced, by either writer, as QSaveFile refused: the
// write says why and the old file stays, with nothing left beside it. A link to such a file is
// replaced as any link is; written through, it is refused like the file. Root may write any
// file, so this runs as an unprivileged user.
TEST(FileWriting, neverReplacesAFileTheUserCouldNotWrite) {
    if (testing::rerunUnprivileged())
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath("song.mid");
    const QString reason =
        "не удалось записать файл «" + QDir::toNativeSeparators(path) + "»: файл защищён от записи";
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        put(path, "old");
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        ASSERT_TRUE(isWriteProtected(path));
        EXPECT_EQ(failureOf([&] { refuseKnownWriteFailures(path); }), reason);
        EXPECT_EQ(failureOf([&] { writer.put(path, "new"); }), reason);
        EXPECT_EQ(contentsOf(path), "old");
        EXPECT_EQ(modeOf(path), 0444);
        EXPECT_EQ(namesIn(dir), QStringList{"song.mid"});
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_FALSE(isWriteProtected(path));
        writer.put(path, "new");
        EXPECT_EQ(contentsOf(path), "new");
        QFile::remove(path);
    }

    const QString protectedFile = dir.filePath("pinned.json");
    put(protectedFile, "pinned");
    ASSERT_TRUE(QFile::setPermissions(protectedFile, QFile::ReadOwner));
    const QString link = dir.filePath("settings.json");
    ASSERT_TRUE(QFile::link(protectedFile, link));
    EXPECT_FALSE(isWriteProtected(link));
    EXPECT_EQ(failureOf([&] { writeFileReplacing(link, "new", AtALink::writeThrough); }),
              "не удалось записать файл «" + QDir::toNativeSeparators(link) + "»: файл защищён от записи");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    writeFileReplacing(link, "ours");
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentsOf(link), "ours");
    QFile::setPermissions(protectedFile, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(contentsOf(protectedFile), "pinned");
}

// In a folder the user may write but not read (0300) the rename works and the folder's flush
// after it cannot: the write is done all the same, and says so.
TEST(FileWriting, aWriteIsDoneOnceItsRenameIsEvenWhenTheFolderCannotBeFlushed) {
    if (testing::rerunUnprivileged())
        return;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("write-only");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/song.wav";
        put(path, "old");
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0300), 0);
        EXPECT_EQ(failureOf([&] { writer.put(path, "new"); }), "<none>");
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        EXPECT_EQ(contentsOf(path), "new");
        EXPECT_EQ(namesIn(folder), QStringList{"song.wav"});
    }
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

// Links are followed as the system follows them: a relative link's ".." is the parent of the
// folder the link really is in, also when the path reached it through a linked folder, so that
// the file the system (and every other reader of the settings) opens is the one written.
void linkAt(const QString& path, const QString& text) {
    ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), QFile::encodeName(path).constData()), 0);
}

QString realPathOf(const QString& path) {
    char resolved[PATH_MAX];
    return ::realpath(QFile::encodeName(path).constData(), resolved) ? QFile::decodeName(resolved)
                                                                     : QStringLiteral("<none>");
}

TEST(FileWritingThroughLinks, followsARelativeLinkInsideALinkedFolderAsTheSystemDoes) {
    const struct {
        const char* what;
        QString settingsLink; // what real/conf/settings.json names
        QString writtenFile;  // where the system finds it, from the temporary folder
        bool decoy;           // a file where the link's letters alone would lead
        bool targetExists;
    } cases[] = {
        {"a file where the letters lead", "../shared/settings.json", "real/shared/settings.json", true, true},
        {"nothing where the letters lead", "../shared/settings.json", "real/shared/settings.json", false,
         true},
        {"a target not made yet", "../shared/settings.json", "real/shared/settings.json", true, false},
        {"a chain through a second linked folder", "../via/settings.json", "elsewhere/final.json", true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QDir root(dir.path());
        for (const char* folder : {"home/.config", "real/conf", "real/shared", "elsewhere/inner"})
            ASSERT_TRUE(root.mkpath(folder));
        linkAt(dir.filePath("home/.config/kiv"), "../../real/conf"); // the linked folder
        linkAt(dir.filePath("real/conf/settings.json"), c.settingsLink);
        linkAt(dir.filePath("real/via"), dir.filePath("elsewhere/inner"));
        linkAt(dir.filePath("elsewhere/inner/settings.json"), "../final.json");
        const QString written = dir.filePath(c.writtenFile);
        if (c.targetExists)
            put(written, "old");
        const QString decoy = dir.filePath("home/.config/shared/settings.json");
        if (c.decoy) {
            ASSERT_TRUE(root.mkpath("home/.config/shared"));
            put(decoy, "decoy");
            put(dir.filePath("real/final.json"), "decoy");
        }

        const QString path = dir.filePath("home/.config/kiv/settings.json");
        EXPECT_EQ(failureOf([&] { writeFileReplacing(path, "new", AtALink::writeThrough); }), "<none>");
        EXPECT_EQ(contentsOf(written), "new");
        // The system's own reading of the path, as every other program opens it.
        EXPECT_EQ(realPathOf(path), QDir(dir.path()).canonicalPath() + u'/' + c.writtenFile);
        EXPECT_EQ(contentsOf(path), "new");
        EXPECT_TRUE(QFileInfo(dir.filePath("real/conf/settings.json")).isSymLink());
        EXPECT_EQ(namesIn(QFileInfo(written).absolutePath()), QStringList{QFileInfo(written).fileName()});
        if (c.decoy) {
            EXPECT_EQ(contentsOf(decoy), "decoy");
            EXPECT_EQ(contentsOf(dir.filePath("real/final.json")), "decoy");
        } else {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("home/.config/shared")));
        }
    }
}

// A link to a file whose folder is not there fails with the writer's own reason, naming the path
// written, and makes nothing on either side of the link.
TEST(FileWritingThroughLinks, aLinkIntoAMissingFolderFailsSayingSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("config"));
    const QString path = dir.filePath("config/settings.json");
    linkAt(path, "../gone/settings.json");
    EXPECT_EQ(failureOf([&] { writeFileReplacing(path, "new", AtALink::writeThrough); }),
              QStringLiteral("не удалось записать файл «%1»: папка не найдена").arg(path));
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"config"});
    EXPECT_EQ(namesIn(dir.filePath("config")), QStringList{"settings.json"}); // the link alone
}

} // namespace
} // namespace kiv
