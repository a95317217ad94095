/*
 * Runs KivWriter::writeSync end to end on real files in temporary folders and reads each result
 * back through zipReport and unzipTestPasses. The attempt helper turns every way writeSync can end
 * into an Outcome and the message shown, so table-driven tests can compare both. Sparse files make
 * sizes near the 4 MiB and 300 MiB limits cost no disk space. The progress and cancel callbacks
 * are used to change a file in the middle of a run, or to stop a run before the output is opened.
 */
#include "core/package/kivwriter.h"
#include "testsupport/filesizelimit.h"
#include "zipreport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kiv {
namespace {

constexpr qint64 kMiB = qint64{1024} * 1024;
// Every entry carries this time. The report shows one second less, because zip entry times count
// seconds in steps of two.
const QDateTime kModified(QDate(2024, 3, 5), QTime(14, 7, 37));

// Incompressible bytes, the same for the same seed.
QByteArray noise(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (char& c : bytes) {
        // Each byte is the top eight bits of a multiply-and-add sequence started at seed, so the
        // content repeats for a seed but leaves deflate almost nothing to shrink.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file of `size` bytes that takes no room on disk.
void writeSparse(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Growing a file by resize writes no data, so on file systems with holes the file takes no
    // blocks.
    ASSERT_TRUE(file.resize(size));
}

std::string sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The default single byte passes every size check. The display name is the same for every part
// because the writer checks only paths, roles and sizes.
KivSource bytesPart(const QString& path, KivRole role, const QByteArray& bytes = "x",
                    std::optional<double> volume = std::nullopt) {
    return KivSource::fromBytes(path, role, QStringLiteral("часть"), bytes, volume);
}

KivSource melody(const QByteArray& bytes = "abc") {
    return bytesPart(QStringLiteral("song.mid"), KivRole::melody, bytes);
}

// A part whose file in `folder` is sparse, so that sizes near the limits cost nothing.
KivSource sparsePart(const QString& folder, const QString& path, KivRole role, qint64 size) {
    // Slashes in the part path become underscores, so each part gets a flat file directly inside
    // folder.
    const QString file =
        folder + QLatin1Char('/') + QString(path).replace(QLatin1Char('/'), QLatin1Char('_'));
    writeSparse(file, size);
    return KivSource::fromFile(path, role, QStringLiteral("часть"), file);
}

// Sets every optional head value so the manifest text test sees every key written.
KivManifest head() {
    KivManifest head;
    head.v = 1;
    head.app = QStringLiteral("kiv-editor");
    head.editor = QStringLiteral("1.0.0+3");
    head.uid = QStringLiteral("0123456789abcdef0123456789abcdef");
    head.rev = 3;
    head.artist = QStringLiteral("Исполнитель");
    head.title = QStringLiteral("Песня");
    head.bpm = 120.0;
    head.offsetMs = -250;
    head.stem = QStringLiteral("Песня");
    return head;
}

enum class Outcome { written, cancelled, tooBig, tooManyEntries, changedOnDisk, badArgument, otherError };

struct Attempt {
    Outcome outcome;
    QString message;
};

// KivPackageException and KivArgumentError are caught before UserError because both derive from
// it; in the other order they would come back as otherError.
Attempt attempt(const QString& out, const QList<KivSource>& sources, const KivWriter::Progress& progress = {},
                const KivWriter::CancelCheck& cancelled = {}) {
    try {
        KivWriter::writeSync(out, head(), sources, kModified, progress, cancelled);
        return {Outcome::written, {}};
    } catch (const KivPackageException& e) {
        switch (e.problem()) {
        case KivProblem::tooBig:
            return {Outcome::tooBig, e.message()};
        case KivProblem::tooManyEntries:
            return {Outcome::tooManyEntries, e.message()};
        case KivProblem::changedOnDisk:
            return {Outcome::changedOnDisk, e.message()};
        }
    } catch (const KivArgumentError& e) {
        // The argument's name, when the error names one, before the text the user would see.
        const QString name = e.argumentName() ? *e.argumentName() + QStringLiteral(" | ") : QString();
        return {Outcome::badArgument, name + e.message()};
    } catch (const UserError& e) {
        return {Outcome::otherError, e.message()};
    } catch (const KivCancelled&) {
        return {Outcome::cancelled, {}};
    }
    // Reached only when a KivPackageException carries a problem that the switch does not list.
    return {Outcome::otherError, {}};
}

// Each test gets its own QTemporaryDir, which is removed with everything in it when the fixture
// goes.
class KivWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString out() const { return path(QStringLiteral("out.kiv")); }

private:
    QTemporaryDir m_dir;
};

// One part of every role, from memory and from files, including an empty file, must produce an
// archive that passes the unzip test and is fully readable by the report.
TEST_F(KivWriterTest, writesAPackageThatUnzipAndZipfileReadWhole) {
    const QByteArray midi = noise(300, 1);
    const QByteArray text = QStringLiteral("Ой, то не вечер, то не вечер.\n").repeated(200).toUtf8();
    const QByteArray chart = noise(qsizetype{1536} * 1024, 2); // deflated, over several chunks and outputs
    const QByteArray project = R"({"v": 1})";
    // 2560 KiB plus 17 bytes, so the copy reads two full 1 MiB chunks and a partial third.
    const QByteArray backing = noise(qsizetype{2560} * 1024 + 17, 3);
    const QByteArray vocal = noise(999, 4);
    writeFile(path("chart.txt"), chart);
    writeFile(path("minus.mp3"), backing);
    // An empty file makes a zero-length stored entry; its first read already returns 0.
    writeFile(path("empty.flac"), {});
    const QList<KivSource> sources = {
        KivSource::fromBytes("song.mid", KivRole::melody, "Песня.mid", midi),
        KivSource::fromBytes("song.txt", KivRole::text, "Песня.txt", text),
        KivSource::fromFile("songchart.txt", KivRole::chart, "Песняchart.txt", path("chart.txt")),
        KivSource::fromBytes("project.json", KivRole::project, "project.json", project),
        KivSource::fromFile("audio/1.mp3", KivRole::backing, "Минус.mp3", path("minus.mp3"), 0.8),
        KivSource::fromBytes("audio/2.m4a", KivRole::vocal, "Голос.m4a", vocal, 1.0),
        KivSource::fromFile("audio/3.flac", KivRole::backing, "Тишина.flac", path("empty.flac"), 0.0),
    };
    KivWriter::writeSync(out(), head(), sources, kModified);

    EXPECT_TRUE(testing::unzipTestPasses(out()));
    const Json report = testing::zipReport(out());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["comment"], "");
    EXPECT_TRUE(report["testzip"].is_null());

    // The zip method numbers for deflate and for no compression.
    constexpr int kDeflated = 8;
    constexpr int kStored = 0;
    struct Expected {
        const char* name;
        int method;
        QByteArray content;
    };
    // kiv.json comes first, then the parts in list order. Audio roles are stored and every other
    // part is deflated.
    const std::vector<Expected> expected = {
        {"kiv.json", kDeflated, {}},          {"song.mid", kDeflated, midi},
        {"song.txt", kDeflated, text},        {"songchart.txt", kDeflated, chart},
        {"project.json", kDeflated, project}, {"audio/1.mp3", kStored, backing},
        {"audio/2.m4a", kStored, vocal},      {"audio/3.flac", kStored, {}},
    };
    const Json& entries = report["entries"];
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const Json& entry = entries[i];
        EXPECT_EQ(entry["name"], expected[i].name);
        EXPECT_EQ(entry["method"], expected[i].method);
        // A regular file, writable by its owner and readable by everyone.
        EXPECT_EQ(entry["mode"], 0100644);
        EXPECT_EQ(entry["isDir"], false);
        EXPECT_EQ(entry["flags"], 0); // no data descriptor
        EXPECT_EQ(entry["dateTime"], Json::array({2024, 3, 5, 14, 7, 36}));
        EXPECT_EQ(entry["localHeaderMatches"], true);
        EXPECT_EQ(entry["followsPrevious"], true);
        // The manifest's digest is skipped because its expected content is left empty in the
        // table.
        if (i > 0) {
            EXPECT_EQ(entry["sha256"], sha256Hex(expected[i].content));
        }
    }
    // Entry 2 is the lyric line repeated 200 times. It must deflate to under a quarter of its
    // size, which proves deflate really ran.
    EXPECT_LT(entries[2]["compressedSize"].get<int>(), entries[2]["size"].get<int>() / 4);

