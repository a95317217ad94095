/*
 * Tests the dialog that compares the part's octave with a vocal track. The fixture replaces the
 * vocal analysis with one that records each call as a Pending and waits until the test completes
 * it with a pitch track or an error. The tests call openWithVocal, then checkOctave to open the
 * wait dialog and start a call, then finish or a direct completion, with settle letting the
 * coroutine and the dialogs run. RealOctaveTest swaps in the real analysis on a synthesised vocal
 * decoded by the FFmpeg service.
 */
#include "core/audio/synthrenderer.h"
#include "core/ui/bodytext.h"
#include "core/ui/dialogs.h"
#include "core/ui/modallayer.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/jobs/deskoctavecheck.h"
#include "features/deskeditor/jobs/tests/modaltesting.h"
#include "features/deskeditor/screen/deskfield.h"
#include "platform/media/ffmpegmediaservice.h"
#include "rollfixture.h"
#include "testsupport/fakefolders.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>

namespace kiv {
namespace {

using testing::note;

// An analysis the test ends by hand, counting its calls.
struct Pending {
    // The test fills track or error first and only then completes release.
    std::shared_ptr<detail::Completion<bool>> release = std::make_shared<detail::Completion<bool>>();
    std::optional<PitchTrack> track;
    std::exception_ptr error;
};

// The coroutine suspends until release completes. It then rethrows the stored error if there is
// one, and otherwise returns the track, which must have been set.
QCoro::Task<PitchTrack> awaitRelease(std::shared_ptr<Pending> pending) {
    QCoro::Task<bool> released = detail::awaitCompletion(pending->release);
    co_await released;
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return *pending->track;
}

// The vocal of `project` sung `offset` semitones away from every note: three confident frames in
// the middle of each.
PitchTrack sungOf(const DeskProject& project, double offset) {
    // For example, a note from 1.0 to 1.5 gives frames at 1.15, 1.25 and 1.35.
    std::vector<double> times;
    std::vector<float> midi, confidence;
    // The project's notes as deskOctaveNotes turns them into timed events.
    for (const NoteEvent& n : deskOctaveNotes(project))
        for (const double at : {0.3, 0.5, 0.7}) {
            times.push_back(n.start + at * (n.end - n.start));
            midi.push_back(float(n.midi + offset));
            confidence.push_back(0.95f);
        }
    return PitchTrack(times, midi, confidence);
}

// Thirty notes of half a second at 120 BPM, a quarter of a second apart, between 60 and 71.
DeskNotes thirtyNotes() {
    DeskNotes notes;
    for (int i = 0; i < 30; ++i)
        notes.append(note(60 + (i * 5) % 12, 1440 * i, 960));
    return notes;
}

class OctaveScreenTest : public testing::RollTest {
protected:
    OctaveScreenTest() {
        // The shared list is captured by copy, so the factory, every check it makes and the
        // fixture all see the same calls. Each analysis call ignores its path argument, appends a
        // new Pending and returns a task that waits on it.
        environment.makeOctaveCheck = [calls = calls] {
            return std::make_unique<DeskOctaveCheck>([calls](QString) {
                auto pending = std::make_shared<Pending>();
                calls->push_back(pending);
                return awaitRelease(pending);
            });
        };
    }

    // Analyses still pending end, so that nothing waits for them beyond the test.
    ~OctaveScreenTest() override {
        // Completing each pending call with an error lets its coroutine finish, and settle runs it
        // before teardown.
        for (const auto& pending : *calls)
            if (!pending->release->isDone()) {
                pending->error = std::make_exception_ptr(MediaError(QStringLiteral("конец теста")));
                pending->release->complete(true);
            }
        settle();
    }

