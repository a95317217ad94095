/*
 * Tests sending a desk project to the phone as a `.kiv` zip package. The package holds `kiv.json`,
 * then four fixed parts, then the picked audio numbered from 1. The tests cover the packing job
 * and its failures, how the manifest's uid and revision grow, the track-choice rules with their
 * count and size limits, the choice dialog, and the whole `deskSendToPhone` flow. That flow runs
 * through the save dialog, the progress dialog, overwrite and cancel. `SendTest` adds a fake media
 * service to `FlowTest` and runs jobs to their end on the manual clock. `SendFlowTest` wraps the
 * flow in a bool task so its end can be observed.
 */
#include "core/audio/wavwriter.h"
#include "core/package/tests/zipreport.h"
#include "fakemedia.h"
#include "features/deskeditor/jobs/desksend.h"
#include "features/deskeditor/jobs/desksenddialog.h"
#include "flowtesting.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/accessiblenames.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QRegularExpression>

namespace kiv {
namespace {

using testing::FlowTest;

// The content is one repeated filler byte. Only the size matters to the tests. The `ASSERT`
// returns from this void function if the open fails.
void writeFile(const QString& path, qint64 bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, '\x5a'));
}

// A small song with two tracks in `folder`: the backing "Минус" and the voice "Вокал".
std::shared_ptr<DeskProject> songProject(const QString& folder) {
    auto project = std::make_shared<DeskProject>();
    project->artist = "Группа";
    project->title = "Звезда";
    project->fileStem = "zvezda";
    // Eight notes, four cells apart. Pitches cycle through 60 + i % 5, giving 60–64 and then
    // 60–62.
    for (int i = 0; i < 8; ++i) {
        auto note = std::make_shared<DeskNote>(DeskNote::atCell(60 + i % 5, i * 4));
        note->syllable = QString("ла");
        project->notes.append(note);
    }
    writeFile(folder + "/minus.mp3", 4000);
    writeFile(folder + "/vocal.wav", 3000);
    // The third and fourth values reappear in the packed `project.json` as "v" and "mu" (0.7 and
    // false for the backing).
    project->tracks.append(
        std::make_shared<DeskTrack>(DeskTrack{folder + "/minus.mp3", "Минус", 0.7, false}));
    project->tracks.append(std::make_shared<DeskTrack>(DeskTrack{folder + "/vocal.wav", "Вокал", 0.5, true}));
    return project;
}

class SendTest : public FlowTest {
protected:
    // Every job and flow in these tests decodes through the fake, unless a test swaps
    // `services.media` itself.
    SendTest() { services.media = &media; }

    // songProject, with both tracks known to the decoding service as audio.
    std::shared_ptr<DeskProject> song() {
        auto project = songProject(songDir.path());
        for (const auto& track : project->tracks)
            media.known.insert(track->path, MediaInfo{1'000'000, 44100, 2, 0, QStringLiteral("mp3")});
        return project;
    }

    // Runs the job on the chosen tracks as the flow would, until it has ended.
    std::shared_ptr<testing::Settled<QString>>
    runJob(DeskProject& project, const QList<DeskSendTrack>& chosen, const QString& target) {
        const DeskArtifacts artifacts = project.buildArtifacts();
        const KivManifest head = deskKivHead(project); // first: the copy of project.json carries its uid
        auto job =
            std::make_shared<DeskSendJob>(target, head, deskKivSources(project, artifacts, chosen), services);
        // The job's task is settled and then driven on the manual clock until it has ended, with
        // either a value or an error.
        auto settled = testing::settle(job->run());
        testing::runUntil(*clock, [&] { return settled->done; });
        return settled;
    }

    // Runs the job and answers where the package went.
    QString pack(DeskProject& project, const QList<DeskSendTrack>& chosen, const QString& target) {
        const auto settled = runJob(project, chosen, target);
        // A failed run is reported with its text. An empty path is returned so the caller's
        // comparison fails instead of dereferencing a missing value.
        if (settled->error) {
            ADD_FAILURE() << errorText(settled->error).toStdString();
            return {};
        }
        return *settled->value;
    }

    testing::FakeMediaService media;
    QTemporaryDir songDir, outDir;
};

