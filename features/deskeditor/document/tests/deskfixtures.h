/*
 * Test helpers shared by the desk project document tests. They read and write files under gtest
 * checks and resolve names inside the fixtures folder. They also take two kinds of snapshot of a
 * folder tree: a sorted list of file paths, or a map from each entry to its mode and bytes.
 * expectSameProject compares two DeskProject values field by field. A project holds its notes and
 * tracks through shared pointers, so the note and track builders return shared pointers, and the
 * comparison dereferences each pair and compares the pointed-to values in list order.
 */
#pragma once

#include "features/deskeditor/document/deskproject.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

// Small helpers shared by the project document tests: files, folders, and a comparison of two
// projects by value (the note and track objects of two projects are never the same objects).
namespace kiv::testing {

// Gives gtest a std::string, which it can print in a failure message, in place of a QString.
inline std::string show(const QString& text) {
    return text.toStdString();
}

// A file that cannot be opened records a non-fatal failure naming the path, and the empty read
// that follows is returned, so the calling test keeps running and fails again on the comparison.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << show(path);
    return file.readAll();
}

// Every missing parent folder is made first, so tests can write deep paths such as
// "audio/sub/deep.ogg" without preparing folders. Truncate makes an existing file hold exactly the
// new bytes. A failed ASSERT returns only from this helper, so the calling test carries on.
inline void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << show(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// KIV_FIXTURES_DIR is a string literal joined with "/" at compile time; the name is read as UTF-8.
inline QString fixture(const char* name) {
    return QStringLiteral(KIV_FIXTURES_DIR "/") + QString::fromUtf8(name);
}

// Every file under `folder`, as paths relative to it, sorted.
inline QStringList filesUnder(const QString& folder) {
    // Hidden and system files are included so that names such as ".mid" and ".txt" are seen.
    // Folders are not listed, so an empty folder leaves no trace here. Sorting makes the result
    // comparable with a literal list whatever order the iterator walks in.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Every file and folder under `folder`, by its path relative to it, with what each file holds
// and the mode of each: what a refused save must leave as it was.
inline QMap<QString, QByteArray> contentsUnder(const QString& folder) {
    // NoDotAndDotDot keeps "." and ".." out, while hidden entries are kept. The map is keyed by
    // relative path, so two snapshots compare equal only when the same entries exist with the same
    // modes and bytes.
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // Each value starts with the permission bits in hex and a space, so changing only a file's
        // mode (for example making it read-only) also changes the snapshot.
        QByteArray held = QByteArray::number(int(entry.permissions()), 16) + ' ';
        if (entry.isDir()) {
            held += "<folder>";
        } else {
            QFile file(entry.filePath());
            // A file this user cannot open is recorded as "<unreadable>" rather than failing, so a
            // snapshot can still be taken of a tree holding such a file.
            held += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        contents.insert(QDir(folder).relativeFilePath(entry.filePath()), held);
    }
    return contents;
}

// Notes and tracks are compared in list order, not in time order. Two projects holding the same
// notes in another order therefore differ.
inline void expectSameProject(const DeskProject& actual, const DeskProject& expected) {
    EXPECT_EQ(show(actual.artist), show(expected.artist));
    EXPECT_EQ(show(actual.title), show(expected.title));
    EXPECT_EQ(actual.bpm, expected.bpm);
    EXPECT_EQ(actual.headerBpm, expected.headerBpm);
    EXPECT_EQ(actual.offsetMs, expected.offsetMs);
    EXPECT_EQ(show(actual.lyrics), show(expected.lyrics));
    EXPECT_EQ(actual.lyricsMarkup, expected.lyricsMarkup);
    EXPECT_EQ(actual.speed, expected.speed);
    EXPECT_EQ(actual.transpose, expected.transpose);
    EXPECT_EQ(actual.dir, expected.dir);
    EXPECT_EQ(actual.fileStem, expected.fileStem);
    EXPECT_EQ(actual.chartTokenCount, expected.chartTokenCount);
    EXPECT_EQ(actual.uid, expected.uid);
    EXPECT_EQ(actual.rev, expected.rev);
    // The size checks are fatal so that the loops below never index past the end of the shorter
    // list.
    ASSERT_EQ(actual.notes.size(), expected.notes.size());
    for (qsizetype i = 0; i < actual.notes.size(); ++i) {
        const DeskNote& a = *actual.notes[i];
        const DeskNote& e = *expected.notes[i];
        EXPECT_TRUE(a == e) << "note " << i << ": " << a.midi << "/" << a.startTick << "/" << a.durationTicks
                            << "/" << show(a.syllable.value_or(QStringLiteral("(none)"))) << " instead of "
                            << e.midi << "/" << e.startTick << "/" << e.durationTicks << "/"
                            << show(e.syllable.value_or(QStringLiteral("(none)")));
    }
    ASSERT_EQ(actual.tracks.size(), expected.tracks.size());
    for (qsizetype i = 0; i < actual.tracks.size(); ++i) {
        const DeskTrack& a = *actual.tracks[i];
        const DeskTrack& e = *expected.tracks[i];
        EXPECT_TRUE(a == e) << "track " << i << ": " << show(a.path) << " " << show(a.name) << " " << a.volume
                            << " " << a.muted << " instead of " << show(e.path) << " " << show(e.name) << " "
                            << e.volume << " " << e.muted;
    }
}

// The syllable defaults to none, which is a different value from an empty string when DeskNote
// values are compared.
inline std::shared_ptr<DeskNote> note(std::int64_t midi, std::int64_t start, std::int64_t duration,
                                      std::optional<QString> syllable = std::nullopt) {
    return std::make_shared<DeskNote>(DeskNote{
        .midi = midi, .startTick = start, .durationTicks = duration, .syllable = std::move(syllable)});
}

// By default a track has volume 0.8 and is not muted, so tests that build the expected track with
// only a path and name rely on the project using the same defaults.
inline std::shared_ptr<DeskTrack> track(QString path, QString name, double volume = 0.8, bool muted = false) {
    return std::make_shared<DeskTrack>(
        DeskTrack{.path = std::move(path), .name = std::move(name), .volume = volume, .muted = muted});
}

} // namespace kiv::testing