    // The manifest lists the parts in their order, each with the digest of the bytes packed.
    const auto manifest = parseJson(testing::reportedContent(entries[0]));
    ASSERT_TRUE(manifest);
    const Json& files = (*manifest)["files"];
    ASSERT_EQ(files.size(), static_cast<std::size_t>(sources.size()));
    // The manifest names roles as text, in source order. Both backing parts therefore read
    // backing.
    const char* roles[] = {"melody", "text", "chart", "project", "backing", "vocal", "backing"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i]["path"], entries[i + 1]["name"]);
        EXPECT_EQ(files[i]["role"], roles[i]);
        EXPECT_EQ(files[i]["sha256"], entries[i + 1]["sha256"]);
    }
}

// Text made of syllables and chart numbers in a varied order, as compressible as a real chart:
// where deflate levels differ in what they find.
QByteArray syllableText(qsizetype size, quint32 seed) {
    static const char* const pieces[] = {"ла", "ли", "ду", "ми", "на",     "со",   "ре", "фа",
                                         "ё",  "ой", "\n", "  ", "0 120 ", "480 ", "1 "};
    QByteArray text;
    quint32 x = seed;
    while (text.size() < size) {
        x = x * 1664525u + 1013904223u;
        // The top byte of the state picks the next piece. Pieces are whole UTF-8 letters, but the
        // final truncate may cut one in half, which deflate does not care about.
        text += pieces[(x >> 24) % std::size(pieces)];
    }
    text.truncate(size);
    return text;
}

