/*
 * Tests the step that follows a finished practice run. Small helpers are checked first: naming a
 * score level, building the details text, and choosing and writing the recording file. The rest
 * drives the real sheet inside a Shell. FakeHost stands in for the practice screen: it hands over
 * the run fields, the finished run and the services, and logs every callback in order.
 * ResultStepTest builds the shell, memory-backed settings, a fake player factory and a real WAV
 * take, pushes the host and calls showResult. Tests then find visible buttons by text, click them,
 * and let the async flow finish with settleEvents on the manual clock before each check.
 */
#include "core/audio/wavwriter.h"
#include "core/base/filewriting.h"
#include "core/base/numbers.h"
#include "core/settings/appsettings.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "features/replay/replaystore.h"
#include "features/song/screen/resultsheet.h"
#include "qtprinters.h"
#include "testsupport/fakefiledialogs.h"
#include "testsupport/fakefolders.h"
#include "testsupport/fakeplayer.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/manualclock.h"
#include "testsupport/memorystore.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::settleEvents;

// Builds a ScoreResult whose first field is hits/judged. A judged count of zero gives 0.0 instead
// of a division by zero. For example, scored(7, 10, 0.64) gives a ratio of 0.7 and a tone of 0.64.
ScoreResult scored(int hits, int judged, double tone) {
    return ScoreResult{judged ? double(hits) / judged : 0.0, hits, judged, tone};
}

// Each pair lies on or just below a level boundary (90/89, 75/74, 55/54, 35/34), so a shift of any
// threshold by one fails. The colour checks use one score inside each of the five bands.
TEST(ResultLevel, namesTheScoreAtItsBoundaries) {
    const std::vector<std::pair<int, QString>> cases{{90, "Блестяще"}, {89, "Отлично"}, {75, "Отлично"},
                                                     {74, "Хорошо"},   {55, "Хорошо"},  {54, "Растёшь"},
                                                     {35, "Растёшь"},  {34, "Начало"},  {0, "Начало"}};
    for (const auto& [score, word] : cases)
        EXPECT_EQ(resultLevel(score).first, word) << score;
    EXPECT_EQ(resultLevel(100).second, QColor::fromRgba(0xFFF5B301));
    EXPECT_EQ(resultLevel(80).second, QColor::fromRgba(0xFF2E9E4F));
    EXPECT_EQ(resultLevel(60).second, QColor::fromRgba(0xFF2F6FED));
    EXPECT_EQ(resultLevel(40).second, QColor::fromRgba(0xFFE07B2F));
    EXPECT_EQ(resultLevel(10).second, QColor::fromRgba(0xFF8A8A8A));
}

TEST(ResultDetails, countsTheNotesAndNamesTheLevelAndTempo) {
    // With the chord flag off, the tone line is printed: 0.64 appears as 64%. Speed 1.0 is printed
    // with a comma decimal as ×1,00.
    EXPECT_EQ(resultDetails(scored(7, 10, 0.64), false, Difficulty::medium(), false, 1.0, false),
              "7 из 10 нот\nСредняя точность тона: 64%\nСложность: Средне · темп ×1,00");
    // The octave flag (true) and the A–B section flag (true) both extend the last line, and a
    // speed of 0.75 prints as ×0,75.
    EXPECT_EQ(
        resultDetails(scored(7, 10, 0.64), false, Difficulty::medium(), true, 0.75, true).split('\n').last(),
        "Сложность: Средне (октава любая) · темп ×0,75 · отрезок A–B");
    // These counts pin the Russian plural choice. 1 and 21 take "ноты", 2 takes "нот", and 11
    // takes "нот" rather than "ноты", so the rule must look past the last digit.
    for (const auto& [judged, words] : std::vector<std::pair<int, QString>>{
             {1, "0 из 1 ноты"}, {2, "0 из 2 нот"}, {21, "0 из 21 ноты"}, {11, "0 из 11 нот"}})
        EXPECT_EQ(resultDetails(scored(0, judged, 0), false, Difficulty::easy(), false, 1, false)
                      .split('\n')
                      .first(),
                  words);
    // With the chord flag true, the unit becomes chords and the tone line is left out.
    EXPECT_EQ(resultDetails(scored(3, 21, 0.5), true, Difficulty::hard(), false, 1, false),
              "3 из 21 аккорда\nСложность: Сложно · темп ×1,00");
    EXPECT_EQ(resultLevelLabel(Difficulty::easy(), false), "Легко");
}