TEST_F(SendTest, packsTheTickedTrackAfterTheFourFixedPartsWithRightDigests) {
    auto project = song();
    const QList<DeskSendTrack> chosen = {DeskSendTrack::of(project->tracks[0])};
    const QString target = outDir.filePath("song.kiv");
    ASSERT_EQ(pack(*project, chosen, target), target);
    EXPECT_TRUE(testing::unzipTestPasses(target));
    const Json report = testing::zipReport(target);
    ASSERT_TRUE(report.is_object());
    QStringList names;
    for (const Json& entry : report["entries"])
        names << QString::fromStdString(entry["name"].get<std::string>());
    // The order is fixed: manifest first, then the four fixed parts, then the audio numbered from
    // 1.
    EXPECT_EQ(names, QStringList({"kiv.json", "song.mid", "song.txt", "songchart.txt", "project.json",
                                  "audio/1.mp3"}));

    const Json manifest = *parseJson(testing::reportedContent(report["entries"][0]));
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(manifest["uid"])).hasMatch());
    EXPECT_EQ(manifest["rev"], 1);
    EXPECT_EQ(manifest["stem"], "zvezda");
    // Manifest file `i-1` describes report entry `i`, because `kiv.json` is not listed in its own
    // manifest. Entry 5 (audio/1.mp3) is therefore `files[4]`.
    for (std::size_t i = 1; i < report["entries"].size(); ++i) {
        const Json& entry = report["entries"][i];
        EXPECT_EQ(manifest["files"][i - 1]["path"], entry["name"]);
        EXPECT_EQ(manifest["files"][i - 1]["sha256"], entry["sha256"]);
    }
    EXPECT_EQ(manifest["files"][4]["role"], "backing");
    // The name shown on the phone is the track's name plus its file's extension.
    EXPECT_EQ(manifest["files"][4]["name"], "Минус.mp3");

    // Entry 4 is the packed `project.json`. It keeps only the chosen track, with its path
    // rewritten to the path inside the package.
    const Json copy = *parseJson(testing::reportedContent(report["entries"][4]));
    ASSERT_EQ(copy["tracks"].size(), 1u);
    EXPECT_EQ(copy["tracks"][0], Json::parse(R"({"f": "audio/1.mp3", "n": "Минус", "v": 0.7, "mu": false})"));
    EXPECT_EQ(copy["uid"], manifest["uid"]);
    EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());
}

// Whatever goes wrong in the worker, the user's file stays as it was and no temporary file stays.
TEST_F(SendTest, aSendThatFailsSaysWhyAndLeavesTheTargetAndNoTemporaryFile) {
    const QString scripted = QStringLiteral(KIV_SCRIPTED_WORKER);
    // `message` is a prefix the failure's text must start with. A null `QString` means the run
    // must end as a cancellation.
    const struct {
        const char* what;
        QString program;
        const char* title; // the scripted worker's behaviour
        bool trackGone;
        QString message; // none: cancelled
    } cases[] = {
        {"killed mid-pack", scripted, "crash", false, "упаковка прервалась"},
        {"an error answer", scripted, R"(["err", "Файл слишком большой"])", false, "Файл слишком большой"},
        {"an error without its text", scripted, R"(["err"])", false, "упаковка прервалась"},
        {"a missing track", QStringLiteral(KIV_WORKER), "Звезда", true, "Не удалось открыть файл «"},
        {"a bare cancelled", scripted, R"(["cancelled"])", false, QString()},
        {"a cancelled with more", scripted, R"(["cancelled", 0])", false, "упаковка прервалась"},
        {"an unknown final", scripted, R"(["bogus"])", false, "упаковка прервалась"},
        {"a done with more", scripted, R"(["done", "x"])", false, "упаковка прервалась"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = song();
        project->title = c.title;
        if (c.trackGone)
            QFile::remove(project->tracks[0]->path);
        services.workerProgram = c.program;
        const QString target = outDir.filePath("song.kiv");
        // An 8-byte file sits at the target beforehand. The checks below prove it is neither
        // replaced nor joined by a leftover.
        writeFile(target, 8);
        const auto settled = runJob(*project, {DeskSendTrack::of(project->tracks[0])}, target);
        ASSERT_TRUE(settled->error);
        // `isNull` separates `QString()` from an empty string. Only the bare cancelled case uses
        // it.
        if (c.message.isNull()) {
            EXPECT_THROW(std::rethrow_exception(settled->error), DeskExportCancelled);
        } else {
            // Any exception other than a `DeskExportFailure` is recorded as a failure, with its
            // text.
            try {
                std::rethrow_exception(settled->error);
            } catch (const DeskExportFailure& failure) {
                EXPECT_TRUE(failure.message().startsWith(c.message)) << failure.message().toStdString();
            } catch (...) {
                ADD_FAILURE() << errorText(std::current_exception()).toStdString();
            }
        }
        EXPECT_EQ(QFileInfo(target).size(), 8);
        EXPECT_EQ(QDir(outDir.path()).entryList(QDir::Files), QStringList("song.kiv"));
        EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());
    }
}