    // A project of thirty notes with a vocal track whose file is new to the process-wide cache.
    DeskEditorScreen* openWithVocal(const QString& name = QStringLiteral("vocal")) {
        // The static counter keeps growing across tests, so each file gets a path and a byte count
        // of its own.
        static int serial = 0;
        auto track = std::make_shared<DeskTrack>();
        track->path = dir.filePath(QStringLiteral("take_%1.wav").arg(++serial));
        track->name = name;
        QFile file(track->path);
        // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 + serial, 'v'));
        file.close();
        auto project = std::make_shared<DeskProject>();
        project->notes = thirtyNotes();
        project->tracks = {track};
        return open(project);
    }

    void checkOctave() {
        screen().widgets().menuBar->item(QStringLiteral("Сверить октаву с вокалом…"))->trigger();
        settle();
    }
    // The sung track is built from the project as it is now, then handed to the other overload.
    void finish(std::size_t call, double offset) { finish(call, sungOf(project(), offset)); }
    void finish(std::size_t call, PitchTrack track) {
        calls->at(call)->track = std::move(track);
        calls->at(call)->release->complete(true);
        settle();
    }

    ModalLayer* topModal() const { return testing::topModalOf(shell); }
    QString topTitle() const { return testing::topTitleOf(shell); }
    QString topBody() const { return testing::topBodyOf(shell); }
    // Returns an empty list when no modal is shown.
    QStringList labelTexts() const {
        QStringList texts;
        if (ModalLayer* top = topModal())
            for (QLabel* label : top->card()->findChildren<QLabel*>())
                texts << label->text();
        return texts;
    }
    QStringList topButtons() const {
        QStringList labels;
        if (ModalLayer* top = topModal())
            for (ThemedButton* button : top->card()->findChildren<ThemedButton*>())
                labels << button->text();
        return labels;
    }
    // Declaring press here hides RollTest's pointer overloads of press in this fixture and its
    // subclasses.
    void press(const QString& label) {
        ThemedButton* button = testing::topButtonOf(shell, label);
        ASSERT_NE(button, nullptr) << label.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    QTemporaryDir dir;
    // Held through a shared pointer because the analysis lambdas keep their own copies of it.
    std::shared_ptr<std::vector<std::shared_ptr<Pending>>> calls =
        std::make_shared<std::vector<std::shared_ptr<Pending>>>();
};

// The wait shows an indeterminate bar and one Hide button. A vocal 12 semitones low gives a
// "lower" verdict for 30 of 30 notes. Accepting the shift lowers every note by 12 as a single undo
// step whose snapshot is the project from before.
TEST_F(OctaveScreenTest, waitsForTheAnalysisThenOffersToShiftThePartInOneUndoStep) {
    openWithVocal();
    const DeskSnapshot before = DeskSnapshot::of(project());
    checkOctave();
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ(topTitle(), "Октава партии и вокал");
    ModalLayer* wait = topModal();
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(labelTexts().contains("Слушаем вокал «vocal»… Обычно это 5–15 с."))
        << labelTexts().join("|").toStdString();
    const auto* bar = wait->card()->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // A maximum of 0 is what makes the bar indeterminate.
    EXPECT_EQ(bar->maximum(), 0); // indeterminate
    EXPECT_EQ(bar->parentWidget()->width(), 420);
    EXPECT_EQ(topButtons(), QStringList({"Скрыть"}));

    finish(0, -12);
    EXPECT_EQ(topTitle(), "Октава партии и вокал");
    EXPECT_TRUE(topBody().startsWith("Голос в «vocal» звучит на октаву НИЖЕ нот: так в 30 из 30 нот"))
        << topBody().toStdString();
    EXPECT_EQ(topButtons(), QStringList({"Оставить как есть", "Сдвинуть все ноты на октаву вниз"}));
    // Saves a screenshot of the verdict to the test output folder.
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskoctave-verdict.png"));

    press("Сдвинуть все ноты на октаву вниз");
    EXPECT_EQ(topModal(), nullptr);
    for (int i = 0; i < project().notes.size(); ++i)
        EXPECT_EQ(project().notes[i]->midi, before.notes[i].midi - 12);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(snackText(), "Вся партия — на октаву вниз · Ctrl+Z — отменить");
    EXPECT_TRUE(state().session->history().undoSteps().last().sameAs(before));
}

// Hiding the wait does not stop the analysis. When it ends, no dialog pops up, and the next check
// shows the stored verdict without starting a second call.
TEST_F(OctaveScreenTest, afterHidingTheWaitTheNextCheckShowsTheVerdictAtOnce) {
    openWithVocal();
    checkOctave();
    press("Скрыть");
    EXPECT_EQ(topModal(), nullptr);
    finish(0, 0); // the analysis went on in the background
    EXPECT_EQ(topModal(), nullptr);

    checkOctave();
    EXPECT_EQ(calls->size(), 1u);
    EXPECT_EQ(topBody(),
              "Октава партии совпадает с вокалом «vocal»: 30 из 30 нот, где голос слышен уверенно. Если "
              "пробный заход всё равно не засчитывает ноты, включи «Файл → Пробный заход: игнорировать "
              "октаву».");
    EXPECT_EQ(topButtons(), QStringList({"Понятно"}));
    press("Понятно");
    EXPECT_EQ(undoSteps(), 0);
}

// A failure is reported and not kept. The next check starts a fresh call, the second one, and
// shows the wait again.
TEST_F(OctaveScreenTest, aFailedAnalysisIsShownAndTriedAgainByTheNextCheck) {
    openWithVocal();
    checkOctave();
    calls->at(0)->error = std::make_exception_ptr(MediaError(QStringLiteral("файл повреждён")));
    calls->at(0)->release->complete(true);
    settle();
    EXPECT_EQ(topTitle(), "Не удалось сверить октаву");
    EXPECT_EQ(topBody(), "Не удалось прочитать дорожку «vocal»: файл повреждён");
    EXPECT_EQ(topButtons(), QStringList({"Понятно"}));
    press("Понятно");

    checkOctave();
    EXPECT_EQ(calls->size(), 2u);
    EXPECT_EQ(topButtons(), QStringList({"Скрыть"}));
}

// Without a track named like a vocal, the check explains how to add one. Without notes, the menu
// item is disabled once the screen is rebuilt.
TEST_F(OctaveScreenTest, saysHowToAddAVocalOrNotesFirst) {
    auto project = std::make_shared<DeskProject>();
    project->notes = thirtyNotes();
    open(project);
    checkOctave();
    EXPECT_EQ(topTitle(), "Октава партии и вокал");
    EXPECT_EQ(topBody(),
              "В проекте нет дорожки с отдельным вокалом (в имени — vocal, vox, acapella, вокал или голос). "
              "Добавь её: Правка → «Добавить mp3-дорожку…».");
    press("Понятно");

    project->notes.clear();
    screen().rebuild();
    EXPECT_FALSE(screen().widgets().menuBar->item(QStringLiteral("Сверить октаву с вокалом…"))->isEnabled());
}

// The typed tempo is never confirmed with Return. Opening the check commits it as one undo step,
// whose snapshot still holds 120.
TEST_F(OctaveScreenTest, aTypedTempoCountsAsOneUndoStepBeforeTheCheck) {
    openWithVocal();
    QLineEdit* bpm = screen().widgets().bpm->lineEdit();
    bpm->setText("90");
    checkOctave();
    EXPECT_EQ(project().bpm, 90);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(state().session->history().undoSteps().last().bpm, 120);
    press("Скрыть");
}

// The sung track is built while the editor is still open. Flushing deferred deletes destroys the
// closed screen's objects before the analysis ends, and its late result then shows no dialog.
TEST_F(OctaveScreenTest, closingTheEditorMidAnalysisLeavesNothingBehind) {
    openWithVocal();
    checkOctave();
    ASSERT_EQ(topButtons(), QStringList({"Скрыть"}));
    PitchTrack sung = sungOf(project(), -12);
    shell.navigator().popToHome();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    finish(0, std::move(sung));
    EXPECT_EQ(topModal(), nullptr);
}

// The real decoding service on a synthesised vocal: the guide synthesiser's tone over the part's
// notes, 12 semitones below them or in their octave, as WAV and as m4a made by the service.
class RealOctaveTest : public OctaveScreenTest {
protected:
    // The members media and folders are built before this body runs, so their addresses are valid
    // here. The analysis is made once and shared by every check the factory makes.
    RealOctaveTest() {
        DeskJobServices services;
        services.media = &media;
        services.folders = &folders;
        environment.makeOctaveCheck = [analysis = deskVocalAnalysis(services)] {
            return std::make_unique<DeskOctaveCheck>(analysis);
        };
    }

