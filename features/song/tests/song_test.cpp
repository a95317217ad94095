/*
 * Tests SongRepository's backing lookups: which song ids count as numbered stems, how findBackings
 * scans the backings folder named in the settings, and how listBackings takes the audio files
 * directly in a song's own folder. The folder test loads the shared AppSettings instance from a
 * memory store and waits on each findBackings result with waitFor. It ends by loading a static
 * store, so the settings are not left holding one that has gone.
 */
#include "core/settings/appsettings.h"
#include "features/song/backingsearch.h"
#include "testsupport/memorystore.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kiv {
namespace {

std::string show(const QString& text) {
    return text.toStdString();
}

// Empty files, and folders for the names ending in "/", under `folder`.
void makeEntries(const QString& folder, const QStringList& names) {
    for (const QString& name : names) {
        // Names ending in / make folders, so the tests can show that a folder named like an audio
        // file is skipped.
        if (name.endsWith(u'/')) {
            ASSERT_TRUE(QDir(folder).mkpath(name));
            continue;
        }
        const QString path = QDir(folder).filePath(name);
        // The parent is made first, so a name like sub/song12.mp3 lands inside a subfolder.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << show(name);
    }
}

// Keeps only the file names, so expected lists do not depend on the temporary folder's path.
QStringList namesOf(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

TEST(SongRepository, aNumberedStemIsItsOwnBackingBase) {
    const struct {
        QString songId;
        bool numbered;
    } cases[] = {
        {QStringLiteral("song12"), true},   {QStringLiteral("SONG7"), true},
        {QStringLiteral("Song0"), true},    {QStringLiteral("song"), false},
        {QStringLiteral("song12a"), false}, {QStringLiteral("my song12"), false},
        {QStringLiteral("song 12"), false}, {QStringLiteral("song12\n"), false},
        {QStringLiteral("песня12"), false}, {QString(), false},
    };
    // A numbered stem is "song", in any case, followed by digits and nothing else. It comes back
    // unchanged, so SONG7 stays SONG7.
    for (const auto& c : cases)
        EXPECT_EQ(SongRepository::backingBase(c.songId), c.numbered ? std::optional(c.songId) : std::nullopt)
            << show(c.songId);
    EXPECT_EQ(SongRepository::folderOf(QStringLiteral("song12")), std::nullopt)
        << "no song list fills it here";
}

TEST(SongRepository, findsANumberedSongsMp3sInTheBackingsFolder) {
    QTemporaryDir dir;
    const QString backings = dir.filePath("kiv_songs");
    makeEntries(backings,
                {"song12.mp3", "song12 minus.mp3", "Song12-Plus.MP3", "song123.mp3", "song1.mp3",
                 "song12.wav", "song12.mp3.txt", "xsong12.mp3", "song12 folder.mp3/", "sub/song12.mp3"});
    testing::MemoryPreferencesStore store;
    store.setValue("backingsFolder", backings);
    AppSettings::instance().load(store);
    EXPECT_EQ(SongRepository::backingsFolderPath(), backings);

    auto finding = SongRepository::findBackings(QStringLiteral("song12"));
    const QStringList found = testing::waitFor(finding);
    // A match is an mp3 directly in the folder named as the stem followed by the extension, a
    // space or a hyphen, in any case. song123, xsong12, song12.wav, song12.mp3.txt, the folder and
    // the file in sub are left out. After the stem, the expected order runs space, hyphen, dot.
    EXPECT_EQ(namesOf(found), QStringList({"song12 minus.mp3", "Song12-Plus.MP3", "song12.mp3"}));
    EXPECT_EQ(QFileInfo(found.value(0)).absolutePath(), QDir(backings).absolutePath());

    auto upperCase = SongRepository::findBackings(QStringLiteral("SONG1"));
    // SONG1 matches song1.mp3 but no song12 file, since the digits must end where the stem ends.
    EXPECT_EQ(namesOf(testing::waitFor(upperCase)), QStringList({"song1.mp3"}));
    auto notNumbered = SongRepository::findBackings(QStringLiteral("Моя песня"));
    EXPECT_TRUE(testing::waitFor(notNumbered).isEmpty());

    store.setValue("backingsFolder", dir.filePath("missing"));
    AppSettings::instance().load(store);
    auto noFolder = SongRepository::findBackings(QStringLiteral("song12"));
    EXPECT_TRUE(testing::waitFor(noFolder).isEmpty());
    static testing::MemoryPreferencesStore detached; // the settings never keep a dead store
    AppSettings::instance().load(detached);
}

TEST(SongRepository, aSongsOwnFolderGivesEveryAudioFileDirectlyInIt) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("Моя песня");
    makeEntries(folder, {"y.wav", "a.MP3", "B.flac", "c.Ogg", "voice.m4a", "x.aac", "notes.txt", "mp3",
                         "song.mid", "dir.mp3/", "sub/inner.mp3"});
    makeEntries(dir.filePath("kiv_songs"), {"song5.mp3"});
    const QStringList expected = {"a.MP3", "B.flac", "c.Ogg", "voice.m4a", "x.aac", "y.wav"};
    const QString backings = dir.filePath("kiv_songs");
    // Every mp3, flac, ogg, m4a, aac and wav file directly in the folder, in any case, comes back
    // in case-insensitive name order. notes.txt, the file named mp3, the .mid, the folder and the
    // nested file do not.
    EXPECT_EQ(namesOf(SongRepository::listBackings(folder, std::nullopt, backings)), expected);
    // A folder of its own wins over the song's number.
    EXPECT_EQ(namesOf(SongRepository::listBackings(folder, QStringLiteral("song5"), backings)), expected);
    EXPECT_TRUE(SongRepository::listBackings(dir.filePath("gone"), std::nullopt, QString()).isEmpty());
}

} // namespace
} // namespace kiv