TEST_F(SendTest, twiceOnOneProjectKeepsTheUidAndRaisesTheRevisionOnly) {
    auto project = song();
    const Json before = project->toJson();
    // Two heads taken in a row share one uid, and the second's revision is the first's plus one.
    // Apart from uid and rev, the project's JSON stays the same.
    const KivManifest first = deskKivHead(*project);
    const KivManifest second = deskKivHead(*project);
    ASSERT_TRUE(first.uid);
    EXPECT_EQ(first.uid, second.uid);
    EXPECT_EQ(*second.rev, *first.rev + 1);
    Json after = project->toJson();
    after.erase("uid");
    after.erase("rev");
    Json was = before;
    was.erase("uid");
    was.erase("rev");
    EXPECT_EQ(after, was);
    EXPECT_EQ(first.app, "kiv-editor");
    EXPECT_EQ(first.editor, "1.0.0+3");
    EXPECT_EQ(deskKivFileName(*project), "Группа - Звезда.kiv");
    // A title of only spaces together with an empty artist falls back to the untitled name.
    project->title = "  ";
    project->artist = "";
    EXPECT_EQ(deskKivFileName(*project), "Без названия.kiv");
}

TEST(DeskSendChoiceTest, startsWithUsableUnmutedBackingsAndBlocksPast27TracksOr300Mb) {
    QTemporaryDir dir;
    QList<DeskSendTrack> tracks;
    // 28 tracks of 10 bytes each, one more than the 27 allowed. The blocker clears as soon as one
    // track is unpicked.
    for (int i = 0; i < 28; ++i) {
        writeFile(dir.filePath(QString("t%1.mp3").arg(i)), 10);
        tracks.append(DeskSendTrack::of(std::make_shared<DeskTrack>(
            DeskTrack{dir.filePath(QString("t%1.mp3").arg(i)), QString("Трек %1").arg(i)})));
    }
    DeskSendChoice many(tracks, 100);
    EXPECT_EQ(many.chosen().size(), 28);
    EXPECT_EQ(many.blocker(), "Дорожек больше 27 — столько в один файл не поместится. Сними лишние.");
    many.setPicked(5, false);
    EXPECT_FALSE(many.blocker());

    // The base size is `limit - 10`, and the one 10-byte track brings the total to exactly
    // `limit`. That is still allowed. With `limit - 9` the total is one byte over, and it is
    // blocked.
    const std::int64_t limit = 314572800;
    DeskSendChoice exact(tracks.mid(0, 1), limit - 10);
    EXPECT_EQ(exact.total(), limit);
    EXPECT_FALSE(exact.blocker());
    DeskSendChoice over(tracks.mid(0, 1), limit - 9);
    EXPECT_TRUE(over.blocker()->startsWith("Файл выйдет больше 300 МБ"));
    // No-audio mode empties `chosen()` and lifts the size blocker. The pick itself is kept, so
    // switching back restores the one chosen track.
    over.setNoAudio(true);
    EXPECT_FALSE(over.blocker());
    EXPECT_TRUE(over.chosen().isEmpty());
    EXPECT_TRUE(over.picked(0)); // kept for when the switch goes off
    over.setNoAudio(false);
    EXPECT_EQ(over.chosen().size(), 1);
}