// The phone's reader expects raw deflate at level 6: every deflated entry must be, byte for byte,
// what zlib makes of its content at level 6 (memLevel 8), the manifest and a part that is read
// from its file over more than one chunk included.
TEST_F(KivWriterTest, deflatesEverySmallPartAsZlibAtLevelSix) {
    // 1100 KiB, just over one chunk, so the chart file is deflated across two reads from disk.
    writeFile(path("chart.txt"), syllableText(qsizetype{1100} * 1024, 7));
    const QList<KivSource> sources = {
        melody(syllableText(5000, 1)),
        KivSource::fromBytes("song.txt", KivRole::text, "Песня.txt", syllableText(200 * 1024, 2)),
        KivSource::fromFile("songchart.txt", KivRole::chart, "Песняchart.txt", path("chart.txt")),
        KivSource::fromBytes("audio/1.mp3", KivRole::backing, "Минус.mp3", syllableText(3000, 3)),
    };
    KivWriter::writeSync(out(), head(), sources, kModified);
    const Json report = testing::zipReport(out());
    ASSERT_TRUE(report.is_object());
    const char* names[] = {"kiv.json", "song.mid", "song.txt", "songchart.txt", "audio/1.mp3"};
    ASSERT_EQ(report["entries"].size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Json& entry = report["entries"][i];
        EXPECT_EQ(entry["name"], names[i]);
        // The audio part is stored.
        EXPECT_EQ(entry["deflatedAsZlibLevel6"], i + 1 < std::size(names) ? Json(true) : Json(nullptr))
            << names[i];
    }
}