    // The part's notes, moved by the given number of semitones, are rendered with the guide tone
    // into a WAV. When m4a is asked for, the service converts that WAV and the test waits for it
    // to finish.
    DeskEditorScreen* openWithSung(int semitones, bool m4a) {
        static int serial = 0;
        auto project = std::make_shared<DeskProject>();
        project->notes = thirtyNotes();
        QList<NoteEvent> sung = deskOctaveNotes(*project);
        for (NoteEvent& n : sung)
            n.midi += semitones;
        const QString wav = dir.filePath(QStringLiteral("sung_%1.wav").arg(++serial));
        QFile file(wav);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SynthRenderer::renderWav(
            std::span<const NoteEvent>(sung.constData(), std::size_t(sung.size())), GuideInstrument::tone));
        file.close();
        auto track = std::make_shared<DeskTrack>();
        track->name = QStringLiteral("vocal");
        track->path = wav;
        if (m4a) {
            track->path = dir.filePath(QStringLiteral("sung_%1.m4a").arg(serial));
            testing::waitFor(media.convertToM4a(wav, track->path));
        }
        project->tracks = {track};
        return open(project);
    }

    // The analysis runs in real time: generous for a loaded two-core machine.
    bool waitForVerdict() {
        return QTest::qWaitFor(
            [this] {
                // The verdict is shown once the title matches and the buttons are no longer the
                // wait dialog's single Hide.
                return topTitle() == "Октава партии и вокал" && topButtons() != QStringList({"Скрыть"});
            },
            120000);
    }