TEST(DeskSendChoiceTest, notesSayWhyATrackCannotGoAndWhatItLooksLike) {
    QTemporaryDir dir;
    writeFile(dir.filePath("song.wma"), 10);
    // 2·1048576 + 100000 = 2197152 bytes, about 2.095 MiB, is shown as "2,1 МБ". The FLAC's exact
    // 12 MiB is shown as "12 МБ".
    writeFile(dir.filePath("vocal.wav"), 2 * 1048576 + 100000);
    writeFile(dir.filePath("backing.flac"), 12 * 1048576);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp3"));
    const QList<DeskSendTrack> tracks = {
        DeskSendTrack::of(std::make_shared<DeskTrack>(DeskTrack{dir.filePath("gone.mp3"), "Пропавший"})),
        DeskSendTrack::of(std::make_shared<DeskTrack>(DeskTrack{dir.filePath("song.wma"), "Песня"})),
        DeskSendTrack::of(
            std::make_shared<DeskTrack>(DeskTrack{dir.filePath("vocal.wav"), "Вокал", 0.8, true})),
        DeskSendTrack::of(std::make_shared<DeskTrack>(DeskTrack{dir.filePath("backing.flac"), " "})),
        DeskSendTrack::of(std::make_shared<DeskTrack>(DeskTrack{dir.filePath("folder.mp3"), "Папка"})),
        DeskSendTrack::of(std::make_shared<DeskTrack>(DeskTrack{dir.filePath(".hidden"), "Скрытый"})),
    };
    DeskSendChoice choice(tracks, 0);
    EXPECT_EQ(choice.note(0), "файл не найден");
    EXPECT_EQ(choice.note(1), "формат .wma телефон не сыграет");
    EXPECT_EQ(choice.note(2), "WAV · 2,1 МБ · похоже на вокал · заглушена");
    EXPECT_EQ(choice.note(3), "FLAC · 12 МБ");
    // A directory, even one named like an mp3, gets the same note as a missing file.
    EXPECT_EQ(choice.note(4), "файл не найден"); // a folder is never a track
    EXPECT_EQ(tracks[5].ext(), "");
    EXPECT_FALSE(choice.changeable(0));
    // The muted vocal starts unpicked but can still be ticked. The missing track cannot be
    // changed.
    EXPECT_FALSE(choice.picked(2));
    EXPECT_TRUE(choice.changeable(2));
    // A blank track name falls back to the file's own name.
    EXPECT_EQ(tracks[3].phoneName(), "backing.flac");
    EXPECT_EQ(tracks[2].phoneName(), "Вокал.wav");
    choice.setPicked(2, true);
    // With an empty project the sources are the four fixed parts plus the two chosen tracks. The
    // tracks are numbered in track order, so the vocal at index 2 becomes audio/1.wav before the
    // backing's audio/2.flac.
    QList<KivSource> sources = deskKivSources(DeskProject{}, DeskArtifacts{}, choice.chosen());
    ASSERT_EQ(sources.size(), 6);
    EXPECT_EQ(sources[4].role(), KivRole::vocal);
    EXPECT_EQ(sources[4].path(), "audio/1.wav");
    EXPECT_EQ(sources[5].role(), KivRole::backing);
    EXPECT_EQ(sources[5].path(), "audio/2.flac");
}