// The first element tells whether the name already ended in ".wav". The match ignores case, and
// only the final suffix counts, so "take.wav.mp3" still gets ".wav" appended.
TEST(RecordingFile, addsTheExtensionOnlyWhenItIsMissing) {
    EXPECT_EQ(recordingTarget("/a/x.WAV"), std::make_pair(true, QString("/a/x.WAV")));
    EXPECT_EQ(recordingTarget("/a/take"), std::make_pair(false, QString("/a/take.wav")));
    EXPECT_EQ(recordingTarget("/a/take.wav.mp3"), std::make_pair(false, QString("/a/take.wav.mp3.wav")));
}

TEST(RecordingFile, replacesTheTargetWholeAndReportsAFailedWrite) {
    // A 1000-byte file already sits at the target. This lets the test show that the shorter new
    // take replaces it whole instead of overwriting only its start.
    QTemporaryDir folder;
    const QString target = folder.filePath("take.wav");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(1000, 'o'));
    }
    // The name is passed without an extension. The returned path shows that ".wav" was added.
    QCoro::Task<QString> writing = writeRecordingFile(folder.filePath("take"), QByteArray("RIFFnew"));
    EXPECT_EQ(testing::waitFor(writing), target);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("RIFFnew"));
    // Only one file remains in the folder, so no side file from the write is left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"take.wav"});

    // Each case pairs a path and size with the exact message the UserError must carry.
    const struct {
        const char* what;
        QString path;
        qint64 bytes;
        QString message;
    } failures[] = {
        {"a missing folder", folder.filePath("missing/take.wav"), 1,
         "не удалось записать файл «" + folder.filePath("missing/take.wav") + "»: папка не найдена"},
        {"a take larger than the disk allows", target, 8192,
         "не удалось записать файл «" + target + "»: " + fileErrorReason(EFBIG)},
    };
    for (const auto& f : failures) {
        // The 4096-byte limit is in force for each write. The 8192-byte take exceeds it and must
        // report EFBIG through fileErrorReason. The 1-byte write into a missing folder fails
        // before size matters.
        const testing::FileSizeLimit limit(4096);
        QCoro::Task<QString> failing = writeRecordingFile(f.path, QByteArray(f.bytes, 'x'));
        // waitFor rethrows the coroutine's UserError. Reaching ADD_FAILURE means no error was
        // raised.
        try {
            testing::waitFor(failing);
            ADD_FAILURE() << f.what << ": the write succeeded";
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), f.message) << f.what;
        }
    }
    // After the failed oversized write to the same target, the earlier take must still be intact
    // and alone in the folder.
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("RIFFnew")) << "the earlier take stays whole";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"take.wav"});
}

// The practice screen as the result step sees it, with every call it gets written down.
class FakeHost : public QWidget, public ResultHost {
public:
    QWidget* resultContext() override { return this; }
    ResultRunFields resultFields() const override { return fields; }
    FinishedRun finishedRun() const override { return run; }
    ResultServices resultServices() const override { return services; }
    // Each callback appends its name, so tests can compare the exact sequence, e.g. resetForRetry
    // before restartRun.
    void resetForRetry() override { calls << "resetForRetry"; }
    void resetToStart() override { calls << "resetToStart"; }
    void clearResultShown() override { calls << "clearResultShown"; }
    QCoro::Task<void> restartRun() override {
        calls << "restartRun";
        co_return;
    }
    // closedWith keeps the answer given to closeScreen. An empty optional means the screen was
    // closed without a lesson result.
    void closeScreen(std::optional<LessonBlockResult> result) override {
        calls << "closeScreen";
        closedWith = result;
    }

    ResultRunFields fields;
    FinishedRun run;
    ResultServices services;
    QStringList calls;
    std::optional<LessonBlockResult> closedWith;
};

