/*
 * Checks temporary() against a throwaway system folder: the folder's name, its mode of 0700, the
 * same path on a second call, permissions restored after loosening, and a link in its place
 * refused with UserError.
 */
#include "core/base/usererror.h"
#include "platform/folders/qtknownfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace {

TEST(QtKnownFolders, makesAPrivateTemporaryFolderOfThisUser) {
    QTemporaryDir system;
    QtKnownFolders folders(system.path());
    const QString temp = folders.temporary();
    EXPECT_EQ(QFileInfo(temp).fileName(), QString("kiv-editor-%1").arg(getuid()));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(temp).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folders.temporary(), temp); // the second call finds it

    ::chmod(QFile::encodeName(temp).constData(), 0777);
    folders.temporary();
    ::lstat(QFile::encodeName(temp).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(QtKnownFolders, refusesALinkPlantedUnderThePrivateName) {
    QTemporaryDir system, elsewhere;
    const QString name = QString("kiv-editor-%1").arg(getuid());
    // The link points at a real folder, so mkdir reports EEXIST and only lstat, seeing the link
    // itself, makes the call throw.
    ASSERT_TRUE(QFile::link(elsewhere.path(), QDir(system.path()).filePath(name)));
    QtKnownFolders folders(system.path());
    EXPECT_THROW(folders.temporary(), UserError);
}

} // namespace
} // namespace kiv