TEST_F(SendTest, theDialogTicksBlocksAndSavesTheChoice) {
    auto project = song();
    writeFile(songDir.filePath("song.wma"), 10);
    project->tracks.append(
        std::make_shared<DeskTrack>(DeskTrack{songDir.filePath("song.wma"), "Старый минус"}));
    auto answer = testing::settle(
        deskShowSendDialog(page,
                           {DeskSendTrack::of(project->tracks[0]), DeskSendTrack::of(project->tracks[1]),
                            DeskSendTrack::of(project->tracks[2])},
                           314572800 - 4000, QString("Телефон не увидит 2 ноты.")));
    settle();
    auto* dialog = shell.findChild<DeskSendDialog*>();
    ASSERT_NE(dialog, nullptr);
    // A screen reader names each box by its track, not "check box, checked" three times.
    EXPECT_TRUE(testing::everyControlNamed(*dialog));
    EXPECT_EQ(testing::controlNames(*dialog),
              QStringList({"Без аудио — только ноты и слоги", "Минус", "Вокал", "Старый минус"}));
    EXPECT_EQ(dialog->width(), 520);
    EXPECT_TRUE(dialog->box(0)->isChecked());
    EXPECT_FALSE(dialog->box(1)->isChecked());
    EXPECT_FALSE(dialog->box(2)->isEnabled());
    EXPECT_EQ(dialog->sizeLine()->text(), "Размер файла: ~300 МБ");
    EXPECT_TRUE(topButton("Сохранить .kiv…")->isEnabled());
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskjobs-send.png"));

    // Ticking the 3000-byte vocal pushes the total over the limit. The size line then names the
    // blocker and save is disabled.
    QTest::mouseClick(dialog->box(1), Qt::LeftButton);
    EXPECT_TRUE(dialog->box(1)->isChecked());
    EXPECT_TRUE(dialog->sizeLine()->text().startsWith("Файл выйдет больше 300 МБ"));
    EXPECT_FALSE(topButton("Сохранить .kiv…")->isEnabled());
    // No-audio mode unticks and disables the boxes and unblocks save. Switching it back restores
    // both ticks.
    dialog->noAudioSwitch()->click();
    EXPECT_FALSE(dialog->box(0)->isChecked());
    EXPECT_FALSE(dialog->box(0)->isEnabled());
    EXPECT_TRUE(topButton("Сохранить .kiv…")->isEnabled());
    dialog->noAudioSwitch()->click();
    EXPECT_TRUE(dialog->box(0)->isChecked() && dialog->box(1)->isChecked());
    // The vocal is unticked again, so only the backing is answered.
    QTest::mouseClick(dialog->box(1), Qt::LeftButton);
    press("Сохранить .kiv…");
    testing::runUntil(*clock, [&] { return answer->done; });
    ASSERT_TRUE(answer->value && answer->value->has_value());
    ASSERT_EQ((*answer->value)->size(), 1);
    EXPECT_EQ((**answer->value)[0].track, project->tracks[0]);
}

class SendFlowTest : public SendTest {
protected:
    std::shared_ptr<testing::Settled<bool>> send(std::shared_ptr<DeskProject> project) {
        return testing::settle(
            [](QWidget* c, DeskJobServices s, std::shared_ptr<DeskProject> p) -> QCoro::Task<bool> {
                QCoro::Task<void> sent = deskSendToPhone(c, s, p);
                co_await sent;
                co_return true;
            }(page, services, std::move(project)));
    }
};

TEST_F(SendFlowTest, refusesAProjectWithoutNotesOrWithNotesThePhoneDrops) {
    auto empty = std::make_shared<DeskProject>();
    auto flow = send(empty);
    settle();
    EXPECT_EQ(topTitle(), "Нот пока нет");
    EXPECT_EQ(topBody(), "Сначала добавь ноты: двойной щелчок по пустому месту сетки.");
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });

    auto tiny = std::make_shared<DeskProject>();
    // Notes of 16 ticks are too short for the phone. The flow refuses before the send dialog
    // opens, and no revision is spent.
    tiny->bpm = 300; // 20 ms = 16 ticks here
    for (int i = 0; i < 3; ++i)
        tiny->notes.append(std::make_shared<DeskNote>(DeskNote{60, i * 480, 16}));
    flow = send(tiny);
    settle();
    EXPECT_EQ(topTitle(), "Телефон не прочитает ноты");
    EXPECT_EQ(shell.findChild<DeskSendDialog*>(), nullptr);
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(tiny->rev, 0);

    // Syllables that the phone would read on other notes: the refusal of the files' build, as a
    // sentence of its own, before anything is asked.
    auto split = std::make_shared<DeskProject>();
    // A syllable with a space is refused in a message of its own, before the choice dialog is
    // shown.
    split->notes.append(std::make_shared<DeskNote>(DeskNote{60, 0, 480, QStringLiteral("и я")}));
    flow = send(split);
    settle();
    EXPECT_EQ(topTitle(), "Не получится отправить");
    EXPECT_EQ(topBody(), "В слоге пробел или перенос строки — нота 1 (такт 1) «и я»: телефон разделит его на "
                         "части, и слоги следующих нот съедут. Исправь этот слог.");
    EXPECT_EQ(shell.findChild<DeskSendDialog*>(), nullptr);
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(split->rev, 0);
}

