/*
 * Drives the exportTrackAs flow through its dialogs with a fake media service, a scripted worker
 * program and a fake clock. It checks the texts of the format question and its warnings, the
 * refusals to write over project tracks, and how the typed extension and existing files decide the
 * target. It also covers the decode format, the messages on silence, unreadable formats and
 * lowered levels, the WAV fallback when m4a fails, and cancelling at each stage. After every flow
 * the temporary folder must hold no file of the job.
 */
#include "core/audio/wavreader.h"
#include "fakemedia.h"
#include "features/deskeditor/jobs/deskexport.h"
#include "flowtesting.h"
#include "testsupport/accessiblenames.h"

#include <QRadioButton>

#include <csignal>

namespace kiv {
namespace {

using testing::FlowTest;

// dur rounds to whole seconds (217.6 → 3:38, 59.5 → 1:00). semis writes negatives with U+2212, and
// tempo and dec use a decimal comma. defaultStem leaves out a shift of 0 and a tempo of 1, and
// writes the tempo with a dot and two decimals. withExt counts a dot only in the file's own name,
// for either slash style.
TEST(DeskExportTexts, formatDurationsShiftsTemposAndNames) {
    using namespace DeskExportTexts;
    EXPECT_EQ(dur(185), "3:05");
    EXPECT_EQ(dur(217.6), "3:38");
    EXPECT_EQ(dur(59.5), "1:00");
    EXPECT_EQ(semis(2), "+2 полут.");
    EXPECT_EQ(semis(-2), "\u22122 полут.");
    EXPECT_EQ(tempo(0.85), "×0,85");
    EXPECT_EQ(dec(1, 5.0), "5,0");
    EXPECT_EQ(defaultStem("Минус", -2, 0.9), "Минус -2пт 0.90x");
    // Each of ':', '?', '*' and the control byte becomes '_', giving "a_b___", and the leading
    // space and the trailing dots and spaces are trimmed. A name of dots alone falls back to
    // "Дорожка".
    EXPECT_EQ(defaultStem(" a:b?*\x01. . ", 1, 1), "a_b___ +1пт");
    EXPECT_EQ(defaultStem("...", 0, 1.25), "Дорожка 1.25x");
    EXPECT_EQ(withExt("/m/song.m4a"), "/m/song.wav");
    EXPECT_EQ(withExt("/m/dir.x/song"), "/m/dir.x/song.wav");
    EXPECT_EQ(withExt("C:\\m.d\\song"), "C:\\m.d\\song.wav");
}

class ExportTest : public FlowTest {
protected:
    // Each test starts with one track: an empty file minus.mp3 in songDir, which the fake media
    // service reports as 10 s of 44100 Hz stereo.
    ExportTest() {
        services.media = &media;
        services.workerProgram = QStringLiteral(KIV_SCRIPTED_WORKER);
        track.path = songDir.filePath("minus.mp3");
        track.name = "Минус";
        QFile(track.path).open(QIODevice::WriteOnly);
        know(track.path, 10'000'000);
    }

    // Sets what the fake service answers for `path`; the tests call it again to change the length
    // between flows.
    void know(const QString& path, std::int64_t durationUs, int rate = 44100, int channels = 2) {
        MediaInfo info;
        info.durationUs = durationUs;
        info.sampleRate = rate;
        info.channels = channels;
        media.known.insert(path, info);
    }

    // Runs exportTrackAs with the given shift and tempo, with the track's path put first among the
    // project's paths, then settles the event loop. The returned flag turns done once the flow's
    // coroutine has finished.
    std::shared_ptr<testing::Settled<bool>> start(int semitones, double tempo, QStringList others = {}) {
        others.prepend(track.path);
        auto flow = testing::settle([](QWidget* c, DeskJobServices s, QStringList paths, DeskTrack t, int k,
                                       double f) -> QCoro::Task<bool> {
            QCoro::Task<void> exported = exportTrackAs(c, s, paths, t, k, f);
            co_await exported;
            co_return true;
        }(page, services, others, track, semitones, tempo));
        settle();
        return flow;
    }

    // Chooses `format` in the format question.
    void choose(const QString& format) {
        ASSERT_EQ(topTitle(), "Сохранить «Минус» как…");
        if (format == "wav")
            QTest::mouseClick(topModal()->findChild<QRadioButton*>("wav"), Qt::LeftButton);
        press("Выбрать место…");
    }

