/*
 * Checks tempfiles::createExclusive. The name is prefix, number and suffix, and a taken name gets
 * a counter such as "_2". A missing folder throws UserError.
 */
#include "core/base/tempfiles.h"
#include "core/base/usererror.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(TempFiles, createsPrefixedNamesExclusivelyAndCountsCollisions) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = tempfiles::createExclusive(dir.path(), "desk_guide_", 1234, ".wav");
    const QString second = tempfiles::createExclusive(dir.path(), "desk_guide_", 1234, ".wav");
    EXPECT_EQ(QFileInfo(first).fileName(), "desk_guide_1234.wav");
    // The second call finds the first file in place and takes the next counted name.
    EXPECT_EQ(QFileInfo(second).fileName(), "desk_guide_1234_2.wav");
    EXPECT_TRUE(QFileInfo(second).isFile());
}

TEST(TempFiles, neverOpensALinkPlantedUnderTheName) {
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // A symbolic link at the wanted name counts as taken, and the file it points to must keep its
    // content.
    ASSERT_TRUE(QFile::link(victim, dir.filePath("guide_7.wav")));
    const QString created = tempfiles::createExclusive(dir.path(), "guide_", 7, ".wav");
    EXPECT_EQ(QFileInfo(created).fileName(), "guide_7_2.wav");
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep");
}

TEST(TempFiles, failsWithAUserErrorInAMissingFolder) {
    QTemporaryDir dir;
    EXPECT_THROW(tempfiles::createExclusive(dir.filePath("missing"), "voice_", 1, ".wav"), UserError);
}

} // namespace
} // namespace kiv