TEST_F(SendFlowTest, withoutTracksSendsTheFourFixedPartsAndShowsTheFileInItsFolder) {
    auto project = song();
    project->tracks.clear();
    // The answer has no extension, and the flow adds `.kiv`.
    dialogs.answer(outDir.filePath("Песня"));
    auto flow = send(project);
    settle();
    EXPECT_NE(shell.findChild<QLabel*>(), nullptr);
    bool saysNoTracks = false;
    for (QLabel* label : topModal()->findChildren<QLabel*>())
        saysNoTracks |= label->text() == "Дорожек в проекте нет — в файл войдут ноты, слоги и текст.";
    EXPECT_TRUE(saysNoTracks);
    press("Сохранить .kiv…");
    testing::runUntil(*clock, [&] { return topTitle() == "Файл для телефона готов"; });
    EXPECT_EQ(dialogs.suggested.last(), "Группа - Звезда.kiv");
    EXPECT_EQ(dialogs.offeredExtensions, QStringList("kiv"));
    EXPECT_EQ(dialogs.initialFolders.last(), folders.downloads());
    const QString target = outDir.filePath("Песня.kiv");
    EXPECT_TRUE(topBody().startsWith(target + "\n\nПерешли его на телефон"));
    // Showing the folder leaves the result dialog open. Without a file manager, a snack bar names
    // the folder instead.
    press("Показать в папке");
    EXPECT_EQ(launcher.shown, QStringList(target));
    EXPECT_EQ(topTitle(), "Файл для телефона готов"); // stays open
    // A desktop without a file manager: the snack bar says where the file lies.
    launcher.hasFileManager = false;
    press("Показать в папке");
    settle();
    EXPECT_EQ(snackText(), "Файловый менеджер не открылся. Папка файла: " + outDir.path());
    EXPECT_EQ(topTitle(), "Файл для телефона готов");
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });
    const Json report = testing::zipReport(target);
    // Without tracks the package holds only the manifest and the four fixed parts. The send raised
    // the revision to 1.
    EXPECT_EQ(report["entries"].size(), 5u);
    EXPECT_EQ(project->rev, 1);
    EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());
}

TEST_F(SendFlowTest, filesThatHoldNoSoundAreShownAsNotAudioAndLeftOut) {
    // The real ffmpeg service decides what counts as audio here, not the fake.
    FfmpegMediaService ffmpeg;
    services.media = &ffmpeg;
    auto project = song();
    project->tracks.clear();
    const QString wav = songDir.filePath("real.wav");
    WavWriter writer = WavWriter::open(wav, 1, 44100);
    // Writes 22050 mono frames at 44100 Hz, which is half a second of constant signal.
    writer.writeFrames(std::vector<std::vector<float>>{std::vector<float>(22050, 0.25f)}, 0, 22050);
    writer.close();
    QFile text(songDir.filePath("fake.mp3"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("это не звук, а текст\n");
    text.close();
    // A text file named `.mp3` and an empty `.mp3`. Both must come out unticked and disabled, with
    // a "not audio" note.
    writeFile(songDir.filePath("empty.mp3"), 0);
    for (const char* name : {"real.wav", "fake.mp3", "empty.mp3"})
        project->tracks.append(std::make_shared<DeskTrack>(DeskTrack{songDir.filePath(name), name}));
    dialogs.answer(outDir.filePath("song.kiv"));
    auto flow = send(project);
    settle();
    auto* dialog = shell.findChild<DeskSendDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->box(0)->isChecked() && dialog->box(0)->isEnabled());
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(dialog->box(i)->isChecked());
        EXPECT_FALSE(dialog->box(i)->isEnabled());
        EXPECT_TRUE(dialog->choice().note(i).startsWith("не аудио: "))
            << dialog->choice().note(i).toStdString();
    }
    EXPECT_EQ(dialog->choice().note(1), "не аудио: формат файла не распознан");
    press("Сохранить .kiv…");
    testing::runUntil(*clock, [&] { return topTitle() == "Файл для телефона готов"; });
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });
    const Json report = testing::zipReport(outDir.filePath("song.kiv"));
    ASSERT_TRUE(report.is_object());
    QStringList names;
    for (const Json& entry : report["entries"])
        names << QString::fromStdString(entry["name"].get<std::string>());
    EXPECT_EQ(names, QStringList({"kiv.json", "song.mid", "song.txt", "songchart.txt", "project.json",
                                  "audio/1.wav"}));
}