class ResultStepTest : public ::testing::Test {
protected:
    ResultStepTest() {
        // saveReplays is put in the store before settings.load reads it, so full runs save a
        // replay.
        store.setValue("saveReplays", true);
        settings.load(store);
        buildAppTheme().applyTo(&shell);
        shell.navigator().setHome(new QWidget);
        shell.resize(800, 900);
        shell.show();
        shell.activateWindow();
        // The shell must be the active window so the Escape key sent to the focus widget reaches
        // the sheet.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shell));

        // The take is 0.5 s of real WAV data. prepare registers the same path with a 0.5 s length,
        // so every fake player the sheet creates can open it.
        take = QDir(folders.temporary()).filePath("voice_1.wav");
        writeTake(take, 0.5);
        factory.prepare = [this](testing::FakePlayer& player) {
            player.addFile(take, testing::FakeFile{0.5});
        };

        host = new FakeHost;
        host->fields.songId = "song1";
        host->fields.title = "Песня";
        host->fields.song.notes.resize(2);
        host->fields.song.bpm = 100;
        host->fields.difficulty = Difficulty::medium();
        host->run.result = scored(7, 10, 0.64);
        host->run.voicePath = take;
        host->run.practiceSec = 41.6;
        host->services.players = &factory;
        host->services.fileDialogs = &dialogs;
        host->services.replays = &replays;
        host->services.settings = &settings;
        // A fixed clock makes the recorded time exactly 1'700'000'000'000.
        host->services.nowMs = [] { return std::int64_t(1'700'000'000'000); };
        host->services.microphone.makeRecorder = [this] {
            return std::make_shared<testing::FileMicRecorder>(clock, take);
        };
        host->services.microphone.clock = clock;
        host->services.microphone.settings = &settings;
        // The task returned by push is kept for the test's lifetime rather than dropped at once.
        pushed.emplace(shell.navigator().push(host));
    }

    ~ResultStepTest() override {
        // The shell is deleted in the body, before the settings, replays, factory and dialogs
        // members it is wired to are destroyed. Pending events are then drained with the manual
        // clock.
        delete &shell;
        settleEvents(*clock);
    }

    static void writeTake(const QString& path, double seconds) {
        // Mono at 44100 Hz with a constant 0.1 sample. Half a second gives 22050 frames.
        WavWriter writer = WavWriter::open(path, 1, 44100);
        const std::vector<std::vector<float>> channels{
            std::vector<float>(std::size_t(seconds * 44100), 0.1f)};
        writer.writeFrames(channels, 0, std::int64_t(channels[0].size()));
        writer.close();
    }