    // Closes a final message if one shows, runs the fake clock until the flow has ended, and
    // checks that the job left no file in the temporary folder.
    void finish(const std::shared_ptr<testing::Settled<bool>>& flow) {
        if (topButton("Понятно"))
            press("Понятно");
        testing::runUntil(*clock, [&] { return flow->done; });
        EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());
    }

    // Waits for the flow's final message.
    void awaitMessage(const QString& title) {
        testing::runUntil(*clock, [&] { return topTitle() == title; });
    }

    testing::FakeMediaService media;
    QTemporaryDir songDir, outDir;
    DeskTrack track;
};

// A shift of 0 at tempo 1 changes nothing, so the flow ends at once, with no dialog and no decode.
TEST_F(ExportTest, keyZeroAtTempoOneShowsNothing) {
    auto flow = start(0, 1.0);
    EXPECT_TRUE(flow->done);
    EXPECT_EQ(topModal(), nullptr);
    EXPECT_TRUE(media.decodedAs.isEmpty());
}

TEST_F(ExportTest, theFormatQuestionShowsTheChangeAndBothSizes) {
    // 185 s at tempo 0.85 lasts 185 / 0.85 ≈ 217.6 s, shown as 3:38. The WAV size fits 16-bit
    // stereo at 44100 Hz: 217.6 × 176400 ≈ 38.4 million bytes, about 37 in units of 2^20.
    know(track.path, 185'000'000);
    auto flow = start(2, 0.85);
    EXPECT_EQ(topModal()->findChild<QLabel*>("change")->text(),
              "Тональность +2 полут., темп ×0,85 · 3:05 → 3:38");
    EXPECT_EQ(topModal()->findChild<QRadioButton*>("m4a")->text(), ".m4a — компактно (~3,3 МБ, со сжатием)");
    EXPECT_EQ(topModal()->findChild<QRadioButton*>("wav")->text(), ".wav — без потерь качества (~37 МБ)");
    EXPECT_TRUE(topModal()->findChild<QRadioButton*>("m4a")->isChecked());
    // A reader hears the two formats as one choice of two, each by its own text.
    EXPECT_TRUE(testing::everyControlNamed(*topModal()));
    for (const char* format : {"m4a", "wav"})
        EXPECT_EQ(testing::accessibleRole(topModal()->findChild<QRadioButton*>(format)),
                  QAccessible::RadioButton)
            << format;
    // The question is laid out 460 pixels wide, and a picture of the shell is saved to the test
    // output folder.
    EXPECT_EQ(topModal()->findChild<QLabel*>("change")->parentWidget()->width(), 460);
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskjobs-export-format.png"));
    press("Отмена");
    finish(flow);

    know(track.path, 0); // unknown length: no sizes
    // At tempo 1 the change line names only the key, and with no known length it gives no
    // durations.
    flow = start(-1, 1.0);
    EXPECT_EQ(topModal()->findChild<QLabel*>("change")->text(), "Тональность \u22121 полут.");
    EXPECT_EQ(topModal()->findChild<QRadioButton*>("m4a")->text(), ".m4a — компактно (со сжатием)");
    EXPECT_EQ(topModal()->findChild<QRadioButton*>("wav")->text(), ".wav — без потерь качества");
    press("Отмена");
    finish(flow);
}

// Each case must raise "Сохранить всё равно?" after the format is chosen and before the save
// dialog asks anything. The stretch is 2^(shift/12) / tempo: 1 / 0.2 = 5.0 in the first case, past
// the limit of 4, and 2 / 0.45 ≈ 4.4 in the third. The second case lasts 780 s = 13:00, over 12
// minutes; its WAV is ~131 МБ (780 × 176400 bytes), and its memory is about four times that.
TEST_F(ExportTest, warnsAboutAudibleStretchingAndLongResultsBeforeAnySaveDialog) {
    const struct {
        std::int64_t durationUs;
        int semitones;
        double tempo;
        QString warning;
    } cases[] = {
        {10'000'000, 0, 0.2,
         "Звук растягивается в 5,0 раза (темп ×0,20 при сдвиге −0 полут.). При растяжении больше чем в 4 "
         "раза слышны склейки — звук будет «заикаться»."},
        {780'000'000, 1, 1.0,
         "Результат выйдет длиной 13:00 — больше 12 минут. Обработка займёт заметное время и ~525 МБ памяти, "
         "WAV — "
         "~131 МБ."},
        {10'000'000, 12, 0.45, "Звук растягивается в 4,4 раза (темп ×0,45 при сдвиге +12 полут.)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning.toStdString());
        know(track.path, c.durationUs);
        auto flow = start(c.semitones, c.tempo);
        choose("m4a");
        EXPECT_EQ(topTitle(), "Сохранить всё равно?");
        EXPECT_TRUE(topBody().startsWith(c.warning)) << topBody().toStdString();
        EXPECT_TRUE(dialogs.asked.isEmpty());
        press("Отмена");
        finish(flow);
    }
}

// The target is first the track's own file, then another track's file in the project. Either one
// is refused before anything is decoded or written.
TEST_F(ExportTest, refusesToWriteOverTheTrackOrAnotherTrackOfTheProject) {
    track.path = songDir.filePath("minus.m4a");
    QFile(track.path).open(QIODevice::WriteOnly);
    know(track.path, 10'000'000);
    const QString other = songDir.filePath("vocal.wav");
    QFile(other).open(QIODevice::WriteOnly);
    const struct {
        QString answer;
        QString refusal;
    } cases[] = {
        {track.path, "Это исходный файл дорожки — выбери другое имя."},
        {other, "Это файл другой дорожки проекта — выбери другое имя."},
    };
    for (const auto& c : cases) {
        dialogs.answer(c.answer);
        auto flow = start(2, 1.0, {other});
        choose("m4a");
        awaitMessage("Не получится сохранить");
        EXPECT_EQ(topBody(), c.refusal);
        finish(flow);
    }
    EXPECT_TRUE(media.decodedAs.isEmpty());
    EXPECT_EQ(dialogs.suggested.first(), "Минус +2пт.m4a");
    EXPECT_EQ(QDir(outDir.path()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(dialogs.asked.first(), "Сохранить «Минус» как");
}

TEST_F(ExportTest, aTypedWavWinsOverM4aWithoutAskingAndABareNameAsks) {
    const QString typed = outDir.filePath("x.wav");
    QFile(typed).open(QIODevice::WriteOnly);
    // A typed .wav name decides the format even with m4a chosen. The file is written as a wav with
    // 10 s × 44100 = 441000 frames, and no m4a step runs.
    dialogs.answer(typed);
    auto flow = start(-2, 0.9);
    choose("m4a");
    awaitMessage("Сохранено");
    EXPECT_EQ(topBody(), typed);
    finish(flow);
    const WavInfo info = WavReader::readInfo(typed);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames(), 441000);
    EXPECT_EQ(media.m4aCalls, 0);
    EXPECT_EQ(media.decodedAs, QStringList("44100/2"));

    QFile(outDir.filePath("y.m4a")).open(QIODevice::WriteOnly);
    // A bare name gets the chosen format's extension, and because y.m4a exists, the flow asks
    // before writing over it.
    dialogs.answer(outDir.filePath("y"));
    flow = start(-2, 0.9);
    choose("m4a");
    awaitMessage("Файл уже есть");
    EXPECT_EQ(topBody(), "Перезаписать?\n" + outDir.filePath("y.m4a"));
    press("Отмена");
    finish(flow);
    EXPECT_EQ(dialogs.initialFolders.last(), outDir.path()); // the last export's folder
}

TEST_F(ExportTest, decodesLargeSourcesTo44100HzStereo) {
    // A 96 kHz six-channel source is still decoded as 44100 Hz stereo.
    know(track.path, 1'000'000, 96000, 6);
    dialogs.answer(outDir.filePath("hi.wav"));
    auto flow = start(1, 1.0);
    choose("wav");
    awaitMessage("Сохранено");
    finish(flow);
    EXPECT_EQ(media.decodedAs, QStringList("44100/2"));
}

TEST_F(ExportTest, tellsAboutSilenceUnreadableFormatsAndLoweredLevels) {
    // A length of 0 fails in processing with the no-sound message.
    know(track.path, 0);
    dialogs.answer(outDir.filePath("silent.wav"));
    auto flow = start(1, 1.0);
    choose("wav");
    awaitMessage("Не удалось сохранить");
    EXPECT_EQ(topBody(), "Ошибка обработки: В дорожке нет звука");
    finish(flow);

    // An uppercase .OPUS file that the fake service does not know is refused at once, before the
    // format question, with its extension shown in lower case.
    track.path = songDir.filePath("voice.OPUS");
    QFile(track.path).open(QIODevice::WriteOnly);
    flow = start(1, 1.0);
    EXPECT_EQ(topTitle(), "Не получится сохранить");
    EXPECT_EQ(topBody(),
              "Формат .opus Windows не декодирует. Сконвертируй дорожку в mp3 или wav и добавь её заново.");
    finish(flow);

    // With its info now known, the same track gets through. A peak at full level makes the flow
    // lower the volume by 0.1 dB and say so; a peak of 0.995 does not.
    know(track.path, 1'000'000);
    for (const double amplitude : {1.0, 0.995}) {
        media.amplitude = amplitude;
        const QString target = outDir.filePath(QString("loud%1.wav").arg(amplitude));
        dialogs.answer(target);
        flow = start(1, 1.0);
        choose("wav");
        awaitMessage("Сохранено");
        const bool mentioned =
            topBody().endsWith("\n\nГромкость снижена на 0,1 дБ — иначе после обработки были бы "
                               "перегрузы.");
        EXPECT_EQ(mentioned, amplitude == 1.0) << topBody().toStdString();
        finish(flow);
    }
}

TEST_F(ExportTest, aFailingM4aLeavesAWavAtTheTargetsFreeWavName) {
    media.m4aFailure = "кодек сломался";
    // With m4a failing, the WAV takes the target's name with .wav. Because song.wav is taken, the
    // name is made free as "song (2).wav", and no m4a is left behind.
    QFile(outDir.filePath("song.wav")).open(QIODevice::WriteOnly);
    dialogs.answer(outDir.filePath("song.m4a"));
    auto flow = start(1, 1.0);
    choose("m4a");
    awaitMessage("Сохранено в WAV");
    EXPECT_EQ(topBody(), "Сжать в m4a не получилось (кодек сломался) — сохранено без сжатия, в WAV:\n" +
                             outDir.filePath("song (2).wav"));
    finish(flow);
    EXPECT_EQ(WavReader::readInfo(outDir.filePath("song (2).wav")).frames(), 441000);
    EXPECT_FALSE(QFile::exists(outDir.filePath("song.m4a")));

    media.m4aFailure.reset();
    media.m4aExtraUs = 3'000'000; // past 0.01 x 10 s + 2 s
    dialogs.answer(outDir.filePath("long.m4a"));
    flow = start(1, 1.0);
    choose("m4a");
    awaitMessage("Сохранено в WAV");
    // 13 s instead of 10 s is off by more than 0.01 × 10 + 2 = 2.1 s, so the compression counts as
    // failed.
    EXPECT_TRUE(
        topBody().startsWith("Сжать в m4a не получилось (сжатый файл вышел длиной 13,0 с вместо 10,0 с)"));
    finish(flow);

    media.m4aExtraUs = 0;
    dialogs.answer(outDir.filePath("fine.m4a"));
    flow = start(1, 1.0);
    choose("m4a");
    awaitMessage("Сохранено");
    EXPECT_EQ(topBody(), outDir.filePath("fine.m4a"));
    finish(flow);
}

TEST_F(ExportTest, cancellingWhileProcessingClosesAtOnceAndLeavesNoFileOfTheJob) {
    know(track.path, 100'000'000); // ten seconds of the scripted worker's time
    dialogs.answer(outDir.filePath("cancel.wav"));
    auto flow = start(1, 1.0);
    // No settling from here on: time must not wait for the worker to end.
    QTest::mouseClick(topModal()->findChild<QRadioButton*>("wav"), Qt::LeftButton);
    QTest::mouseClick(topButton("Выбрать место…"), Qt::LeftButton);
    // Waits in real time, up to 60 s, until the worker reports progress past 0 %, so that the
    // cancel falls in the middle of processing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* step = shell.findChild<QLabel*>("step");
            return step && step->text().startsWith("Обработка: ") && step->text() != "Обработка: 0 %";
        },
        60'000));
    // The cancel closes the dialog at once. The worker's stop and the removal of the job's files
    // come after, and the target is never written.
    QTest::mouseClick(topButton("Отмена"), Qt::LeftButton);
    EXPECT_EQ(topModal(), nullptr);
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(snackText(), "Сохранение отменено");
    testing::runUntil(*clock,
                      [&] { return !workerRunning() && testing::jobFiles(folders.temporary()).isEmpty(); });
    EXPECT_FALSE(QFile::exists(outDir.filePath("cancel.wav")));
}

TEST_F(ExportTest, cancellingWhileCompressingClosesAtOnceAndTheJobStopsWhenTheConversionEnds) {
    // The gate holds the fake m4a conversion, which keeps the job in its compressing step until
    // the test opens it.
    media.m4aGate = std::make_shared<detail::Completion<bool>>();
    dialogs.answer(outDir.filePath("gated.m4a"));
    auto flow = start(1, 1.0);
    choose("m4a");
    testing::runUntil(*clock, [&] {
        const auto* step = shell.findChild<QLabel*>("step");
        return step && step->text() == "Сжатие в m4a…";
    });
    QTest::mouseClick(topButton("Отмена"), Qt::LeftButton);
    EXPECT_EQ(topModal(), nullptr);
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(snackText(), "Сохранение отменено");
    EXPECT_FALSE(testing::jobFiles(folders.temporary()).isEmpty()); // still compressing
    // Once the conversion ends, the job removes its files without writing the target.
    media.m4aGate->complete(true);
    testing::runUntil(*clock, [&] { return testing::jobFiles(folders.temporary()).isEmpty(); });
    EXPECT_FALSE(QFile::exists(outDir.filePath("gated.m4a")));
}

// The worker is started ahead of its job and waits on its input while the track is decoded. A
// cancel then, or a decode that fails, ends the job with its worker stopped and no file of it
// left, and the next export starts. The waits are bounded in real time: a worker that nobody
// stops would hold the job's cleanup for ever.
TEST_F(ExportTest, aCancelOrAFailedDecodeWhileTheWorkerWaitsAheadLeavesNoWorkerAndNoFile) {
    const struct {
        const char* what;
        bool cancel;
        std::optional<QString> decodeFailure;
    } cases[] = {
        {"cancelled while decoding", true, std::nullopt},
        {"the decode fails", false, QStringLiteral("поток оборвался")},
        {"cancelled, then the decode fails", true, QStringLiteral("поток оборвался")},
    };
    const auto step = [this] {
        const auto* label = shell.findChild<QLabel*>("step");
        return label ? label->text() : QString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The gate holds the wav decode, so the worker started ahead waits on its input. When a
        // failure is set, the decode ends with it.
        media.wavGate = std::make_shared<detail::Completion<bool>>();
        media.wavFailure = c.decodeFailure;
        dialogs.answer(outDir.filePath("ahead.wav"));
        auto flow = start(1, 1.0);
        // No settling from here on: it would wait for the worker to end.
        QTest::mouseClick(topModal()->findChild<QRadioButton*>("wav"), Qt::LeftButton);
        QTest::mouseClick(topButton("Выбрать место…"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return workerRunning() && step() == "Чтение дорожки…"; }, 60'000));
        if (c.cancel) {
            QTest::mouseClick(topButton("Отмена"), Qt::LeftButton);
            EXPECT_EQ(topModal(), nullptr);
        }
        media.wavGate->complete(true);
        const bool ended = QTest::qWaitFor(
            [&] {
                // A cancel ends the flow itself. A failed decode instead leaves its error message
                // open, and the flow ends only once that message is closed.
                const bool told = c.cancel ? flow->done : topTitle() == "Не удалось сохранить";
                return told && !workerRunning() && testing::jobFiles(folders.temporary()).isEmpty();
            },
            30'000);
        if (!ended) {
            // Stops what the job left running, so that the test can end.
            for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile children("/proc/self/task/" + task + "/children");
                if (children.open(QIODevice::ReadOnly))
                    for (const QByteArray& pid : children.readAll().split(' '))
                        if (pid.trimmed().toInt() > 0)
                            ::kill(pid.trimmed().toInt(), SIGKILL);
            }
        }
        ASSERT_TRUE(ended) << "the job did not end: a worker or a file of it is left";
        if (c.cancel) {
            EXPECT_EQ(snackText(), "Сохранение отменено");
        } else {
            EXPECT_EQ(topBody(), "Не удалось прочитать дорожку: поток оборвался");
            press("Понятно");
        }
        testing::runUntil(*clock, [&] { return flow->done; });
        EXPECT_FALSE(QFile::exists(outDir.filePath("ahead.wav")));

        // No export holds the flag any more: the next one asks for its format.
        media.wavGate.reset();
        media.wavFailure.reset();
        auto next = start(1, 1.0);
        EXPECT_EQ(topTitle(), "Сохранить «Минус» как…");
        press("Отмена");
        finish(next);
    }
}

} // namespace
} // namespace kiv