    FfmpegMediaService media;
    testing::FakeKnownFolders folders;
};

TEST_F(RealOctaveTest, findsAVocalAnOctaveBelowThePartAndOneInItsOctave) {
    // WAV first, then m4a. Each round closes the editor before the next one opens.
    for (const bool m4a : {false, true}) {
        SCOPED_TRACE(m4a ? "m4a" : "wav");
        openWithSung(-12, m4a);
        const DeskSnapshot before = DeskSnapshot::of(project());
        checkOctave();
        EXPECT_TRUE(labelTexts().contains("Слушаем вокал «vocal»… Обычно это 5–15 с."))
            << labelTexts().join("|").toStdString();
        ASSERT_TRUE(waitForVerdict());
        EXPECT_TRUE(topBody().startsWith("Голос в «vocal» звучит на октаву НИЖЕ нот"))
            << topBody().toStdString();
        press("Сдвинуть все ноты на октаву вниз");
        for (int i = 0; i < project().notes.size(); ++i)
            EXPECT_EQ(project().notes[i]->midi, before.notes[i].midi - 12);
        EXPECT_EQ(undoSteps(), 1);
        shell.navigator().popToHome();
        settle();
    }

    openWithSung(0, false);
    checkOctave();
    ASSERT_TRUE(waitForVerdict());
    EXPECT_TRUE(topBody().startsWith("Октава партии совпадает с вокалом «vocal»: "))
        << topBody().toStdString();
    // The analysis leaves no desk_octave_ files behind in the temporary folder.
    EXPECT_TRUE(QDir(folders.temporary()).entryList({"desk_octave_*"}, QDir::Files).isEmpty());
}

} // namespace
} // namespace kiv