TEST_F(SendFlowTest, aBareNameBesideItsKivAsksAndAFolderAtTheTargetGivesANumberedName) {
    auto project = song();
    // A folder, with content inside, sits at the name the save would take.
    ASSERT_TRUE(QDir(outDir.path()).mkpath("held.kiv/inside"));
    // The bare name gets `.kiv` added, which meets the folder and brings the overwrite question.
    dialogs.answer(outDir.filePath("held"));
    auto flow = send(project);
    settle();
    press("Сохранить .kiv…");
    testing::runUntil(*clock, [&] { return topTitle() == "Файл уже есть"; });
    EXPECT_EQ(topBody(), "Перезаписать?\n" + outDir.filePath("held.kiv"));
    press("Перезаписать");
    // The folder cannot be replaced, so the package is written under the next numbered name.
    testing::runUntil(*clock, [&] { return topTitle() == "Сохранено под другим именем"; });
    EXPECT_TRUE(topBody().startsWith("Файл " + outDir.filePath("held.kiv") + " занят другой программой"));
    EXPECT_TRUE(topBody().contains(outDir.filePath("held (2).kiv")));
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_TRUE(testing::unzipTestPasses(outDir.filePath("held (2).kiv")));
    // The folder of the last send is offered next time.
    dialogs.answer(std::nullopt);
    flow = send(project);
    settle();
    press("Сохранить .kiv…");
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(dialogs.initialFolders.last(), outDir.path());
    EXPECT_EQ(project->rev, 1); // cancelled in the save dialog: no revision
}

TEST_F(SendFlowTest, aSaveDialogThatCannotShowSaysWhyAndWritesNothing) {
    auto project = song();
    // The save dialog fails to show. The flow waits on the error message, spends no revision, and
    // leaves no temporary files.
    dialogs.saveFails = true;
    auto flow = send(project);
    settle();
    press("Сохранить .kiv…");
    testing::runUntil(*clock, [&] { return topTitle() == "Не получится сохранить"; });
    EXPECT_EQ(topBody(), "Не открылось окно сохранения: нет окна");
    EXPECT_FALSE(flow->done); // until the message is closed
    press("Понятно");
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(project->rev, 0);
    EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());
}

TEST_F(SendFlowTest, cancellingALargePackClosesAtOnceAndLeavesNothing) {
    auto project = song();
    // A 280,000,000-byte backing makes the packing long enough to be cancelled while it runs.
    writeFile(songDir.filePath("minus.mp3"), 280'000'000);
    dialogs.answer(outDir.filePath("big.kiv"));
    auto flow = send(project);
    settle();
    // No settling from here on: time must not wait for the worker to end.
    QTest::mouseClick(topButton("Сохранить .kiv…"), Qt::LeftButton);
    // The wait is in real time until the progress passes 0 %, which shows the worker is packing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* step = shell.findChild<QLabel*>("step");
            return step && step->text().startsWith("Упаковка: ") && step->text() != "Упаковка: 0 %";
        },
        120'000));
    // The cancel closes the modal in the click. The flow then ends with a 4-second snack bar. The
    // test then waits for the worker to exit and its temporary files to be cleaned up, and the
    // target must never appear.
    QTest::mouseClick(topButton("Отмена"), Qt::LeftButton);
    EXPECT_EQ(topModal(), nullptr);
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(snackText(), "Отправка отменена");
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::milliseconds(4000));
    testing::runUntil(*clock,
                      [&] { return !workerRunning() && testing::jobFiles(folders.temporary()).isEmpty(); });
    EXPECT_FALSE(QFile::exists(outDir.filePath("big.kiv")));
}

} // namespace
} // namespace kiv