    void run() {
        // showResult's task is kept in flow. Settling lets the sheet appear and any recording work
        // finish before checks.
        flow.emplace(showResult(*host));
        settleEvents(*clock);
    }
    ResultSheet* sheet() const { return shell.findChild<ResultSheet*>(); }
    // Hidden buttons are skipped, so nullptr means no visible button with that text.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : shell.findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    }
    // Asserts that the button exists before clicking, then settles so the resulting host calls are
    // already logged.
    void press(const QString& text) {
        QPushButton* b = button(text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        b->click();
        settleEvents(*clock);
    }
    QString snackText() const { return shell.snackBars().text(); }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    testing::MemoryPreferencesStore store;
    AppSettings settings;
    testing::FakeKnownFolders folders;
    ReplayStore replays{folders, settings};
    testing::FakePlayerFactory factory;
    testing::FakeFileDialogs dialogs;
    // The Shell is heap-allocated and held by reference, and the destructor deletes it explicitly.
    Shell& shell = *new Shell;
    QString take;
    FakeHost* host = nullptr;
    std::optional<QCoro::Task<QVariant>> pushed;
    std::optional<QCoro::Task<void>> flow;
};

TEST_F(ResultStepTest, aTrialRecordsNothingAndItsLastButtonClosesIt) {
    // In a trial, a full run must still record nothing.
    host->fields.trial = true;
    host->run.isFullRun = true;
    run();
    ASSERT_NE(sheet(), nullptr);
    const QStringList texts = sheet()->texts();
    EXPECT_TRUE(texts.contains("59")); // objectiveScore(medium, 0.7) = round(84 x 0.7)
    EXPECT_TRUE(texts.contains("Хорошо"));
    EXPECT_TRUE(texts.contains("70% нот взято"));
    EXPECT_TRUE(texts.contains("7 из 10 нот\nСредняя точность тона: 64%\nСложность: Средне · темп ×1,00"));
    EXPECT_NE(button("Закрыть"), nullptr);
    EXPECT_EQ(button("К списку"), nullptr);
    EXPECT_NE(button("С начала"), nullptr);

    // The sheet cannot be dismissed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settleEvents(*clock);
    ASSERT_NE(sheet(), nullptr);

    // Closing a trial calls only closeScreen, with no answer. Nothing persists: no history, no
    // best and no replays folder.
    press("Закрыть");
    EXPECT_EQ(host->calls, QStringList{"closeScreen"});
    EXPECT_FALSE(host->closedWith);
    EXPECT_TRUE(settings.history("song1").isEmpty());
    EXPECT_FALSE(settings.best("song1"));
    EXPECT_FALSE(QDir(QDir(folders.documents()).filePath("replays")).exists());
}

TEST_F(ResultStepTest, aFullRunIsRecordedWithItsReplayBeforeTheAnswerIsCarriedOut) {
    // Only a full run is recorded. Transpose and speed come from the run fields into the record.
    host->run.isFullRun = true;
    host->fields.transpose = 3; // three semitones from the singer's key: the record says so
    host->fields.speed = 0.9;
    run();
    ASSERT_NE(sheet(), nullptr);
    ASSERT_EQ(settings.history("song1").size(), 1);
    const ResultRecord record = settings.history("song1").first();
    EXPECT_EQ(record.time, 1'700'000'000'000);
    EXPECT_TRUE(record.octaveBadge);
    // practiceSec 41.6 is rounded to 42.
    EXPECT_EQ(record.practiceSec, 42);
    EXPECT_EQ(record.transpose, 3);
    EXPECT_DOUBLE_EQ(record.speed, 0.9);
    // The best entry stores the same 59 points the sheet shows.
    EXPECT_EQ(settings.best("song1")->points, 59);
    EXPECT_NE(button("К списку"), nullptr);

    // "Ещё раз" resets for a retry and then restarts, in that order. The replay JSON already
    // exists, written together with the record.
    press("Ещё раз");
    EXPECT_EQ(host->calls, QStringList({"resetForRetry", "restartRun"}));
    const QDir stored(QDir(folders.documents()).filePath("replays"));
    EXPECT_EQ(stored.entryList({"*.json"}, QDir::Files).size(), 1);
}

TEST_F(ResultStepTest, aPartialRunIsShownButNotRecordedAndRestartGoesToTheStart) {
    // Setting both markers makes the run partial. The sheet shows it with the section suffix, but
    // it is not written to history.
    host->run.markerA = 10;
    host->run.markerB = 20;
    run();
    EXPECT_TRUE(settings.history("song1").isEmpty());
    ASSERT_NE(sheet(), nullptr);
    bool section = false;
    for (const QString& text : sheet()->texts())
        section = section || text.endsWith(" · отрезок A–B");
    EXPECT_TRUE(section);
    // From a partial run, restarting goes through resetToStart, not resetForRetry.
    press("С начала");
    EXPECT_EQ(host->calls, QStringList({"resetToStart", "restartRun"}));
}

TEST_F(ResultStepTest, theBackingIsOfferedUnderTheTakeAtTheRunsPlace) {
    host->run.backingPath = "/cache/backing.wav";
    host->run.runStartSec = 10;
    host->run.speed = 0.8;
    host->run.transpose = 2;
    host->run.backingVolume = 0.5;
    run();
    ASSERT_NE(sheet(), nullptr);
    RecordingPlayer* player = sheet()->player();
    ASSERT_NE(player->overlayBox(), nullptr);
    // The backing offset for take position 0 is the run start scaled by the run speed: 10 s × 0.8
    // × 1000 = 8000 ms.
    EXPECT_EQ(player->backingPosMs(0), 8000);
    EXPECT_DOUBLE_EQ(player->backingVolume(), 0.5);

    // Under the take the backing plays at the run's tempo and in its key.
    factory.prepare = [](testing::FakePlayer& made) { made.addFile("/cache/backing.wav"); };
    player->overlayBox()->click();
    settleEvents(*clock);
    auto* backing = dynamic_cast<testing::FakePlayer*>(player->backing().get());
    ASSERT_NE(backing, nullptr);
    EXPECT_EQ(backing->value("speed"), "0.800000");
    // Two semitones up is a pitch scale of 2^(2/12), formatted to six decimals. Speed is likewise
    // printed with six decimals.
    EXPECT_EQ(backing->value("af"), "rubberband=pitch-scale=" + fixedPoint(std::pow(2.0, 2.0 / 12.0), 6));
}

// One window of a harmony report as the sheet reads it.
WindowScore windowOf(bool counted, double score, WindowFlag flag) {
    WindowScore window;
    window.counted = counted;
    window.score = score;
    window.flag = flag;
    return window;
}

const QString kNoisyAdvice =
    "Микрофон слышит аккорды — надень наушники или убавь гид, иначе засчитывается не твой голос.";
const QString kSustainedAdvice =
    "Ты тянешь одну ноту через смену аккорда. Гармония сменилась — начни ноту заново, даже если она та же.";
const QString kDriftAdvice =
    "Звук был, но тон не держался: не подъезжай к ноте снизу — попадай сразу и держи ровно.";

struct HarmonyBlockCase {
    const char* name;
    HarmonyReport report;
    QString reaction;
    QString squares; // per counted window: G green, A amber, R red
    QString degrees; // the "Чаще всего…" line, or empty when there is none
    QStringList advice;
};

// Fills a HarmonyReport from positional arguments, so each table row below reads in one line.
HarmonyReport reportOf(std::vector<WindowScore> windows, std::optional<double> meanReaction,
                       std::optional<double> minReaction, std::map<int, int> degreeCounts, bool noisy,
                       double noiseMedian, double medianCents) {
    HarmonyReport report;
    report.windows = std::move(windows);
    report.meanReaction = meanReaction;
    report.minReaction = minReaction;
    report.degreeCounts = std::move(degreeCounts);
    report.noisy = noisy;
    report.noiseMedian = noiseMedian;
    report.medianCents = medianCents;
    return report;
}

// In the first case, the uncounted third window draws no square, giving five squares. 0.3456 s
// shows as 346 ms and 0.1204 s as 120 ms. Only the three most frequent degrees are named, so key
// 10 with one hit is dropped. Two sustained and two drift windows out of five counted bring those
// tips, and +21.4 cents brings the sharp tip.
const HarmonyBlockCase kHarmonyBlockCases[] = {
    {"everyAdvice",
     reportOf({windowOf(true, 1, WindowFlag::ok), windowOf(true, 0.5, WindowFlag::sustained),
               windowOf(false, 0, WindowFlag::ok), windowOf(true, 0.5, WindowFlag::sustained),
               windowOf(true, 0, WindowFlag::drift), windowOf(true, 0, WindowFlag::drift)},
              0.3456, 0.1204, {{0, 5}, {4, 3}, {7, 2}, {10, 1}}, true, 0, 21.4),
     "346 мс · лучшее 120 мс",
     "GAARR",
     "Чаще всего голос вставал на ступени: 1 (5 раз), 3 (3 раза), 5 (2 раза)",
     {kNoisyAdvice, kSustainedAdvice, kDriftAdvice,
      "В среднем поёшь на 21 цент выше нот — попробуй то же место тише и без нажима."}},
    {"eachThresholdJustMissed",
     reportOf({windowOf(true, 0.5, WindowFlag::sustained), windowOf(true, 0, WindowFlag::drift),
               windowOf(true, 0, WindowFlag::wrongDegree)},
              0.25, std::nullopt, {}, false, 0.02, -19.9),
     "250 мс",
     "ARR",
     "",
     {}},
    {"noiseMedianAloneAndFlatByTwentyCents",
     reportOf({windowOf(false, 0, WindowFlag::ok)}, std::nullopt, 0.1, {{7, 1}, {1, 2}, {11, 4}, {3, 3}},
              false, 0.0201, -20),
     "—",
     "",
     "Чаще всего голос вставал на ступени: 7 (4 раза), ♭3 (3 раза), ♭9 (2 раза)",
     {kNoisyAdvice, "В среднем поёшь на 20 центов ниже нот. Частая причина — к концу ноты не хватает опоры "
                    "дыхания."}},
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const HarmonyBlockCase& c, std::ostream* out) {
    *out << c.name;
}

class HarmonyBlockTest : public ResultStepTest, public ::testing::WithParamInterface<HarmonyBlockCase> {};

TEST_P(HarmonyBlockTest, showsTheReactionTheWindowsTheDegreesAndTheAdviceThatApplies) {
    const HarmonyBlockCase& c = GetParam();
    // The run is marked as a trial so the sheet records nothing while the harmony block is
    // examined.
    host->fields.trial = true;
    host->run.harmonyReport = c.report;
    run();
    ASSERT_NE(sheet(), nullptr);
    const QStringList texts = sheet()->texts();
    // The reaction value is expected in the text directly after its title.
    const qsizetype title = texts.indexOf("Время реакции");
    ASSERT_GE(title, 0);
    ASSERT_LT(title + 1, texts.size());
    EXPECT_EQ(texts[title + 1], c.reaction);

    QString squares;
    // Squares are the widgets fixed at 12×12. Each is grabbed and classified by its centre pixel
    // (6,6): exact green, exact amber, or any red-dominant colour as R. Anything else becomes '?',
    // so an unexpected colour shows up in the string.
    for (QWidget* widget : sheet()->findChildren<QWidget*>()) {
        if (widget->minimumSize() != QSize(12, 12) || widget->maximumSize() != QSize(12, 12))
            continue;
        const QColor centre = widget->grab().toImage().pixelColor(6, 6);
        if (centre.rgb() == MeaningColors::green.rgb())
            squares += 'G';
        else if (centre.rgb() == MeaningColors::amber.rgb())
            squares += 'A';
        else if (centre.red() > centre.green() && centre.red() > centre.blue())
            squares += 'R';
        else
            squares += '?';
    }
    EXPECT_EQ(squares, c.squares);

    QString degrees;
    QStringList advice;
    // Tips are collected in the order the sheet lists them, so the expected list also pins their
    // order.
    for (const QString& text : texts) {
        if (text.startsWith("Чаще всего"))
            degrees = text;
        if (text == kNoisyAdvice || text == kSustainedAdvice || text == kDriftAdvice ||
            text.startsWith("В среднем поёшь"))
            advice << text;
    }
    EXPECT_EQ(degrees, c.degrees);
    EXPECT_EQ(advice, c.advice);
}

// Each instance is named after its case, so a failure names the scenario.
INSTANTIATE_TEST_SUITE_P(ResultSheet, HarmonyBlockTest, ::testing::ValuesIn(kHarmonyBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultStepTest, aSilentRunLeadsToTheMicrophoneScreenAndBackToANewTry) {
    // With a silent microphone, no result sheet appears. A dialog offers "Понятно" and "Проверить
    // микрофон" instead.
    host->run.micWasSilent = true;
    host->run.isFullRun = true;
    run();
    EXPECT_EQ(sheet(), nullptr);
    ASSERT_NE(button("Понятно"), nullptr);
    press("Проверить микрофон");
    ASSERT_NE(qobject_cast<MicSettingsScreen*>(shell.navigator().top()), nullptr);
    // Opening the microphone screen calls nothing on the host. Returning from it resets for a
    // retry and clears the shown result, without restarting the run.
    EXPECT_TRUE(host->calls.isEmpty());
    shell.navigator().pop();
    settleEvents(*clock);
    EXPECT_EQ(host->calls, QStringList({"resetForRetry", "clearResultShown"}));
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(settings.history("song1").isEmpty());
}

TEST_F(ResultStepTest, aSilentLessonRunClosesWithTheAnswer) {
    host->run.micWasSilent = true;
    // A lesson slot turns "Понятно" into closing the screen with an answer whose flag and score
    // are both empty. The host remains the top screen.
    host->fields.lessonSlot = LessonSlot{2, 5, false};
    run();
    press("Понятно");
    EXPECT_EQ(shell.navigator().top(), host);
    EXPECT_EQ(host->calls, QStringList{"closeScreen"});
    ASSERT_TRUE(host->closedWith);
    EXPECT_FALSE(host->closedWith->flag);
    EXPECT_FALSE(host->closedWith->score);
}

TEST_F(ResultStepTest, aLessonGoesOnWithItsScoreAndPracticeTime) {
    host->fields.lessonSlot = LessonSlot{2, 5, false};
    // A counted lesson run goes into history but sets no best, because it is not a full run. It
    // offers no "С начала" button.
    host->run.countsAsLessonRun = true;
    run();
    EXPECT_EQ(settings.history("song1").size(), 1); // counted for the lesson, not a full run
    EXPECT_FALSE(settings.best("song1"));
    EXPECT_EQ(button("С начала"), nullptr);
    press("Дальше");
    ASSERT_TRUE(host->closedWith);
    EXPECT_EQ(host->closedWith->score->hits, 7);
    EXPECT_FALSE(host->closedWith->flag);
    // The answer carries the run's 7 hits and the practice time 41.6 rounded to 42.
    EXPECT_EQ(host->closedWith->count, 42);
}

class SaveTakeTest : public ResultStepTest {
protected:
    void openSheet() {
        run();
        ASSERT_NE(sheet(), nullptr);
        ASSERT_NE(sheet()->saveButton(), nullptr);
    }
    // answer primes the reply of the next file dialog, and nullopt acts as cancelling it. The save
    // button is then clicked, and the flow is settled.
    void saveAs(std::optional<QString> answer) {
        dialogs.answer(std::move(answer));
        sheet()->saveButton()->click();
        settleEvents(*clock);
    }
    QByteArray takeBytes() const {
        QFile file(take);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString inDownloads(const QString& name) const { return QDir(folders.downloads()).filePath(name); }
};

// The chosen name already ends in ".WAV" in any case, so it is used as given. No overwrite prompt
// appears beyond the dialog's own question.
TEST_F(SaveTakeTest, aNameWithTheExtensionInAnyCaseIsWrittenAsChosen) {
    // Over a file of that name, too: the save dialog has asked about it already.
    QFile existing(inDownloads("x.WAV"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old take");
    existing.close();
    openSheet();
    saveAs(inDownloads("x.WAV"));
    EXPECT_EQ(button("Перезаписать"), nullptr);
    EXPECT_EQ(dialogs.asked, QStringList{"Сохранить запись голоса"});
    EXPECT_EQ(bytesOf(inDownloads("x.WAV")), takeBytes());
    EXPECT_EQ(snackText(), "Запись сохранена: " + inDownloads("x.WAV"));
}

TEST_F(SaveTakeTest, aNameBesideAnExistingFileAsksFirst) {
    QFile existing(inDownloads("take.wav"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old take");
    existing.close();
    openSheet();

    // "take" gains ".wav" and then collides with an existing file. The sheet must ask itself,
    // since the dialog saw a different name.
    saveAs(inDownloads("take"));
    ASSERT_NE(button("Перезаписать"), nullptr);
    bool asked = false;
    for (QLabel* label : shell.findChildren<QLabel*>())
        asked = asked || label->text() == "Перезаписать?\n" + inDownloads("take.wav");
    EXPECT_TRUE(asked);
    // Cancelling leaves the old bytes and reports the save as cancelled. The second attempt
    // confirms and copies the take over it.
    press("Отмена");
    EXPECT_EQ(bytesOf(inDownloads("take.wav")), QByteArray("old take"));
    EXPECT_EQ(snackText(), "Сохранение отменено");

    saveAs(inDownloads("take"));
    press("Перезаписать");
    EXPECT_EQ(bytesOf(inDownloads("take.wav")), takeBytes());
    EXPECT_EQ(snackText(), "Запись сохранена: " + inDownloads("take.wav"));
}

TEST_F(SaveTakeTest, aCancelledDialogAndAMissingTakeAreReported) {
    openSheet();
    saveAs(std::nullopt);
    EXPECT_EQ(snackText(), "Сохранение отменено");

    // With the take deleted, saving reports an error in the snackbar and creates no file at the
    // chosen path.
    QFile::remove(take);
    saveAs(inDownloads("lost.wav"));
    EXPECT_TRUE(snackText().startsWith("Не удалось сохранить запись: ")) << snackText().toStdString();
    EXPECT_FALSE(QFile::exists(inDownloads("lost.wav")));
}

} // namespace
} // namespace kiv