// The manifest must match byte for byte. That means a fixed key order, two-space indent, bpm and
// volumes printed with a decimal point, and no volume key for the melody, which has none.
TEST_F(KivWriterTest, writesTheManifestInItsKeyOrderAndNumberForms) {
    const QList<KivSource> sources = {
        KivSource::fromBytes("song.mid", KivRole::melody, "Песня.mid", "abc"),
        KivSource::fromBytes("audio/1.mp3", KivRole::backing, "Минус.mp3", "", 0.8),
        KivSource::fromBytes("audio/2.ogg", KivRole::vocal, "Голос.ogg", "abc", 1.0),
    };
    KivWriter::writeSync(out(), head(), sources, kModified);
    const Json report = testing::zipReport(out());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(testing::reportedContent(report["entries"][0]), QByteArray(R"({
  "format": "kiv",
  "v": 1,
  "app": "kiv-editor",
  "editor": "1.0.0+3",
  "uid": "0123456789abcdef0123456789abcdef",
  "rev": 3,
  "artist": "Исполнитель",
  "title": "Песня",
  "bpm": 120.0,
  "offsetMs": -250,
  "stem": "Песня",
  "files": [
    {
      "path": "song.mid",
      "role": "melody",
      "name": "Песня.mid",
      "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    },
    {
      "path": "audio/1.mp3",
      "role": "backing",
      "name": "Минус.mp3",
      "volume": 0.8,
      "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    },
    {
      "path": "audio/2.ogg",
      "role": "vocal",
      "name": "Голос.ogg",
      "volume": 1.0,
      "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    }
  ]
})"));
}

// Each row builds a part list in a fresh folder and states how writeSync must end. Rows meant to
// succeed are first run with a cancel check that always answers true. This proves they pass every
// check without writing anything; they are then run again to completion.
TEST(KivWriter, acceptsOrRefusesPartListsAsThePhoneWould) {
    using Make = std::function<QList<KivSource>(const QString& folder)>;
    struct Row {
        std::string label;
        Make sources;
        Outcome outcome; // `cancelled` marks a list that passed every check before writing began
        QString message;
    };
    const auto badPath = [](const QString& path) {
        // attempt puts the argument name and a bar in front of the writer's message, and the bad
        // path ends that message.
        return QStringLiteral("path | неверное имя части: ") + path;
    };
    const QString tooMany = QStringLiteral("Слишком много дорожек для одного файла .kiv.");
    const QString totalTooBig =
        QStringLiteral("Файл слишком большой: в песне KIV всё вместе — не больше 300 МБ.");
    const QString chartTooBig =
        QStringLiteral("Файл «songchart.txt» в архиве слишком большой для нот или текста — больше 4 МБ.");
    const QString oneMelody = QStringLiteral("KivRole.melody: %1");
    const QString atMostOne = QStringLiteral("KivRole.%1: 2");
    const auto withMelody = [](const KivSource& part) {
        return [part](const QString&) { return QList<KivSource>{melody(), part}; };
    };
    // A melody followed by count backing parts: 30 gives 31 parts, the most allowed.
    const auto audioParts = [](int count) {
        QList<KivSource> parts = {melody()};
        for (int i = 1; i <= count; ++i)
            parts.append(bytesPart(QStringLiteral("audio/%1.mp3").arg(i), KivRole::backing));
        return parts;
    };

    std::vector<Row> rows = {
        {"a melody alone", [](const QString&) { return QList<KivSource>{melody()}; }, Outcome::written, {}},
        {"audio in a folder", withMelody(bytesPart("audio/1.mp3", KivRole::backing)), Outcome::written, {}},
        {"an upper-case extension",
         [](const QString&) { return QList<KivSource>{bytesPart("song.MID", KivRole::melody)}; },
         Outcome::written,
         {}},
        {"31 parts", [&](const QString&) { return audioParts(30); }, Outcome::written, {}},
        {"32 parts, refused before any file is read",
         [](const QString& folder) {
             // These files do not exist, yet the error must be the count. The part count is
             // checked before any part's size is taken or any file is opened.
             QList<KivSource> parts = {melody()};
             for (int i = 1; i <= 31; ++i)
                 parts.append(KivSource::fromFile(QStringLiteral("audio/%1.mp3").arg(i), KivRole::backing,
                                                  "x", folder + QStringLiteral("/missing.mp3")));
             return parts;
         },
         Outcome::tooManyEntries, tooMany},
        {"a second song.mid", withMelody(melody()), Outcome::badArgument, badPath("song.mid")},
        {"a second audio/1.mp3",
         [](const QString&) {
             // Duplicate paths are refused by path alone, even when the roles differ. Path checks
             // run over the whole list before any role is counted.
             return QList<KivSource>{melody(), bytesPart("audio/1.mp3", KivRole::backing),
                                     bytesPart("audio/1.mp3", KivRole::vocal)};
         },
         Outcome::badArgument, badPath("audio/1.mp3")},
        {"a melody with the text extension",
         [](const QString&) { return QList<KivSource>{bytesPart("song.txt", KivRole::melody)}; },
         Outcome::badArgument, badPath("song.txt")},
        {"a part named kiv.json", withMelody(bytesPart("kiv.json", KivRole::project)), Outcome::badArgument,
         badPath("kiv.json")},
        {"no melody", [](const QString&) { return QList<KivSource>{bytesPart("song.txt", KivRole::text)}; },
         Outcome::badArgument, oneMelody.arg(0)},
        {"two melodies", withMelody(bytesPart("other.midi", KivRole::melody)), Outcome::badArgument,
         oneMelody.arg(2)},
        {"two charts",
         [](const QString&) {
             // Both chart paths are valid and distinct, so only the role count refuses them,
             // reporting chart with a count of 2.
             return QList<KivSource>{melody(), bytesPart("a.txt", KivRole::chart),
                                     bytesPart("b.txt", KivRole::chart)};
         },
         Outcome::badArgument, atMostOne.arg("chart")},
        {"two projects",
         [](const QString&) {
             // The same at-most-one rule applies to project, which is counted like chart and text.
             return QList<KivSource>{melody(), bytesPart("a.json", KivRole::project),
                                     bytesPart("b.json", KivRole::project)};
         },
         Outcome::badArgument, atMostOne.arg("project")},
        {"a chart of exactly 4 MiB",
         withMelody(bytesPart("songchart.txt", KivRole::chart, QByteArray(4 * kMiB, 'a'))),
         Outcome::written,
         {}},
        {"a chart one byte over 4 MiB",
         withMelody(bytesPart("songchart.txt", KivRole::chart, QByteArray(4 * kMiB + 1, 'a'))),
         Outcome::tooBig, chartTooBig},
        {"a chart file one byte over 4 MiB",
         [](const QString& folder) {
             // A file part's size is the file's length on disk, so a sparse file trips the same 4
             // MiB limit as bytes in memory.
             return QList<KivSource>{melody(),
                                     sparsePart(folder, "songchart.txt", KivRole::chart, 4 * kMiB + 1)};
         },
         Outcome::tooBig, chartTooBig},
        {"exactly 300 MiB in all",
         [](const QString& folder) {
             // 3 melody bytes plus 300 MiB less 3 is exactly the limit, which is allowed. The
             // expected cancelled means the list passed every check; it is never written in full.
             return QList<KivSource>{melody("abc"),
                                     sparsePart(folder, "audio/1.wav", KivRole::vocal, 300 * kMiB - 3)};
         },
         Outcome::cancelled,
         {}},
        {"one byte over 300 MiB in all",
         [](const QString& folder) {
             // One byte more than the row before, refused by the total check before any byte is
             // read.
             return QList<KivSource>{melody("abc"),
                                     sparsePart(folder, "audio/1.wav", KivRole::vocal, 300 * kMiB - 2)};
         },
         Outcome::tooBig, totalTooBig},
        {"200 MiB and 100 MiB of audio and a melody",
         [](const QString& folder) {
             // Audio parts have no limit of their own. Only their sum counts, and with the
             // melody's 3 bytes it passes 300 MiB whatever the order of the list.
             return QList<KivSource>{sparsePart(folder, "audio/1.mp3", KivRole::backing, 200 * kMiB),
                                     sparsePart(folder, "audio/2.mp3", KivRole::backing, 100 * kMiB),
                                     melody()};
         },
         Outcome::tooBig, totalTooBig},
    };
    // Every form of a bad path, on a role whose extension it would otherwise satisfy.
    for (const char* path :
         {"../x.mid", "audio//1.mid", "a b.mid", "./song.mid", "audio/../song.mid", "/song.mid", "song.mid/",
          "", ".mid", "song", "песня.mid", "a\\b.mid", "song.mid\n", "song:1.mid"}) {
        const QString bad = QString::fromUtf8(path);
        // Each bad path is given to a melody alone. Refused forms include empty or dot segments,
        // leading or trailing slashes, blanks, non-ASCII letters, backslashes, a trailing line
        // feed, a colon, a name with no extension, and one that is only an extension.
        rows.push_back({"the path " + std::string(path),
                        [bad](const QString&) { return QList<KivSource>{bytesPart(bad, KivRole::melody)}; },
                        Outcome::badArgument, badPath(bad)});
    }
    // A blank is refused on a text part too, so the path rule does not depend on the role.
    rows.push_back({"a blank in a text path", withMelody(bytesPart("a b.txt", KivRole::text)),
                    Outcome::badArgument, badPath("a b.txt")});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh folder for each row, so no output or part file carries over to the next row.
        QTemporaryDir dir;
        const QString out = dir.filePath("out.kiv");
        const QList<KivSource> sources = row.sources(dir.path());
        const Attempt result = attempt(out, sources, {}, [] { return true; });
        // A list that passes every check is cancelled at its first chunk, before the output is opened.
        const Outcome outcome = result.outcome;
        if (row.outcome == Outcome::written) {
            ASSERT_EQ(outcome, Outcome::cancelled) << result.message.toStdString();
            // Without a cancel check the same list must write a package that has one entry per
            // part plus kiv.json.
            ASSERT_EQ(attempt(out, sources).outcome, Outcome::written);
            EXPECT_TRUE(testing::unzipTestPasses(out));
            const Json report = testing::zipReport(out);
            ASSERT_TRUE(report.is_object());
            EXPECT_EQ(report["entries"].size(), static_cast<std::size_t>(sources.size() + 1));
            continue;
        }
        EXPECT_EQ(outcome, row.outcome) << result.message.toStdString();
        EXPECT_EQ(result.message, row.message);
        // Every refusal happens before the output is opened, so no file may be left behind.
        EXPECT_FALSE(QFile::exists(out));
    }
}

// Each row changes the part file from inside the progress callback at a chosen fraction. It then
// expects changedOnDisk naming that file, and an output left behind only when the change came
// after hashing ended.
TEST_F(KivWriterTest, refusesAFileThatChangesBetweenItsDigestAndItsCopy) {
    using Change = std::function<void(const QString& file)>;
    struct Row {
        const char* label;
        KivRole role;
        const char* partPath;
        double changeAt; // the progress at which the file changes; hashing ends at 0.5
        Change change;
        bool outputLeft; // the change was found after the output was opened
    };
    // Two MiB plus 5 bytes, so the file spans three chunks in each pass.
    constexpr qsizetype kSize = 2 * kMiB + 5;
    // Same size, different bytes. The lengths agree, so only the CRC check at the end of the
    // copied entry can notice.
    const Change rewrite = [](const QString& file) { writeFile(file, noise(kSize, 99)); };
    // One byte more, so the copy stops as soon as a read passes the hashed size.
    const Change grow = [](const QString& file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    };
    // One byte fewer, so the copy ends short of the size given when the entry began.
    const Change shrink = [](const QString& file) { ASSERT_TRUE(QFile::resize(file, kSize - 1)); };
    // At 0.5 every part is hashed but nothing is copied yet. At 0.25 the file grows during
    // hashing, so the digest pass reads past the measured size and throws before the output
    // exists.
    const Row rows[] = {
        {"stored, rewritten", KivRole::backing, "audio/1.mp3", 0.5, rewrite, true},
        // Once the melody is copied, so that the growth is not seen by the digest's last read.
        {"stored, grown", KivRole::backing, "audio/1.mp3", 0.5001, grow, true},
        {"stored, shrunk", KivRole::vocal, "audio/1.mp3", 0.5, shrink, true},
        {"deflated, rewritten", KivRole::chart, "songchart.txt", 0.5, rewrite, true},
        {"grown while it is hashed", KivRole::backing, "audio/1.mp3", 0.25, grow, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const QString file = path("part.bin");
        writeFile(file, noise(kSize, 7));
        QFile::remove(out());
        bool changed = false;
        // The change is made only once, at the first report at or past changeAt.
        const auto progress = [&](double fraction) {
            if (!changed && fraction >= row.changeAt) {
                changed = true;
                row.change(file);
            }
        };
        const QList<KivSource> sources = {melody(), KivSource::fromFile(row.partPath, row.role, "x", file)};
        const Attempt result = attempt(out(), sources, progress);
        // Guards against a pass where changeAt was never reached and the file never changed.
        EXPECT_TRUE(changed);
        EXPECT_EQ(result.outcome, Outcome::changedOnDisk) << result.message.toStdString();
        EXPECT_EQ(result.message,
                  QStringLiteral("Файл «%1» изменился во время упаковки. Дождись, пока его допишут, "
                                 "и упакуй песню ещё раз.")
                      .arg(file));
        // Changes found while hashing leave no output. Those found while copying leave the partly
        // written file.
        EXPECT_EQ(QFile::exists(out()), row.outputLeft);
    }
}

// Each row points the output or the part at something unusable and expects a UserError whose
// message names the file and gives the reason.
TEST_F(KivWriterTest, namesTheFileThatCannotBeReadOrWritten) {
    struct Row {
        const char* label;
        QString out;
        QString partFile;
        QString message;
        rlim_t sizeLimit = 0;     // a disk that fills up
        bool outputThere = false; // what the output names was there before
    };
    writeFile(path("minus.mp3"), "mp3");
    // 64 KiB, more than the 4096 that row sets as its size limit, so copying this part hits the
    // limit.
    writeFile(path("long.mp3"), QByteArray(64 * 1024, 'x'));
    // Folders named like a part and like an output, so that opening them as files fails.
    QDir(path(".")).mkpath("folder.mp3");
    QDir(path(".")).mkpath("folder.kiv");
    const Row rows[] = {
        {"a missing part", out(), path("missing.mp3"),
         QStringLiteral("Не удалось открыть файл «%1»: файл не найден").arg(path("missing.mp3"))},
        {"an output in a missing folder", path("no/out.kiv"), path("minus.mp3"),
         QStringLiteral("Не удалось создать файл «%1»: папка не найдена").arg(path("no/out.kiv"))},
        {"a disk that fills up", out(), path("long.mp3"),
         QStringLiteral("Не удалось записать файл «%1»: файл больше, чем позволяет система").arg(out()),
         4096},
        // Qt refuses these by itself, with no system call that fails: the reason is ours.
        {"a part that is a folder", out(), path("folder.mp3"),
         QStringLiteral("Не удалось открыть файл «%1»: не файл").arg(path("folder.mp3"))},
        {"an output that is a device", "/dev/null", path("minus.mp3"),
         QStringLiteral("Не удалось записать файл «/dev/null»: не файл"), 0, true},
        {"an output that is a folder", path("folder.kiv"), path("minus.mp3"),
         QStringLiteral("Не удалось создать файл «%1»: не файл").arg(path("folder.kiv")), 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        QFile::remove(out());
        const QList<KivSource> sources = {
            melody(), KivSource::fromFile("audio/1.mp3", KivRole::backing, "x", row.partFile)};
        std::optional<testing::FileSizeLimit> limit;
        if (row.sizeLimit)
            limit.emplace(row.sizeLimit);
        errno = ENOENT; // what an earlier call left behind
        const Attempt result = attempt(row.out, sources);
        // The limit is lifted before the checks, so the existence test below runs without it.
        limit.reset();
        EXPECT_EQ(result.outcome, Outcome::otherError);
        EXPECT_EQ(result.message, row.message);
        // Only the output's own failures come after it is open, and a partly written output is
        // the caller's to delete.
        EXPECT_EQ(QFile::exists(row.out), row.sizeLimit != 0 || row.outputThere);
    }
}

// One ten-byte part gives exactly two reports. Against a denominator of 20, hashing adds 10 for
// 0.5 and copying adds 10 for 1.0. The manifest is not counted.
TEST_F(KivWriterTest, reportsHalfAfterHashingAndAllAfterWritingOneSmallPart) {
    std::vector<double> reports;
    KivWriter::writeSync(out(), head(), {melody("0123456789")}, kModified,
                         [&](double f) { reports.push_back(f); });
    EXPECT_EQ(reports, (std::vector<double>{0.5, 1.0}));
}

TEST_F(KivWriterTest, reportsAndStopsBetweenChunksOfALargeStoredPart) {
    writeFile(path("minus.wav"), noise(3 * kMiB + 10, 5)); // four chunks
    const QList<KivSource> sources = {
        melody("0123456789"), KivSource::fromFile("audio/1.wav", KivRole::backing, "x", path("minus.wav"))};
    std::vector<double> reports;
    KivWriter::writeSync(out(), head(), sources, kModified, [&](double f) { reports.push_back(f); });
    // The fraction never decreases across both passes.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 1.0);
    // Reports strictly between half and all come from the copy pass: the melody, then each audio
    // chunk but the last, which reaches 1.0.
    const auto writing =
        std::count_if(reports.begin(), reports.end(), [](double f) { return f > 0.5 && f < 1.0; });
    EXPECT_GE(writing, 4); // the melody and three of the four chunks of audio

    // A cancel asked while the audio is being copied ends the writing before its last chunk.
    double last = 0;
    // The cancel check sees the last fraction reported. After the first audio chunk is copied,
    // about 4 MiB of roughly 6 MiB counted gives near 0.67. The check after that chunk therefore
    // answers true, with three chunks still uncopied.
    const Attempt result = attempt(
        out(), sources, [&](double f) { last = f; }, [&] { return last > 0.6; });
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    EXPECT_GT(last, 0.6);
    EXPECT_LT(last, 0.9);
}

} // namespace
} // namespace kiv
