/*
 * Tests the song practice screen end to end through SongScreenRig, which opens a SongScreen on a
 * shell, feeds a fake microphone with generated audio, and advances a test clock with settle,
 * runFor and runUntil. Each test builds SongScreenFields with trialOf, waits for the ready phase,
 * then clicks or keys the panel, app bar, seek bar and note field, and checks the engine's phase,
 * position, pause and scrub state together with the widgets' texts, visibility and focus. The
 * fixture gives every TEST_F a rig of its own; the plain TESTs build one rig per case inside their
 * loop so that window activation and focus start afresh. The helpers pressSpace, sendSpace,
 * turnWheel, openedSheet, dismissSheet and shownTexts drive keys, the wheel and the settings sheet
 * the same way in every test that uses them.
 */
#include "core/ui/modallayer.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/themedbutton.h"
#include "features/replay/replaystore.h"
#include "features/song/screen/configsheet.h"
#include "features/song/screen/resultsheet.h"
#include "features/song/screen/shiftrow.h"
#include "features/song/screen/songscreen.h"
#include "features/song/screen/songscreenparts.h"
#include "qtprinters.h"
#include "songscreenrig.h"
#include "testsupport/accessiblenames.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace kiv {
namespace {

using namespace kiv::testing;
using songscreen::BottomPanel;

// Eight notes over 8 s around C4, with syllables.
ParsedSong eightNotes() {
    // Note i has pitch 60 + (i % 3) * 2, so the pitches cycle 60, 62, 64, and it runs from 0.5 + i
    // to 1.3 + i: 0.8 s of sound, then a 0.2 s gap. For example, i = 1 is pitch 62 from 1.5 to 2.3
    // s, which is the target the status bar test expects at 2.2 s.
    QList<NoteEvent> notes;
    const char* syllables[] = {"ма", "ша", "ла", "-", "до", "ре", "ми", "фа"};
    for (int i = 0; i < 8; ++i)
        notes.append(note(60 + (i % 3) * 2, 0.5 + i, 1.3 + i, QString::fromUtf8(syllables[i])));
    return songOf(notes);
}

// gtest constructs a new fixture for each TEST_F, so every test gets a fresh rig with its own
// shell, settings and microphone.
class SongScreenTest : public ::testing::Test {
protected:
    SongScreenRig rig;
};

// Checks the vertical stacking of the screen's regions once a run is playing, and saves a
// screenshot of it.
TEST_F(SongScreenTest, aRunShowsEachRegionInItsPlace) {
    rig.micPlays(tonePcm(6, 60.2));
    // With settle false the screen stays in its preparing phase, so the preparing page and the
    // hidden seek bar can be checked before rig.ready() moves it on.
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()), /*settle=*/false);
    EXPECT_EQ(screen.appBar()->titleText(), "Артист — Песня");
    EXPECT_EQ(screen.appBar()->subtitleText(), "Пробный заход — в статистику не попадает");
    EXPECT_EQ(rig.panel().currentPage(), rig.panel().preparingPage());
    EXPECT_TRUE(screen.seekBar()->isHidden());
    rig.ready();
    EXPECT_EQ(rig.panel().currentPage(), rig.panel().readyPage());
    rig.click(rig.panel().startButton());
    // Waiting until the run passes 2.6 s puts it well inside the song, so the playing page and the
    // seek bar are up.
    rig.runUntil([&] { return screen.engine().position() > 2.6; });
    rig.settle();
    EXPECT_EQ(rig.panel().currentPage(), rig.panel().playingPage());

    // Top to bottom: app bar, status bar, banner, field, seek bar, panel.
    const QWidget* order[] = {screen.appBar(),    screen.statusBar(), screen.syllableBanner(),
                              screen.fieldArea(), screen.seekBar(),   screen.bottomPanel()};
    // lastBottom is one past the previous region's last pixel row. QRect::bottom() is top + height
    // - 1, hence the + 1. Each region must start at or below it, have some height, and span the
    // screen's full width, so the regions cannot overlap.
    int lastBottom = 0;
    for (const QWidget* part : order) {
        const QRect at(part->mapTo(&screen, QPoint(0, 0)), part->size());
        EXPECT_GE(at.top(), lastBottom) << part->metaObject()->className();
        EXPECT_GT(at.height(), 0) << part->metaObject()->className();
        EXPECT_EQ(at.width(), screen.width());
        lastBottom = at.bottom() + 1;
    }
    // The last region, the bottom panel, must end within the screen.
    EXPECT_LE(lastBottom, screen.height());
    EXPECT_GT(screen.fieldArea()->height(), 200);

    // mkpath creates the output folder first, because QPixmap::save fails when the folder does not
    // exist.
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(rig.shell->grab().save(KIV_TEST_OUTPUT_DIR "/songscreen-run.png"));
}

// Two presses of the start button before the first has finished starting must open the microphone
// once and give one playing run.
TEST_F(SongScreenTest, twoQuickPressesStartTheRunOnce) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    ThemedButton* start = rig.panel().startButton();
    // The button is clicked directly, with no rig step in between, so the second press arrives
    // while starting() is still true.
    start->click();
    EXPECT_TRUE(screen.starting());
    start->click();
    rig.runUntil([&] { return screen.tickerRunning(); });
    EXPECT_FALSE(screen.starting());
    // A second start would show up here as a second entry in the fake microphone's starts.
    EXPECT_EQ(rig.mic->starts().size(), 1u);
    EXPECT_EQ(screen.engine().phase(), PracticePhase::playing);
    EXPECT_FALSE(screen.appBar()->stopButton()->isHidden());
}

// When the microphone will not start, the screen must tell the singer in a snack bar and return to
// a ready page whose start button can be pressed again.
TEST_F(SongScreenTest, aMicrophoneThatDoesNotStartIsToldInASnackBar) {
    rig.micPermission = false;
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.settle();
    EXPECT_EQ(rig.snackText(), "Микрофон не запустился — проверь, разрешён ли он в настройках Windows");
    EXPECT_FALSE(screen.starting());
    EXPECT_FALSE(screen.tickerRunning());
    EXPECT_EQ(rig.panel().currentPage(), rig.panel().readyPage());
    EXPECT_TRUE(rig.panel().startButton()->isEnabled());
}

// Once a run has finished, later engine changes must not open a second result sheet. The "Ещё раз"
// action must still start a fresh run.
TEST_F(SongScreenTest, theEndOfARunIsHandledOnceWhateverFollows) {
    rig.micPlays(tonePcm(3, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(songOf({note(62, 0.2, 1.0), note(62, 1.2, 2.0)})));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().phase() == PracticePhase::finished; });
    EXPECT_TRUE(screen.resultShown());
    EXPECT_FALSE(screen.tickerRunning());
    // Further notices of the finished engine change nothing.
    screen.engine().nudgeNoteOffset(0.01);
    screen.engine().resetNoteOffset();
    rig.settle();
    // A second of run time gives any queued handling the chance to open a duplicate sheet before
    // the counts are checked.
    rig.runFor(1);
    EXPECT_EQ(rig.shell->findChildren<ResultSheet*>().size(), 1);
    EXPECT_EQ(rig.shell->dialogs().openCount(), 1);
    EXPECT_EQ(rig.panel().currentPage(), rig.panel().finishedPage());
    EXPECT_TRUE(screen.seekBar()->isHidden());

    // "Ещё раз" clears the mark and sings again.
    ResultSheet* sheet = rig.shell->findChild<ResultSheet*>();
    ASSERT_NE(sheet, nullptr);
    // The repeat action must clear resultShown and bring the engine back to playing.
    rig.click(sheet->actionButton(ResultAction::repeat));
    rig.runUntil([&] { return screen.tickerRunning(); });
    EXPECT_FALSE(screen.resultShown());
    EXPECT_EQ(screen.engine().phase(), PracticePhase::playing);
}

// Space on whatever holds the keyboard focus, as the singer would press it.
void pressSpace(SongScreenRig& rig) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "no widget has the keyboard focus";
    QTest::keyClick(focused, Qt::Key_Space);
    rig.settle();
}

// Whatever path started or restarted the run, Space must pause it, hold its position while paused,
// and resume it on the next press. Each road gets a fresh rig so that focus left behind by one
// road cannot help or hinder the next.
TEST(SongScreenKeys, spacePausesAndResumesTheRunHoweverItStarted) {
    // The lambdas capture nothing, so they convert to the plain function pointers that this local
    // struct holds.
    const struct {
        const char* road;
        void (*start)(SongScreenRig& rig, SongScreen& screen);
    } roads[] = {
        {"a click on the start button",
         [](SongScreenRig& rig, SongScreen&) { rig.click(rig.panel().startButton()); }},
        {"Space on the focused start button",
         [](SongScreenRig& rig, SongScreen&) {
             // TabFocusReason makes the focus look as if it were reached by Tab, so the Space that
             // follows presses the start button the way a keyboard user would.
             rig.panel().startButton()->setFocus(Qt::TabFocusReason);
             pressSpace(rig);
         }},
        {"a click on the seek bar's pause button and another to go on",
         [](SongScreenRig& rig, SongScreen& screen) {
             rig.click(rig.panel().startButton());
             rig.runUntil([&] { return screen.engine().position() > 0.3; });
             // Pausing and resuming through the seek bar's button can leave the keyboard focus on
             // that button, which Space must not press again.
             rig.click(screen.seekBar()->pauseButton());
             rig.runUntil([&] { return screen.engine().paused(); });
             rig.click(screen.seekBar()->pauseButton());
             rig.runUntil([&] { return !screen.engine().paused(); });
         }},
        {"\"Ещё раз\" on the result sheet",
         [](SongScreenRig& rig, SongScreen& screen) {
             rig.click(rig.panel().startButton());
             rig.runUntil([&] { return rig.shell->findChild<ResultSheet*>() != nullptr; });
             rig.settle();
             // The run is restarted from the result sheet, so Space is checked on a run that began
             // from a sheet that has since closed.
             rig.click(rig.shell->findChild<ResultSheet*>()->actionButton(ResultAction::repeat));
             rig.runUntil([&] { return screen.tickerRunning(); });
         }},
        {"clicks on a marker, the zoom and the octave switch on the way",
         [](SongScreenRig& rig, SongScreen& screen) {
             rig.click(rig.panel().startButton());
             rig.runUntil([&] { return screen.engine().position() > 0.3; });
             // Each of these clicks lands on a button that could keep the keyboard focus
             // afterwards.
             rig.click(screen.seekBar()->markerButton('A'));
             rig.click(screen.fieldArea()->zoomControl()->zoomIn());
             rig.click(rig.panel().playingOctaveSwitch()->toggle());
         }},
    };
    for (const auto& road : roads) {
        SongScreenRig rig;
        rig.micPlays(tonePcm(30, 62));
        // The test waits for the window to become active, because QApplication::focusWidget() is
        // what pressSpace sends to, and the focus checks need a window that actually holds the
        // keyboard.
        rig.shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.shell)) << road.road;
        SongScreen& screen = rig.open(
            SongScreenRig::trialOf(songOf({note(62, 0.2, 1.0), note(62, 1.2, 2.0), note(64, 2.2, 3.0)})));
        rig.ready();
        // Before a run Space on the screen does nothing.
        ASSERT_EQ(QApplication::focusWidget(), &screen) << road.road;
        pressSpace(rig);
        // rig.screen is checked along with stillShown so that a key which closed the screen fails
        // here rather than touching a screen that is gone.
        ASSERT_TRUE(rig.screen && screen.stillShown()) << road.road;
        EXPECT_EQ(screen.engine().phase(), PracticePhase::ready) << road.road;
        EXPECT_FALSE(screen.starting()) << road.road;
        road.start(rig, screen);
        // The run must be ticking and past 0.5 s, so the pause below stops a run that is moving.
        rig.runUntil([&] { return screen.tickerRunning() && screen.engine().position() > 0.5; });
        PracticeController& engine = screen.engine();
        ASSERT_EQ(engine.phase(), PracticePhase::playing) << road.road;
        // If the focus sat in the app bar, Space could press its back or stop button instead of
        // pausing.
        EXPECT_FALSE(screen.appBar()->isAncestorOf(QApplication::focusWidget())) << road.road;

        pressSpace(rig);
        // continue, rather than an ASSERT, lets the remaining roads still run. It also skips every
        // later use of the screen and engine references, which may no longer be valid once the
        // screen has closed.
        if (!rig.screen || !screen.stillShown()) {
            ADD_FAILURE() << road.road << ": the key closed the screen";
            continue;
        }
        // 0.3 s of run time lets the pause reach the engine before it is checked.
        rig.runFor(0.3);
        EXPECT_EQ(rig.shell->navigator().top(), &screen) << road.road;
        EXPECT_TRUE(engine.paused()) << road.road;
        const double pausedAt = engine.position();
        rig.runFor(0.5);
        // The position must be exactly the same after 0.5 s, so any tick that moved the paused run
        // fails the check.
        EXPECT_DOUBLE_EQ(engine.position(), pausedAt) << road.road;

        pressSpace(rig);
        ASSERT_TRUE(rig.screen && screen.stillShown()) << road.road;
        rig.runFor(0.5);
        EXPECT_FALSE(engine.paused()) << road.road;
        // After resuming, 0.5 s must advance the run by more than 0.2 s, so it is moving again and
        // not just unpaused.
        EXPECT_GT(engine.position(), pausedAt + 0.2) << road.road;
        EXPECT_EQ(engine.phase(), PracticePhase::playing) << road.road;
        EXPECT_TRUE(screen.stillShown()) << road.road;
    }
}

// Space as the window system hands it over: to the focused widget and on to its parents while
// none takes it, with the system's time stamp in milliseconds and Qt's mark of a repeat.
void sendSpace(QEvent::Type type, quint64 at, bool repeat) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "no widget has the keyboard focus";
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
    event.setTimestamp(at);
    QApplication::sendEvent(focused, &event);
}

// Holding Space down sends a stream of releases and presses. That stream must toggle the pause
// once, at the first press, whether Qt marks the repeats, whether they only share a time stamp, or
// whether the release went to another widget.
TEST(SongScreenKeys, aHeldSpacePausesTheRunOnceHoweverItsRepeatsArrive) {
    // Where the keyboard focus is while Space is held, or, for releasedElsewhere, that the first
    // release goes to a widget outside the screen.
    enum class Held { onTheScreen, onAButton, onThePauseButton, releasedElsewhere };
    const struct {
        const char* what;
        Held held;
        bool marked; // the repeats' releases and presses as Qt marks them
        // Whether the first press pauses the run. This is false only when a focused zoom button
        // takes the press.
        bool pauses;
    } cases[] = {
        {"repeats that Qt marks", Held::onTheScreen, true, true},
        // Under X11 a repeat whose press is not yet queued at its release.
        {"repeats as plain releases and presses of one time stamp", Held::onTheScreen, false, true},
        // The button takes the first press and leaves the marked repeats to the screen.
        {"a focused button's marked repeats", Held::onAButton, true, false},
        {"the focused pause button's repeats of one time stamp", Held::onThePauseButton, false, true},
        {"a press after a release that went elsewhere", Held::releasedElsewhere, false, true},
    };
    // Each case gets a fresh rig and window, so focus and key state from one case cannot reach the
    // next.
    for (const auto& c : cases) {
        SongScreenRig rig;
        rig.micPlays(tonePcm(30, 62));
        rig.shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.shell)) << c.what;
        SongScreen& screen = rig.open(
            SongScreenRig::trialOf(songOf({note(62, 0.2, 1.0), note(62, 1.2, 2.0), note(64, 2.2, 3.0)})));
        rig.ready();
        rig.click(rig.panel().startButton());
        rig.runUntil([&] { return screen.tickerRunning() && screen.engine().position() > 0.5; });
        PracticeController& engine = screen.engine();
        // The screen holds the key unless the case puts the focus on the zoom-in button or the
        // pause button.
        QWidget* holder = &screen;
        if (c.held == Held::onAButton)
            holder = screen.fieldArea()->zoomControl()->zoomIn();
        if (c.held == Held::onThePauseButton)
            holder = screen.seekBar()->pauseButton();
        holder->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), holder) << c.what;

        // The start stamp is arbitrary; every later event adds milliseconds to it.
        quint64 at = 50'000;
        sendSpace(QEvent::KeyPress, at, false);
        rig.settle();
        rig.runFor(0.1);
        // One press plus 0.1 s of run time: the run is paused unless the zoom button took the
        // press.
        EXPECT_EQ(engine.paused(), c.pauses) << c.what;
        const double pressedAt = engine.position();

        // The line edit is made for every case but shown only in releasedElsewhere. It is a stack
        // object, so its destructor removes it from the shell at the end of each pass.
        QLineEdit elsewhere(rig.shell);
        if (c.held == Held::releasedElsewhere) {
            // Another control outside the screen takes the keys while Space is down, and gets
            // its release; the screen sees the next press as a new one.
            elsewhere.show();
            elsewhere.setFocus(Qt::OtherFocusReason);
            // The release 400 ms later goes to the line edit and not to the screen. The screen
            // then gets the focus back with a mouse reason, as a click would give it.
            sendSpace(QEvent::KeyRelease, at + 400, false);
            screen.setFocus(Qt::MouseFocusReason);
        } else {
            // The key repeats every 33 ms after half a second.
            at += 500;
            int wrong = 0;
            for (int i = 0; i < 12; ++i, at += 33) {
                sendSpace(QEvent::KeyRelease, at, c.marked);
                sendSpace(QEvent::KeyPress, at, c.marked);
                rig.settle();
                rig.runFor(0.033);
                // wrong counts every step at which the pause state differs from the expected one,
                // so a repeat that toggled the run even once, and then toggled it back, still
                // fails.
                if (engine.paused() != c.pauses)
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0) << c.what << ": the run changed while the key was held";
            // The final release carries the stamp after the last pair (50 896) and no repeat mark,
            // as the key coming up would.
            sendSpace(QEvent::KeyRelease, at, false);
            rig.runFor(0.5);
            EXPECT_EQ(engine.paused(), c.pauses) << c.what;
            if (c.pauses) {
                // A paused run must still be exactly where the first press stopped it.
                EXPECT_DOUBLE_EQ(engine.position(), pressedAt) << c.what;
            }
        }
        ASSERT_TRUE(rig.screen && screen.stillShown()) << c.what;
        EXPECT_EQ(engine.phase(), PracticePhase::playing) << c.what;

        // With the zoom button focused, the held key acted only once, when it came up: one step
        // from zoom 1.0 to 1.5. The run was never paused, so there is nothing to resume.
        if (c.held == Held::onAButton) {
            // The button itself acted once, as its key came up.
            EXPECT_DOUBLE_EQ(rig.settings.noteFieldZoom(), 1.5) << c.what;
            continue;
        }
        // A later press of its own lets the run go on.
        sendSpace(QEvent::KeyPress, at + 2000, false);
        sendSpace(QEvent::KeyRelease, at + 2100, false);
        rig.settle();
        rig.runFor(0.5);
        EXPECT_FALSE(engine.paused()) << c.what;
        EXPECT_GT(engine.position(), pressedAt + 0.2) << c.what;
    }
}

// After Tab has moved the focus onto a button, a click on the note field must give the keys back
// to the screen. Space then pauses the run instead of pressing that button.
TEST_F(SongScreenTest, aClickOnTheNoteFieldTakesTheKeysBackFromAButtonReachedByTab) {
    rig.shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.shell));
    rig.micPlays(tonePcm(12, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 0.5; });
    // Tab is sent to whatever holds the focus during the run, and must land on a button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(qobject_cast<QAbstractButton*>(QApplication::focusWidget()), nullptr);

    QWidget* field = screen.fieldArea()->noteField();
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    rig.settle();
    EXPECT_EQ(QApplication::focusWidget(), &screen);
    pressSpace(rig);
    rig.runFor(0.3);
    // If Space had pressed a button such as back, the screen would be closed or replaced at this
    // point.
    ASSERT_TRUE(rig.screen && screen.stillShown()) << "Space pressed the button";
    EXPECT_EQ(rig.shell->navigator().top(), &screen);
    EXPECT_TRUE(screen.engine().paused());
    EXPECT_EQ(screen.engine().phase(), PracticePhase::playing);
}

// Every button reached by Tab must draw differently while it holds the focus, and go back to its
// plain look once the focus leaves.
TEST_F(SongScreenTest, aButtonReachedByTabShowsThatItHoldsTheFocus) {
    rig.shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.shell));
    rig.micPlays(tonePcm(12, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 0.5; });
    rig.settle();
    // plain holds an unfocused grab of each visible button, keyed by its pointer. Buttons missing
    // from it, such as hidden ones, are not compared.
    std::map<QAbstractButton*, QImage> plain;
    for (QAbstractButton* button : screen.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&screen))
            plain[button] = button->grab().toImage();
    ASSERT_TRUE(plain.count(screen.appBar()->backButton()));

    // Round the whole tab chain: every button that holds the focus on the way shows it.
    std::set<QWidget*> reached;
    // Forty Tabs is meant to go round the whole chain. Each step must keep the focus inside the
    // screen, and any button in plain must then look different from its plain grab.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(screen.isAncestorOf(focused));
        reached.insert(focused);
        auto* button = qobject_cast<QAbstractButton*>(focused);
        if (button && plain.count(button)) {
            EXPECT_TRUE(button->grab().toImage() != plain[button]) << button->toolTip().toStdString();
        }
    }
    // These buttons must all be reached on the way round. The app bar's back and stop and the seek
    // bar's pause and marker are among them.
    const QAbstractButton* expected[] = {screen.appBar()->backButton(), screen.appBar()->stopButton(),
                                         screen.seekBar()->pauseButton(), screen.seekBar()->markerButton('A'),
                                         rig.panel().playingOctaveSwitch()->toggle()};
    for (const QAbstractButton* button : expected)
        EXPECT_TRUE(reached.count(const_cast<QAbstractButton*>(button))) << button->toolTip().toStdString();
    // With the focus back on the screen, the back button must match its plain grab again, so the
    // focus look is removed and not left behind.
    screen.setFocus();
    EXPECT_TRUE(screen.appBar()->backButton()->grab().toImage() == plain[screen.appBar()->backButton()]);
}

TEST(SongScreenReadout, namesTheSungNoteRoundedToAWholeNote) {
    EXPECT_EQ(songscreen::youReading(std::nullopt, std::nullopt, false),
              std::make_pair(QString("—"), QColor(255, 255, 255, 97)));
    EXPECT_EQ(songscreen::youReading(60.4, std::nullopt, false).first, "C4");
    EXPECT_EQ(songscreen::youReading(60.5, std::nullopt, false).first, "C#4");
    EXPECT_EQ(songscreen::youReading(72.2, 60.2, true), std::make_pair(QString("C4"), QColor(0xFF2FBF71)));
    EXPECT_EQ(songscreen::youReading(61, std::nullopt, false).second, QColor(0xFFFF7043));
}

// The microphone gives 1 s of silence, then 1.5 s near 60.3, then 1.5 s near 60.7. The readout
// shows a dash first, then C4, then C#4, since 60.7 rounds to 61.
TEST_F(SongScreenTest, theStatusBarFollowsTheSungPitch) {
    rig.micPlays(silencePcm(1) + tonePcm(1.5, 60.3) + tonePcm(1.5, 60.7));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    songscreen::StatusBar& status = *screen.statusBar();
    EXPECT_EQ(status.youText(), "—");
    EXPECT_EQ(status.youColor().alpha(), 97); // white at 38 %
    // The tempo and level readouts use the defaults of a trial, with a comma as the decimal sign.
    EXPECT_EQ(status.tempoText(), "×1,00");
    EXPECT_EQ(status.levelText(), "Средне");
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 0.5; });
    EXPECT_EQ(status.youText(), "—");
    rig.runUntil([&] { return screen.engine().position() > 2.2; });
    EXPECT_EQ(status.youText(), "C4");
    // At 2.2 s the sounding note is i = 1 of eightNotes, pitch 62 from 1.5 to 2.3 s, so the target
    // reads D4.
    EXPECT_EQ(status.targetText(), "D4"); // the note at 2.2 s
    rig.runUntil([&] { return screen.engine().position() > 3.6; });
    EXPECT_EQ(status.youText(), "C#4");
}

// Turning the octave switch on the ready page sets forceIgnoreOctave in the settings. The screen's
// octave badge and the status bar's badge follow that setting.
TEST_F(SongScreenTest, theOctaveBadgeShowsWhileTheSettingForcesIt) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    EXPECT_FALSE(screen.statusBar()->octaveBadgeShown());
    songscreen::OctaveSwitch* octave = rig.panel().readyOctaveSwitch();
    ASSERT_NE(octave, nullptr);
    EXPECT_EQ(octave->subtitle(), "Нота засчитывается в любой октаве — как в настройках телефона");
    rig.click(octave->toggle());
    EXPECT_TRUE(rig.settings.forceIgnoreOctave());
    EXPECT_TRUE(screen.octaveBadge());
    EXPECT_TRUE(screen.statusBar()->octaveBadgeShown());
    // A level that ignores the octave by itself gets no badge.
    EXPECT_FALSE(screen.octaveIgnoredOn(Difficulty::veryEasy()));
}

// The syllable banner shows the syllable to sing while a note or its "-" continuation lasts, and
// for the joining gap after it. Past that gap it shows the next syllable in a dimmer colour. The
// timing must scale with speed, tempo and offset.
TEST_F(SongScreenTest, theBannerSaysWhatToSingNowAndWhatComesNext) {
    struct At {
        double at; // run seconds
        const char* text;
        QRgb color;
    };
    // The song's notes: ма 0-1 s, its continuation 1-2 s, ша 3-4 s; the gap that joins a line is
    // 0.4 s of the song's time.
    const struct {
        double speed, tempoScale, offsetSec;
        double beatSec; // 120 bpm
        std::vector<At> cases;
    } setups[] = {
        {.speed = 1,
         .tempoScale = 1,
         .offsetSec = 0,
         .beatSec = 0.5,
         .cases = {{0.5, "Пой:  ма", 0xFFFFC53D},
                   {1.5, "Пой:  ма", 0xFFFFC53D},
                   {2.5, "Дальше:  ша", 0x8AFFFFFF},
                   {3.5, "Пой:  ша", 0xFFFFC53D}}},
        // Run seconds are song seconds x 2.5 (ма 0-2.5, the continuation 2.5-5, ша 7.5-10), the
        // gap 1 s, and the notes stand 0.4 s later (the offset over the speed).
        {.speed = 0.5,
         .tempoScale = 1.25,
         .offsetSec = 0.2,
         .beatSec = 1.25,
         .cases = {{1.0, "Пой:  ма", 0xFFFFC53D},
                   {6.1, "Пой:  ма", 0xFFFFC53D}, // 0.7 s after the line: still within its gap
                   {7.0, "Дальше:  ша", 0x8AFFFFFF},
                   {7.8, "Дальше:  ша", 0x8AFFFFFF}, // ша begins at 7.9 on the run's clock
                   {8.0, "Пой:  ша", 0xFFFFC53D}}},
    };
    // For the second setup, run seconds are song seconds × 2.5 (1 / 0.5 × 1.25), plus 0.2 / 0.5 =
    // 0.4 s. So ма runs from 0.4 to 2.9 s, the continuation to 5.4 s, ша starts at 7.9 s, and the
    // gap is 1 s. At 6.1 s the banner still shows ма; at 7.0 s (1.6 s after) it shows "Дальше".
    for (const auto& setup : setups) {
        SongScreenFields fields = SongScreenRig::trialOf(
            songOf({note(60, 0, 1, QStringLiteral("ма")), note(62, 1, 2, QStringLiteral("-")),
                    note(64, 3, 4, QStringLiteral("ша"))}));
        fields.speed = setup.speed;
        fields.tempoScale = setup.tempoScale;
        fields.noteOffsetSec = setup.offsetSec;
        fields.defaultNoteOffsetSec = setup.offsetSec;
        SongScreen& screen = rig.open(fields);
        rig.ready();
        // The beat the painter draws follows the same scaling: 0.5 s at 120 bpm becomes 0.5 × 2.5
        // = 1.25 s.
        EXPECT_EQ(screen.fieldArea()->noteField()->painter().beatSec(), std::optional<double>(setup.beatSec))
            << setup.speed;
        PracticeController& engine = screen.engine();
        // Scrubbing jumps the run straight to each case's time, so no microphone or ticking is
        // needed to reach it.
        engine.beginScrub();
        for (const auto& c : setup.cases) {
            engine.scrubTo(c.at);
            EXPECT_EQ(screen.syllableBanner()->text(), QString::fromUtf8(c.text))
                << setup.speed << " " << c.at;
            EXPECT_EQ(screen.syllableBanner()->color().rgba(), c.color) << setup.speed << " " << c.at;
        }
        // The scrub's ending work is run to completion on the rig's clock before the screen is
        // popped for the next setup.
        run(*rig.clock, engine.endScrub());
        rig.shell->navigator().pop();
        rig.settle();
    }
}

// Without any syllables there is nothing to show, so the screen creates no syllable banner.
TEST_F(SongScreenTest, aSongWithoutSyllablesHasNoBanner) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(songOf({note(60, 0, 1), note(62, 1, 2)})));
    EXPECT_EQ(screen.syllableBanner(), nullptr);
    EXPECT_FALSE(screen.hasSyllables());
}

// Closing the screen while its guide is still rendering must dispose of it at once, remove the
// guide's temporary files, and release the engine.
TEST_F(SongScreenTest, closingWhileTheGuideRendersLeavesNothingBehind) {
    QList<NoteEvent> notes;
    // 400 notes at 0.5 s steps make a song of about 200 s, long enough that the screen is still
    // preparing when it is popped.
    for (int i = 0; i < 400; ++i)
        notes.append(note(60 + i % 5, i * 0.5, i * 0.5 + 0.4));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(songOf(notes)), /*settle=*/false);
    // The weak pointer watches the engine without keeping it alive, so expired() later shows that
    // nothing else still holds it.
    const std::weak_ptr<PracticeController> engine = screen.engine().shared_from_this();
    EXPECT_EQ(screen.engine().phase(), PracticePhase::preparing);
    rig.shell->navigator().pop();
    EXPECT_TRUE(screen.disposed()); // at once, not when the page is deleted later
    rig.settle();
    // Three seconds of run time let any rendering still in progress finish or stop before the
    // files and the engine are checked.
    rig.runFor(3);
    EXPECT_TRUE(rig.tempFiles("guide_*").isEmpty());
    EXPECT_TRUE(engine.expired());
}

// fmtTime truncates to whole seconds and does not pad the minutes: 59.99 gives 0:59, 75.9 gives
// 1:15 and 600 gives 10:00.
TEST(SongScreenTime, showsWholeMinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {
        {59.99, "0:59"}, {60, "1:00"}, {600, "10:00"}, {75.9, "1:15"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(songscreen::fmtTime(seconds), text) << seconds;
}

// The zoom moves in steps of 0.5 between 1 and 4. Each end disables its own button, and a zoom set
// in the settings shows up in the control after a settle.
TEST_F(SongScreenTest, theZoomControlKeepsTheZoomWithinItsSteps) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    songscreen::ZoomControl& zoom = *screen.fieldArea()->zoomControl();
    EXPECT_EQ(zoom.zoomText(), "×1,0");
    EXPECT_FALSE(zoom.zoomOut()->isEnabled());
    rig.settings.setNoteFieldZoom(4);
    rig.settle();
    EXPECT_EQ(zoom.zoomText(), "×4,0");
    EXPECT_FALSE(zoom.zoomIn()->isEnabled());
    rig.click(zoom.zoomOut());
    EXPECT_DOUBLE_EQ(rig.settings.noteFieldZoom(), 3.5);
    EXPECT_EQ(zoom.zoomText(), "×3,5");
    EXPECT_TRUE(zoom.zoomIn()->isEnabled());
}

// A horizontal drag scrubs the run, and a vertical one pans the rows, but only when zoomed in
// enough. The drag has to pass the platform's drag distance before either begins.
TEST_F(SongScreenTest, dragsScrubAlongTheirAxisAndPanOnlyWhenZoomedIn) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    PracticeController& engine = screen.engine();
    engine.beginScrub();
    // Starting from 5 s leaves room to scrub back by a second.
    engine.scrubTo(5);
    run(*rig.clock, engine.endScrub());
    songscreen::NoteField* field = screen.fieldArea()->noteField();
    // The helper presses at from, sends each move, releases at the last move, and then waits for
    // the scrub to end so that every drag starts from a settled engine.
    const auto drag = [&](QPoint from, std::initializer_list<QPoint> moves) {
        QTest::mousePress(field, Qt::LeftButton, {}, from);
        for (const QPoint& to : moves) {
            // The held left button is set in the event's buttons while the event's own button is
            // NoButton, as Qt reports a move during a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(to), field->mapToGlobal(QPointF(to)), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(field, &move);
        }
        QTest::mouseRelease(field, Qt::LeftButton, {}, *(moves.end() - 1));
        rig.runUntil([&] { return !engine.scrubbing(); });
    };
    // Past the drag distance to the right, then on: the whole 140 px count, one second back.
    const int slop = QApplication::startDragDistance();
    // The drag covers 140 px to the right in all, including the stretch before the drag distance
    // is passed. At this zoom that moves the run one second back, from 5.0 to 4.0 s.
    drag({400, 100}, {{400 + slop + 1, 101}, {540, 103}});
    EXPECT_NEAR(engine.position(), 4.0, 1e-9);

    // Vertical drags at zoom 1 cannot move the rows (0.42 < 0.5).
    drag({400, 100}, {{401, 100 + slop + 1}, {401, 160}});
    EXPECT_EQ(engine.vPan(), 0);
    EXPECT_NEAR(engine.position(), 4.0, 1e-9);

    // At zoom 2 a vertical drag of 30 px pans the rows by 30. That shows the recentre button,
    // which resets the pan and hides itself again.
    rig.settings.setNoteFieldZoom(2);
    rig.settle();
    drag({400, 100}, {{401, 100 + slop + 1}, {401, 130}});
    EXPECT_NEAR(engine.vPan(), 30, 1e-9);
    songscreen::ZoomControl& zoom = *screen.fieldArea()->zoomControl();
    ASSERT_FALSE(zoom.recentre()->isHidden());
    rig.click(zoom.recentre());
    EXPECT_EQ(engine.vPan(), 0);
    EXPECT_TRUE(zoom.recentre()->isHidden());
}

// A click in the slider's groove must jump the run to the clicked spot, not move it by a page
// step. In ready that spot is where the next start begins; while playing the guide player seeks
// there too.
TEST_F(SongScreenTest, aClickOnTheSeekBarsGrooveMovesTheRunThereAsADragWould) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    PracticeController& engine = screen.engine();
    QSlider* slider = screen.seekBar()->slider();
    const double total = engine.totalSec();
    // The click's x is the fraction of the slider's width. Each click waits for the scrub it
    // causes to finish.
    const auto clickAt = [&](double fraction) {
        QTest::mouseClick(slider, Qt::LeftButton, {},
                          QPoint(int(std::lround(slider->width() * fraction)), slider->height() / 2));
        rig.runUntil([&] { return !engine.scrubbing(); });
        rig.settle();
    };
    // Within a handle's width of the place clicked; a page step would have moved 10 ms.
    const double near = 0.05 * total;

    clickAt(0.75);
    EXPECT_NEAR(engine.position(), 0.75 * total, near) << "ready: where the next start begins";
    rig.click(rig.panel().startButton());
    rig.runFor(0.5);
    ASSERT_EQ(engine.phase(), PracticePhase::playing);
    // The rig's players are RigPlayer objects that record the commands sent to them. A
    // dynamic_cast on a reference throws std::bad_cast if the player is some other type.
    const auto& guide = dynamic_cast<RigPlayer&>(*engine.guidePlayer());
    // The seeks made before the click are counted, so the test can tell that the click added at
    // least one.
    const qsizetype seeks = guide.callsStartingWith("set time-pos").size();
    clickAt(0.25);
    EXPECT_NEAR(engine.position(), 0.25 * total, near);
    const QStringList guideSeeks = guide.callsStartingWith("set time-pos");
    ASSERT_GT(guideSeeks.size(), seeks);
    // section('=', 1) takes the text after the "=" of the last "set time-pos" command, which is
    // the seek target in seconds.
    EXPECT_NEAR(guideSeeks.last().section('=', 1).toDouble(), 0.25 * total, near) << "the guide follows";
    rig.runFor(2.5);
    EXPECT_FALSE(engine.paused());
    EXPECT_GT(engine.position(), 0.25 * total + near) << "and the run goes on from there";
}

// A wheel notch over `widget`, up (towards larger values) for a positive count.
void turnWheel(QWidget* widget, int notches) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// Keys and the wheel on the slider must scrub exactly as a drag would, both in ready and while
// paused. The slider's value, its time text and the engine's position must stay in step, and the
// guide player must seek along.
TEST_F(SongScreenTest, keysAndTheWheelOnTheSeekBarMoveTheRunAsADragWould) {
    rig.micPlays(tonePcm(12, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    PracticeController& engine = screen.engine();
    songscreen::SeekBar& seek = *screen.seekBar();
    QSlider* slider = seek.slider();
    const double total = engine.totalSec();
    const auto& guide = dynamic_cast<RigPlayer&>(*engine.guidePlayer());
    // After each step: the run is where the handle is, and the handle where the run is.
    const auto step = [&](const char* what, const std::function<void()>& act, double expected) {
        act();
        rig.runUntil([&] { return !engine.scrubbing(); });
        rig.settle();
        EXPECT_NEAR(engine.position(), expected, 1e-9) << what;
        EXPECT_EQ(slider->value(), int(std::lround(engine.position() * 1000))) << what;
        EXPECT_EQ(seek.positionText(), songscreen::fmtTime(engine.position())) << what;
    };
    // The inner lambda copies the key and reaches the slider through the outer reference capture.
    // It runs inside step while this test's locals are still alive.
    const auto key = [&](Qt::Key k) { return [&, k] { QTest::keyClick(slider, k); }; };

    // Ready: the start begins where the keys and the wheel left the handle.
    step("End", key(Qt::Key_End), total);
    step("Home", key(Qt::Key_Home), 0);
    step("PageUp", key(Qt::Key_PageUp), 0.010);
    // One notch moves the slider by wheelScrollLines single steps. With a single step of 1 ms that
    // is wheelScrollLines × 0.001 s.
    const double notch = QApplication::wheelScrollLines() * 0.001;
    step(
        "the wheel", [&] { turnWheel(slider, 1); }, 0.010 + notch);
    // Space must leave the position unchanged, so the value from the wheel carries through to the
    // start.
    step("Space, which a slider has no use for", key(Qt::Key_Space), 0.010 + notch);
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.tickerRunning(); });
    // The run starts from where the keys and the wheel left the handle: 10 ms plus one notch.
    EXPECT_NEAR(engine.runStartSec(), 0.010 + notch, 1e-9);

    // Paused: the players follow the handle, and the run stays paused.
    rig.runUntil([&] { return engine.position() > 2; });
    // pausePlayback returns work that has to be run on the rig's clock before the engine counts as
    // paused.
    run(*rig.clock, engine.pausePlayback());
    const double pausedAt = engine.position();
    step("PageDown", key(Qt::Key_PageDown), pausedAt - 0.010);
    step(
        "the wheel back", [&] { turnWheel(slider, -2); }, pausedAt - 0.010 - 2 * notch);
    // Home while paused takes the run to 0, leaves it paused, and seeks the guide to 0 within a
    // microsecond.
    step("Home", key(Qt::Key_Home), 0);
    EXPECT_TRUE(engine.paused());
    EXPECT_NEAR(guide.callsStartingWith("set time-pos").last().section('=', 1).toDouble(), 0, 1e-6);
    step("End", key(Qt::Key_End), total);
    EXPECT_NEAR(guide.callsStartingWith("set time-pos").last().section('=', 1).toDouble(), total, 1e-3);
}

// A non-trial screen lists the backing tracks for its song in the backings folder, picks one
// through a file dialog, and holds the start while it loads. Meanwhile it shows a turning spinner
// in place of the song's file chips.
TEST_F(SongScreenTest, aLoadingBackingHoldsTheStartAndHidesTheSongsFiles) {
    QTemporaryDir backings;
    // Only "song12.mp3" and "song12 minus.mp3" must match the song id song12. "song123.mp3" shares
    // the prefix and must not match, which the count of two checks.
    for (const char* name : {"song12.mp3", "song12 minus.mp3", "song123.mp3"})
        writeWav(backings.filePath(QString::fromUtf8(name)), silencePcm(2));
    // The song repository reads the program's settings.
    static MemoryPreferencesStore programStore;
    programStore.setValue("backingsFolder", backings.path());
    AppSettings::instance().load(programStore);

    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.trial = false;
    fields.songId = QStringLiteral("song12");
    SongScreen& screen = rig.open(fields);
    rig.ready();
    // The song's folder is listed on the thread pool: wait for it rather than for a fixed number
    // of event-loop turns, which a loaded machine may not give it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.foundBackings().size() == 2; }, 20000));
    rig.settle();
    EXPECT_EQ(screen.foundBackings().size(), 2);
    songscreen::BackingControls& backing = *rig.panel().backing();
    EXPECT_FALSE(backing.chips()->isHidden());
    EXPECT_EQ(backing.pickButton()->text(), "Выбрать минус");
    EXPECT_TRUE(backing.removeButton()->isHidden());
    EXPECT_TRUE(backing.backingVolume()->isHidden());
    EXPECT_FALSE(backing.guideVolume()->isHidden());

    // Holding the backing player's operations keeps the load pending, so the loading state can be
    // observed until releaseOperations lets it finish.
    dynamic_cast<RigPlayer&>(*screen.engine().backingPlayer()).fake->holdOperations();
    const QString chosen = backings.filePath(QStringLiteral("song12 minus.mp3"));
    // The rig's dialogs return this path to the next file request and record the extensions that
    // were offered.
    rig.dialogs.answer(chosen);
    rig.click(backing.pickButton());
    ASSERT_TRUE(screen.engine().backingLoading());
    EXPECT_EQ(rig.dialogs.offeredExtensions, QStringList({"mp3", "wav", "m4a", "aac", "ogg", "flac"}));
    EXPECT_EQ(rig.panel().startButton()->text(), "Готовлю минус…");
    EXPECT_FALSE(rig.panel().startButton()->isEnabled());
    EXPECT_EQ(backing.pickButton()->text(), "song12 minus.mp3");
    EXPECT_FALSE(backing.pickButton()->isEnabled());
    EXPECT_TRUE(backing.chips()->isHidden());
    EXPECT_TRUE(backing.removeButton()->isHidden());
    // The spinner turns while the backing loads.
    const auto iconNow = [&] {
        // The pick button is disabled while the backing loads, so its icon is taken in the
        // Disabled mode, which is the one drawn.
        return backing.pickButton()->icon().pixmap(16, 16, QIcon::Disabled).toImage();
    };
    const QImage before = iconNow();
    rig.runFor(0.25);
    // A quarter of a second later the spinner's frame must differ; once loading is done, the same
    // wait must leave the icon unchanged.
    EXPECT_NE(iconNow(), before);

    dynamic_cast<RigPlayer&>(*screen.engine().backingPlayer()).fake->releaseOperations();
    rig.runUntil([&] { return !screen.engine().backingLoading(); });
    EXPECT_EQ(rig.panel().startButton()->text(), "Начать");
    EXPECT_TRUE(rig.panel().startButton()->isEnabled());
    EXPECT_EQ(backing.pickButton()->text(), "song12 minus.mp3");
    EXPECT_FALSE(backing.removeButton()->isHidden());
    EXPECT_FALSE(backing.backingVolume()->isHidden());
    // Played from the source file: no media service decoded it into the cache.
    EXPECT_FALSE(backing.uncachedHint()->isHidden());
    const QImage loaded = iconNow();
    rig.runFor(0.25);
    EXPECT_EQ(iconNow(), loaded) << "and stands still once it has loaded";
    // Removing the backing clears the engine's backing path, and the pick button returns to its
    // plain text.
    rig.click(backing.removeButton());
    rig.runUntil([&] { return !screen.engine().backingPath(); });
    EXPECT_EQ(backing.pickButton()->text(), "Выбрать минус");

    programStore.setValue("backingsFolder", QString());
    AppSettings::instance().load(programStore);
}

// The folder listing may finish before the screen is on the navigator. Results found then must
// still be there after the push.
TEST_F(SongScreenTest, backingsListedBeforeTheNavigatorHasTheScreenAreKept) {
    // On a busy machine the listing can be done before the screen is pushed.
    QTemporaryDir backings;
    for (const char* name : {"song12.mp3", "song12 minus.mp3"})
        writeWav(backings.filePath(QString::fromUtf8(name)), silencePcm(2));
    static MemoryPreferencesStore programStore;
    programStore.setValue("backingsFolder", backings.path());
    AppSettings::instance().load(programStore);

    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.trial = false;
    fields.songId = QStringLiteral("song12");
    rig.screen = new SongScreen(std::move(fields), rig.services());
    // This settle can let the listing finish while the screen exists but has not yet been pushed.
    rig.settle();
    rig.pushed.emplace(rig.shell->navigator().push(rig.screen));
    rig.settle();
    EXPECT_EQ(rig.screen->foundBackings().size(), 2);

    programStore.setValue("backingsFolder", QString());
    AppSettings::instance().load(programStore);
}

// Clicking the +50 step on the offset row moves the engine's note offset by 0.05 s and previews
// it. The song's stored offset is written only outside a trial.
TEST_F(SongScreenTest, aTrialsNoteOffsetMovesTheRunAndIsStoredNowhere) {
    for (const bool trial : {true, false}) {
        SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
        fields.trial = trial;
        fields.songId = QStringLiteral("song-a");
        SongScreen& screen = rig.open(fields);
        rig.ready();
        ShiftRow* row = rig.panel().readyOffsetRow();
        // stepRect(50) is the area of the +50 ms step, and its centre is clicked as the singer
        // would click it.
        QTest::mouseClick(row, Qt::LeftButton, {}, row->stepRect(50).center().toPoint());
        rig.settle();
        EXPECT_NEAR(screen.engine().noteOffsetSec(), 0.05, 1e-12) << trial;
        EXPECT_EQ(row->valueMs(), 50) << trial;
        EXPECT_TRUE(screen.engine().offsetPreview()) << trial;
        EXPECT_EQ(rig.settings.songNoteOffsetOrNull("song-a").has_value(), !trial) << trial;
        // Each pass pops its screen so that the next pass opens on an empty navigator.
        rig.shell->navigator().pop();
        rig.settle();
    }
}

// The ready panel must leave the note field at least 60 px, with a height cap that depends on the
// room below the banners. When the column does not fit, it must scroll, and the scroll position
// must survive a run and a scrub.
TEST_F(SongScreenTest, theReadyPanelLeavesTheFieldItsRoom) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    QWidget* area = screen.bottomPanel()->parentWidget();
    const struct {
        int area;
        int limit;
    } cases[] = {{500, 296}, {250, 120}};
    for (const auto& c : cases) {
        // Size the window so that the area below the banners is exactly c.area high.
        rig.shell->resize(1280, 720);
        rig.settle();
        // above is the part of the window outside the area. It is measured at 1280×720 so that the
        // second resize can make the area exactly c.area high.
        const int above = rig.shell->height() - area->height();
        rig.shell->resize(1280, c.area + above);
        rig.settle();
        ASSERT_EQ(area->height(), c.area);
        QWidget* ready = rig.panel().readyPage();
        EXPECT_EQ(ready->maximumHeight(), c.limit) << c.area;
        EXPECT_LE(ready->height(), c.limit) << c.area;
        EXPECT_GE(screen.fieldArea()->height(), 60) << c.area;
    }
    // Too little room: the column scrolls, and keeps its place through a run.
    QScrollBar* bar = rig.panel().readyScroll()->verticalScrollBar();
    // After the 250 px case the ready column no longer fits, so its scroll bar has somewhere to
    // move.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int kept = bar->value();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.tickerRunning(); });
    screen.engine().beginScrub();
    screen.engine().scrubTo(0);
    run(*rig.clock, screen.engine().endScrub());
    EXPECT_EQ(bar->value(), kept);
}

// Marker buttons show whether they are set by their colour and are at least 40 px in each
// direction. The button that clears the markers shows only while a marker is set.
TEST_F(SongScreenTest, theMarkersShowWhetherTheyAreSet) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    songscreen::SeekBar& seek = *screen.seekBar();
    EXPECT_TRUE(seek.pauseButton()->isHidden());
    EXPECT_EQ(seek.totalText(), songscreen::fmtTime(screen.engine().totalSec()));
    EXPECT_TRUE(seek.clearMarkersButton()->isHidden());
    // An unset marker is translucent white; setting A turns only A green, while B keeps the unset
    // colour.
    EXPECT_EQ(seek.markerColor('A'), QColor(255, 255, 255, 179));
    EXPECT_GE(seek.markerButton('A')->width(), 40);
    EXPECT_GE(seek.markerButton('A')->height(), 40);
    rig.click(seek.markerButton('A'));
    EXPECT_EQ(seek.markerColor('A'), QColor(0xFF2FBF71));
    EXPECT_EQ(seek.markerColor('B'), QColor(255, 255, 255, 179));
    EXPECT_FALSE(seek.clearMarkersButton()->isHidden());
    rig.click(seek.clearMarkersButton());
    EXPECT_FALSE(screen.engine().markerA());
    EXPECT_TRUE(seek.clearMarkersButton()->isHidden());
}

// The seek bar's pause button toggles its tool tip with the pause. A drag on the slider scrubs the
// paused run. The stop button ends the run and hides both itself and the seek bar.
TEST_F(SongScreenTest, theSeekBarPausesAndMovesTheRunAndTheStopButtonEndsIt) {
    rig.micPlays(tonePcm(12, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 1; });
    PracticeController& engine = screen.engine();
    songscreen::SeekBar& seek = *screen.seekBar();
    ASSERT_FALSE(seek.pauseButton()->isHidden());
    EXPECT_EQ(seek.pauseButton()->toolTip(), "Пауза");
    rig.click(seek.pauseButton());
    rig.runUntil([&] { return engine.paused(); });
    EXPECT_EQ(seek.pauseButton()->toolTip(), "Продолжить");

    // The slider's drag: its press begins the scrub, its values move the run, its release ends it.
    QSlider* slider = seek.slider();
    // setSliderDown(true) makes the slider emit sliderPressed, the same signal a mouse press on
    // the handle gives, and the screen begins its scrub on it.
    slider->setSliderDown(true);
    EXPECT_TRUE(engine.scrubbing());
    // The slider counts milliseconds, so 5500 puts the run at 5.5 s and the time text at 0:05.
    slider->setValue(5500);
    EXPECT_NEAR(engine.position(), 5.5, 1e-9);
    EXPECT_EQ(seek.positionText(), "0:05");
    slider->setSliderDown(false);
    rig.runUntil([&] { return !engine.scrubbing(); });
    EXPECT_NEAR(engine.position(), 5.5, 1e-9);

    rig.click(seek.pauseButton());
    rig.runUntil([&] { return !engine.paused(); });
    rig.click(screen.appBar()->stopButton());
    rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });
    EXPECT_TRUE(screen.appBar()->stopButton()->isHidden());
    EXPECT_TRUE(seek.isHidden());
}

// The lyrics view scrolls with the run until the singer scrolls it. After that it stays put until
// the follow button turns following back on. Leaving the view destroys it.
TEST_F(SongScreenTest, theLyricsFollowTheRunUntilTheSingerScrolls) {
    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    QStringList lines;
    // Eighty lines are more than the pane can show, so its scroll bar has a range.
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("строка %1 песни").arg(i);
    fields.lyrics = lines.join('\n');
    SongScreen& screen = rig.open(fields);
    rig.ready();
    songscreen::AppBar& bar = *screen.appBar();
    ASSERT_FALSE(bar.lyricsButton()->isHidden());
    EXPECT_EQ(bar.lyricsButton()->toolTip(), "Показать текст");
    rig.click(bar.lyricsButton());
    EXPECT_EQ(bar.lyricsButton()->toolTip(), "Показать ноты");
    songscreen::LyricsView* lyrics = screen.fieldArea()->lyricsView();
    ASSERT_NE(lyrics, nullptr);
    EXPECT_TRUE(lyrics->editButton()->isHidden()); // no editing in a trial
    EXPECT_EQ(lyrics->followButton()->toolTip(), "Автопрокрутка включена");

    rig.click(rig.panel().startButton());
    QScrollBar* scroll = lyrics->pane()->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    rig.runUntil([&] { return screen.engine().position() > 3; });
    const int followed = scroll->value();
    EXPECT_GT(followed, 0);
    EXPECT_TRUE(lyrics->follow()); // its own jumps do not count as the singer's

    // triggerAction works like a click on the scroll bar's arrow, a scroll by the singer, which
    // must turn following off.
    scroll->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_FALSE(lyrics->follow());
    EXPECT_EQ(lyrics->followButton()->toolTip(), "Автопрокрутка выключена");
    const int left = scroll->value();
    rig.runUntil([&] { return screen.engine().position() > 5; });
    EXPECT_EQ(scroll->value(), left);

    rig.click(lyrics->followButton());
    rig.runFor(0.1);
    // The run has moved from about 3 s to past 5 s, so following again must scroll further down
    // than before.
    EXPECT_GT(scroll->value(), followed);

    // Back to the notes: the view ends, and the next one follows again.
    rig.click(bar.lyricsButton());
    EXPECT_EQ(screen.fieldArea()->lyricsView(), nullptr);
}

// Outside a trial, the lyrics pane shows the text exactly as written, and editing it stores the
// new text for the song, which the screen then shows.
TEST_F(SongScreenTest, lyricsOutsideTrialsAreEditedForTheSong) {
    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.trial = false;
    fields.songId = QStringLiteral("song-b");
    // Leading spaces, a run of spaces, an empty line and literal markup test that the pane keeps
    // the text as written.
    fields.lyrics = QStringLiteral("  первая,   с отступом\nвторая <b>&amp;</b>\n\n    после пустой");
    SongScreen& screen = rig.open(fields);
    rig.ready();
    rig.click(screen.appBar()->lyricsButton());
    songscreen::LyricsView* lyrics = screen.fieldArea()->lyricsView();
    ASSERT_NE(lyrics, nullptr);
    // The pane shows the text as written: its indents, runs of spaces, empty lines and markup.
    QLabel* reading = lyrics->pane()->widget()->findChild<QLabel*>();
    ASSERT_NE(reading, nullptr);
    QTextDocument shown;
    // The label holds HTML. Parsing it back and comparing the plain text with the original shows
    // that the markup was escaped and the spaces and empty lines kept.
    shown.setHtml(reading->text());
    EXPECT_EQ(shown.toPlainText(), *fields.lyrics);
    rig.click(lyrics->editButton());
    ASSERT_TRUE(lyrics->editing());
    EXPECT_TRUE(testing::everyControlNamed(*lyrics));
    lyrics->editor()->setPlainText(QStringLiteral("новая"));
    rig.click(lyrics->saveButton());
    EXPECT_FALSE(lyrics->editing());
    EXPECT_EQ(lyrics->shownText(), "новая");
    EXPECT_EQ(rig.settings.editedLyrics("song-b"), std::optional<QString>("новая"));
    EXPECT_EQ(screen.lyricsToShow(), std::optional<QString>("новая"));
}

// Labels that are shown and not empty on the ready page must include each control's explanation.
// The defaults are also checked: no error, the scroll bar always on, the guide at 100 and the
// offset "as in the song".
TEST_F(SongScreenTest, theReadyPanelSaysWhatEachControlDoes) {
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    QStringList texts;
    for (QLabel* label : rig.panel().readyPage()->findChildren<QLabel*>())
        if (!label->isHidden() && !label->text().isEmpty())
            texts << label->text();
    for (const char* expected : {"Двигает ноты и зачёт. Гид и минус не сдвигаются",
                                 "Надень наушники — иначе микрофон услышит гид вместо тебя.",
                                 "Потяни мышью по нотам, чтобы перемотать.", "Игнорировать октаву"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_TRUE(rig.panel().errorLabel()->isHidden());
    EXPECT_EQ(rig.panel().readyScroll()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(rig.panel().backing()->guideVolume()->percentText(), "100");
    EXPECT_EQ(rig.panel().readyOffsetRow()->valueText(), "как в песне");
    EXPECT_EQ(screen.fieldArea()->noteField()->painter().beatSec(), std::optional<double>(0.5)); // 120 bpm
}

// Ready, singing and at the result, every slider, check box and field of the run has a name of
// its own for a screen reader.
TEST_F(SongScreenTest, everyControlOfTheRunAndItsResultHasANameOfItsOwn) {
    QTemporaryDir folder;
    const QString minus = folder.filePath(QStringLiteral("minus.wav"));
    writeWav(minus, silencePcm(6));
    rig.micPlays(tonePcm(3, 62));
    SongScreenFields fields = SongScreenRig::trialOf(songOf({note(62, 0.2, 1.0), note(62, 1.2, 2.0)}));
    fields.backingPath = minus;
    fields.backingName = QStringLiteral("Минус с кликом");
    SongScreen& screen = rig.open(fields);
    rig.ready();
    rig.runUntil([&] { return !screen.engine().backingLoading() && screen.engine().backingPath(); });
    rig.settle();
    EXPECT_TRUE(testing::everyControlNamed(*rig.shell)) << "ready";
    const QStringList ready = testing::controlNames(*rig.shell);
    // Besides each control having a name, these particular names must be present on the ready
    // screen.
    for (const char* expected : {"Позиция", "Минус", "Гид", "Игнорировать октаву"})
        EXPECT_TRUE(ready.contains(QString::fromUtf8(expected))) << expected;

    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 0.5; });
    rig.settle();
    EXPECT_TRUE(testing::everyControlNamed(*rig.shell)) << "singing";

    rig.runUntil([&] { return screen.engine().phase() == PracticePhase::finished; });
    rig.runFor(1);
    ASSERT_NE(rig.shell->findChild<ResultSheet*>(), nullptr);
    EXPECT_TRUE(testing::everyControlNamed(*rig.shell)) << "result";
    // The result sheet adds a control for the recording's position, which must carry its own name
    // as well.
    EXPECT_TRUE(testing::controlNames(*rig.shell).contains("Позиция записи"));
}

// With the first note at 8 s, a skip-intro button shows during the run. Clicking it jumps to a few
// seconds before that note and hides the button.
TEST_F(SongScreenTest, aLongIntroCanBeSkipped) {
    rig.micPlays(tonePcm(12, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(songOf({note(62, 8, 9), note(64, 9, 10)})));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 0.5; });
    QAbstractButton* skip = rig.panel().skipIntroButton();
    ASSERT_FALSE(skip->isHidden());
    EXPECT_EQ(skip->text(), "Пропустить вступление");
    rig.click(skip);
    rig.runFor(0.2);
    EXPECT_GT(screen.engine().position(), 4); // a lead of a few seconds before the first note
    EXPECT_TRUE(skip->isHidden());
}

// A lesson screen shows its place in the lesson and offers no settings sheet, no markers and no
// scrubbing. Its voice shift dialog, clamped at -12, saves the shift and closes the screen with a
// lesson result.
TEST_F(SongScreenTest, aLessonKeepsItsPlaceAndShiftsTheVoice) {
    rig.settings.setVoiceShiftSemis(-11);
    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.trial = false;
    fields.songId = QStringLiteral("lesson-1");
    // The subtitle "2 из 5" comes from the slot's first two fields.
    fields.lessonSlot = LessonSlot{2, 5, false};
    SongScreen& screen = rig.open(fields);
    rig.ready();
    EXPECT_EQ(screen.appBar()->subtitleText(), "Урок · 2 из 5");
    EXPECT_EQ(screen.appBar()->settingsButton(), nullptr);
    ASSERT_NE(screen.appBar()->voiceShiftButton(), nullptr);
    // No markers, no scrubbing by the slider or the field.
    EXPECT_TRUE(screen.seekBar()->markerButton('A')->isHidden());
    // A click in the groove and a 100 px drag on the field must both leave the run at 0 and never
    // begin a scrub.
    QTest::mouseClick(screen.seekBar()->slider(), Qt::LeftButton, {}, QPoint(400, 10));
    rig.settle();
    EXPECT_EQ(screen.engine().position(), 0);
    songscreen::NoteField* field = screen.fieldArea()->noteField();
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(400, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(500, 100), field->mapToGlobal(QPointF(500, 100)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(field, &move);
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(500, 100));
    rig.settle();
    EXPECT_FALSE(screen.engine().scrubbing());
    EXPECT_EQ(screen.engine().position(), 0);

    rig.click(screen.appBar()->voiceShiftButton());
    QLabel* value = rig.shell->findChild<QLabel*>("voiceShiftValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), "-11 полут.");
    ThemedButton* lower = nullptr;
    ThemedButton* higher = nullptr;
    ThemedButton* sing = nullptr;
    // The dialog's buttons are found by their texts; the "−" is a minus sign, not a hyphen.
    for (ThemedButton* button : rig.shell->dialogs().findChildren<ThemedButton*>()) {
        if (button->text() == "−")
            lower = button;
        if (button->text() == "+")
            higher = button;
        if (button->text() == "Спеть заново в этой тональности")
            sing = button;
    }
    ASSERT_TRUE(lower && higher && sing);
    // One step down reaches -12, the lower end, so the lower button is disabled.
    rig.click(lower);
    EXPECT_EQ(value->text(), "-12 полут.");
    EXPECT_FALSE(lower->isEnabled());
    // Twelve steps up from -12 reach 0, shown as "как есть"; one more gives +1.
    for (int i = 0; i < 12; ++i)
        higher->click();
    EXPECT_EQ(value->text(), "как есть");
    higher->click();
    EXPECT_EQ(value->text(), "+1 полут.");
    rig.click(sing);
    EXPECT_EQ(rig.settings.voiceShiftSemis(), 1);
    ASSERT_TRUE(rig.pushed);
    // Singing again closes the screen. The value it returns must be a LessonBlockResult with its
    // flag set, a zero count and no score.
    const QVariant closed = testing::waitFor(*rig.pushed);
    ASSERT_TRUE(closed.canConvert<LessonBlockResult>());
    EXPECT_TRUE(closed.value<LessonBlockResult>().flag);
    EXPECT_EQ(closed.value<LessonBlockResult>().count, 0);
    EXPECT_FALSE(closed.value<LessonBlockResult>().score);
}

// The practice settings sheet that the screen opened, once it is up.
ConfigSheet* openedSheet(SongScreenRig& rig) {
    rig.settle();
    return rig.shell->findChild<ConfigSheet*>();
}

// Escape on the modal layer cancels the open sheet, and the settle lets the screen react to the
// cancel.
void dismissSheet(SongScreenRig& rig) {
    ModalLayer* layer = rig.shell->findChild<ModalLayer*>();
    ASSERT_NE(layer, nullptr);
    QTest::keyClick(layer, Qt::Key_Escape);
    rig.settle();
}

// Opening the settings sheet pauses a playing run, and cancelling resumes it. If the run was
// already paused before the sheet opened, the cancel must leave it paused.
TEST_F(SongScreenTest, aCancelledSettingsSheetResumesOnlyWhatItPaused) {
    rig.micPlays(tonePcm(10, 62));
    SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 1; });
    PracticeController& engine = screen.engine();

    rig.click(screen.appBar()->settingsButton());
    ASSERT_NE(openedSheet(rig), nullptr);
    EXPECT_TRUE(engine.paused());
    dismissSheet(rig);
    rig.runUntil([&] { return !engine.paused(); });
    EXPECT_EQ(rig.shell->navigator().top(), &screen);

    run(*rig.clock, engine.pausePlayback());
    rig.click(screen.appBar()->settingsButton());
    ASSERT_NE(openedSheet(rig), nullptr);
    dismissSheet(rig);
    rig.runFor(1);
    EXPECT_TRUE(engine.paused());
}

// Even when the guide player fails to pause, the settings sheet must open over a paused run and a
// cancel must let the run go on. A snack bar must report the player's error only when the resume
// fails as well.
TEST(SongScreenSettings, aGuideThatWillNotPauseStillLetsTheSettingsOpen) {
    const struct {
        const char* what;
        QStringList failures; // of the guide player, once the run plays
        bool told;
    } cases[] = {
        {"the pause fails; a cancel resumes the run", {"set pause=yes"}, false},
        {"the resume fails too: the run goes on and the snack bar says why",
         {"set pause=yes", "set time-pos"},
         true},
    };
    for (const auto& c : cases) {
        SongScreenRig rig;
        SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
        rig.ready();
        rig.click(rig.panel().startButton());
        rig.runUntil([&] { return screen.engine().position() > 1; });
        PracticeController& engine = screen.engine();
        auto& guide = dynamic_cast<RigPlayer&>(*engine.guidePlayer());
        // failWhen makes the fake player fail each command that the given text names, starting
        // once the run is already playing.
        for (const QString& failure : c.failures)
            guide.fake->failWhen(failure);

        rig.click(screen.appBar()->settingsButton());
        ASSERT_NE(openedSheet(rig), nullptr) << c.what;
        EXPECT_TRUE(engine.paused()) << c.what;
        const double pausedAt = engine.position();
        dismissSheet(rig);
        rig.runFor(2.5);
        EXPECT_FALSE(engine.paused()) << c.what;
        // 2.5 s after the cancel the run must have moved on by more than 0.3 s.
        EXPECT_GT(engine.position(), pausedAt + 0.3) << c.what;
        EXPECT_EQ(rig.snackText().startsWith("Сбой плеера: "), c.told)
            << c.what << ": " << rig.snackText().toStdString();
        EXPECT_EQ(rig.shell->navigator().top(), &screen) << c.what;
    }
}

// Asking for the settings while a stop is ending the run, in either order, must leave only the
// result sheet at the end, never a settings sheet. The repeat must then play with no dialog open.
TEST(SongScreenSettings, settingsAskedForAsTheRunEndsLeaveTheStageToItsResult) {
    // The guide's operations are held, as a slow player or recorder holds the end's waits: the
    // run is ending while the settings' pause waits too, or, when the guide answers the end's
    // pause first, has wholly ended by the time the settings' pause returns.
    const struct {
        const char* order;
        bool stopFirst;
        bool endFirst;
    } cases[] = {{"the stop, then the settings", true, false},
                 {"the settings, then the stop", false, false},
                 {"the settings, then the stop, which ends the run before the pause returns", false, true}};
    for (const auto& c : cases) {
        SongScreenRig rig;
        rig.micPlays(tonePcm(10, 62));
        SongScreen& screen = rig.open(SongScreenRig::trialOf(eightNotes()));
        rig.ready();
        rig.click(rig.panel().startButton());
        rig.runUntil([&] { return screen.engine().position() > 1; });
        auto& guide = dynamic_cast<RigPlayer&>(*screen.engine().guidePlayer());
        // Held operations keep the pauses of both the stop and the settings waiting, so neither
        // one can finish first on its own.
        guide.fake->holdOperations();
        if (c.stopFirst) {
            rig.click(screen.appBar()->stopButton());
            rig.click(screen.appBar()->settingsButton());
        } else {
            rig.click(screen.appBar()->settingsButton());
            rig.click(screen.appBar()->stopButton());
        }
        // While the guide answers nothing, no sheet may open yet.
        EXPECT_EQ(rig.shell->dialogs().openCount(), 0) << c.order;
        if (c.endFirst) {
            // Releasing only the newest operation lets the end complete, so the run has finished
            // before the settings' pause returns.
            guide.fake->releaseNewestOperation();
            rig.runUntil([&] { return rig.shell->findChild<ResultSheet*>() != nullptr; });
            EXPECT_EQ(screen.engine().phase(), PracticePhase::finished) << c.order;
        }
        guide.fake->releaseOperations();
        rig.runUntil([&] { return rig.shell->findChild<ResultSheet*>() != nullptr; });
        rig.runFor(1);
        EXPECT_EQ(rig.shell->dialogs().openCount(), 1) << c.order;
        EXPECT_EQ(rig.shell->findChild<ConfigSheet*>(), nullptr) << c.order;

        // "Ещё раз" sings the next run in plain sight.
        rig.click(rig.shell->findChild<ResultSheet*>()->actionButton(ResultAction::repeat));
        rig.runUntil([&] { return screen.tickerRunning(); });
        EXPECT_EQ(rig.shell->dialogs().openCount(), 0) << c.order;
        EXPECT_EQ(rig.shell->navigator().top(), &screen) << c.order;
    }
}

// A trial takes the stored latency and its own lyrics, names a backing that has no name "Минус",
// and writes nothing for its song: no offset, tempo or keys, and no practice time, even for a full
// run.
TEST_F(SongScreenTest, aTrialTakesTheLatencyAndItsOwnTextAndStoresNothingOfItsOwn) {
    QTemporaryDir backings;
    const QString backing = backings.filePath(QStringLiteral("song_instr.wav"));
    writeWav(backing, silencePcm(12));
    // 120 ms in the store becomes a latency of 0.12 s once the settings load it.
    rig.store.setValue("audioLatencyMs", qint64(120));
    rig.settings.load(rig.store);
    // An edit stored for the same song id is not the trial's text.
    rig.settings.setLyrics(QStringLiteral("desk:song"), QStringLiteral("правка из другого окна"));
    rig.micPlays(tonePcm(30, 62));
    // Long enough to count: a run of four seconds or less is a false start, never practice.
    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.lyrics = QStringLiteral("текст песни");
    fields.backingPath = backing; // no name
    fields.txtBpm = 96;
    fields.noteOffsetSec = fields.defaultNoteOffsetSec = 0.1;
    SongScreen& first = rig.open(fields);
    rig.ready();
    rig.runUntil([&] { return !first.engine().backingLoading(); });
    EXPECT_DOUBLE_EQ(first.engine().latencySec(), 0.12);
    EXPECT_EQ(first.engine().backingName(), std::optional<QString>("Минус"));
    EXPECT_EQ(rig.panel().backing()->pickButton()->text(), "Минус");
    EXPECT_EQ(first.lyricsToShow(), std::optional<QString>("текст песни"));
    rig.click(first.appBar()->lyricsButton());
    ASSERT_NE(first.fieldArea()->lyricsView(), nullptr);
    EXPECT_EQ(first.fieldArea()->lyricsView()->shownText(), "текст песни");
    rig.click(first.appBar()->lyricsButton());

    // The settings sheet of a trial knows no song: no exact tempo, and nothing stored for it.
    const QStringList keys = rig.store.keys();
    rig.click(first.appBar()->settingsButton());
    ConfigSheet* sheet = openedSheet(rig);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->bpmField(), nullptr);
    for (QLabel* label : sheet->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "Точный BPM (под минус)");
    // A +10 ms step on the trial's offset of 0.1 s gives the next screen 0.11 s.
    rig.click(sheet->offsetButton(10));
    rig.click(sheet->continueButton());
    // Continuing replaces the screen, so the new one is found at the top of the navigator.
    auto* second = qobject_cast<SongScreen*>(rig.shell->navigator().top());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, &first);
    EXPECT_EQ(rig.store.keys(), keys);
    EXPECT_FALSE(rig.settings.songNoteOffsetOrNull(QStringLiteral("desk:song")));
    EXPECT_FALSE(rig.settings.songBpm(QStringLiteral("desk:song")));
    EXPECT_NEAR(second->fields().noteOffsetSec, 0.11, 1e-9);

    // A full run and a run left half-way add nothing to the practice time.
    rig.screen = second;
    rig.ready();
    rig.runUntil([&] { return !second->engine().backingLoading(); });
    EXPECT_DOUBLE_EQ(second->engine().latencySec(), 0.12);
    EXPECT_EQ(rig.panel().backing()->pickButton()->text(), "Минус");
    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return rig.shell->findChild<ResultSheet*>() != nullptr; });
    rig.settle();
    ASSERT_TRUE(second->engine().isFullRun());
    EXPECT_EQ(rig.settings.practiceSec(), 0);
    rig.click(rig.shell->findChild<ResultSheet*>()->actionButton(ResultAction::repeat));
    // The repeated run is left at more than 6 s, past the four seconds the comment above counts as
    // a false start.
    rig.runUntil([&] { return second->engine().position() > 6; });
    rig.click(second->appBar()->backButton());
    rig.runFor(1);
    // Back closes the only screen, so the navigator ends empty.
    EXPECT_EQ(rig.shell->navigator().depth(), 0);
    EXPECT_EQ(rig.settings.practiceSec(), 0);
    EXPECT_TRUE(rig.settings.practiceDays().empty());
    EXPECT_EQ(rig.store.keys(), keys);
}

// Applying the settings replaces the screen with one that carries the run's state, here the guide
// volume. The song is rebuilt through songForTempo only when the speed changes, and a trial's
// tempo scale is kept.
TEST_F(SongScreenTest, appliedSettingsReplaceTheScreenAndKeepWhatTheRunCarries) {
    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.tempoScale = 1.25;
    fields.txtBpm = 96;
    int rebuilt = 0;
    // Each rebuild is counted and returns one note lasting speed seconds, so the rebuilt song's
    // note end shows which speed it was built for.
    fields.songForTempo = [&rebuilt](double speed) -> std::optional<ParsedSong> {
        ++rebuilt;
        ParsedSong song = songOf({note(70, 0, speed)});
        return song;
    };
    SongScreen& first = rig.open(fields);
    rig.ready();
    run(*rig.clock, first.engine().setGuideVolume(0.4));
    const std::weak_ptr<PracticeController> firstEngine = first.engine().shared_from_this();

    // The same speed keeps the song, whatever else changes.
    rig.click(first.appBar()->settingsButton());
    ConfigSheet* sheet = openedSheet(rig);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->continueButton()->text(), "Применить");
    rig.click(sheet->difficultyChip(QStringLiteral("Сложно")));
    rig.click(sheet->continueButton());
    auto* second = qobject_cast<SongScreen*>(rig.shell->navigator().top());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, &first);
    // The navigator's depth stays 1, so the new screen replaced the old one rather than being
    // pushed on top of it.
    EXPECT_EQ(rig.shell->navigator().depth(), 1); // replaced, not pushed
    // The old screen is gone with its page, and its engine ended at once.
    const std::shared_ptr<PracticeController> old = firstEngine.lock();
    // The old engine is either already gone or disposed; one second later no reference to it may
    // remain.
    EXPECT_TRUE(!old || old->disposed());
    EXPECT_EQ(rebuilt, 0);
    EXPECT_EQ(second->fields().song.notes, fields.song.notes);
    EXPECT_EQ(second->fields().difficulty, Difficulty::hard());
    EXPECT_TRUE(second->fields().trial);
    EXPECT_DOUBLE_EQ(second->fields().tempoScale, 1.25);
    EXPECT_EQ(second->fields().guideVolume, std::optional<double>(0.4));
    EXPECT_DOUBLE_EQ(second->engine().guideVolume(), 0.4);
    rig.runFor(1);
    EXPECT_TRUE(firstEngine.expired());

    // A new speed rebuilds the song for it; a trial's tempo correction stays its own.
    rig.screen = second;
    rig.ready();
    rig.click(second->appBar()->settingsButton());
    sheet = openedSheet(rig);
    ASSERT_NE(sheet, nullptr);
    // 80 on the speed slider gives a speed of 0.8. The single rebuild yields one note ending at
    // 0.8.
    sheet->speedSlider()->setValue(80);
    rig.click(sheet->continueButton());
    auto* third = qobject_cast<SongScreen*>(rig.shell->navigator().top());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_DOUBLE_EQ(third->fields().speed, 0.8);
    ASSERT_EQ(third->fields().song.notes.size(), 1);
    EXPECT_DOUBLE_EQ(third->fields().song.notes[0].end, 0.8);
    EXPECT_DOUBLE_EQ(third->fields().tempoScale, 1.25);
}

// What the singer changed on the screen itself, not in the sheet, goes on with the new settings.
TEST_F(SongScreenTest, appliedSettingsKeepTheNudgedOffsetAndTheChosenBacking) {
    QTemporaryDir backings;
    const QString chosen = backings.filePath(QStringLiteral("минус.wav"));
    writeWav(chosen, silencePcm(2));
    SongScreen& first = rig.open(SongScreenRig::trialOf(eightNotes()));
    rig.ready();
    ShiftRow* row = rig.panel().readyOffsetRow();
    QTest::mouseClick(row, Qt::LeftButton, {}, row->stepRect(50).center().toPoint());
    rig.dialogs.answer(chosen);
    rig.click(rig.panel().backing()->pickButton());
    rig.runUntil([&] { return !first.engine().backingLoading(); });
    ASSERT_EQ(first.engine().backingSource(), chosen);
    run(*rig.clock, first.engine().setBackingVolume(0.3));
    ASSERT_NEAR(first.engine().noteOffsetSec(), 0.05, 1e-12);
    // The first screen's fields keep their offset of 0, so the 0.05 s can only reach the next
    // screen from the engine.
    ASSERT_EQ(first.fields().noteOffsetSec, 0.0) << "the nudge is the engine's, not the screen's";

    rig.click(first.appBar()->settingsButton());
    ConfigSheet* sheet = openedSheet(rig);
    ASSERT_NE(sheet, nullptr);
    rig.click(sheet->continueButton());
    auto* second = qobject_cast<SongScreen*>(rig.shell->navigator().top());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, &first);
    EXPECT_EQ(second->fields().backingPath, std::optional<QString>(chosen));
    // A backing picked from a file is named after its file name.
    EXPECT_EQ(second->fields().backingName, std::optional<QString>(QStringLiteral("минус.wav")));
    EXPECT_EQ(second->fields().backingVolume, std::optional<double>(0.3));
    EXPECT_NEAR(second->fields().noteOffsetSec, 0.05, 1e-12);
    rig.screen = second;
    rig.ready();
    rig.runUntil([&] { return !second->engine().backingLoading(); });
    EXPECT_EQ(second->engine().backingSource(), chosen);
    EXPECT_DOUBLE_EQ(second->engine().backingVolume(), 0.3);
    EXPECT_NEAR(second->engine().noteOffsetSec(), 0.05, 1e-12);
}

// The texts of the shown labels on a page of the bottom panel.
QStringList shownTexts(QWidget* page) {
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->isVisibleTo(page) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

// Watching a stored run replaces singing. The screen shows the record's score and a voice timing
// row, opens no microphone, shows no result at the end but a "watch again" button, and writes the
// voice timing back to the stored file when it closes.
TEST_F(SongScreenTest, watchingAStoredRunShowsItsRecordAndKeepsTheVoiceShift) {
    // A stored run of the eight notes, kept by the store as a finished run would have kept it.
    const ReplayStore store(rig.folders, rig.settings);
    Replay replay;
    replay.songId = QStringLiteral("song");
    replay.title = QStringLiteral("Песня");
    replay.timeMs = 1'700'000'000'000;
    replay.voiceLatencySec = 0.2;
    replay.autoLatencySec = 0.2;
    replay.difficultyName = QStringLiteral("Средне");
    replay.score = 72;
    replay.percent = 80;
    replay.notes = eightNotes().notes;
    replay.samples = {PitchSample{0.6, 60, 0.3}, PitchSample{0.7, 60, 0.3}};
    const QString take =
        writeWav(QDir(rig.folders.root()).filePath(QStringLiteral("take.wav")), silencePcm(10));
    // The store saves the replay together with the take file, and one JSON file must result in the
    // replays folder.
    run(*rig.clock, store.save(replay, take));
    const QDir replays(QDir(rig.folders.documents()).filePath(QStringLiteral("replays")));
    const QStringList stored = replays.entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    // The screen gets the stored copy of the voice file; value(0) gives an empty path if no WAV
    // was stored.
    replay.voicePath = replays.filePath(replays.entryList({QStringLiteral("*.wav")}, QDir::Files).value(0));

    SongScreenFields fields = SongScreenRig::trialOf(eightNotes());
    fields.trial = false;
    fields.songId = replay.songId;
    fields.replay = replay;
    SongScreenServices services = rig.services();
    services.replays = &store;
    rig.screen = new SongScreen(std::move(fields), services);
    rig.pushed.emplace(rig.shell->navigator().push(rig.screen));
    SongScreen& screen = *rig.screen;
    rig.ready();

    EXPECT_EQ(screen.appBar()->settingsButton(), nullptr); // a stored run keeps its settings
    EXPECT_EQ(rig.panel().readyOffsetRow(), nullptr);
    EXPECT_EQ(rig.panel().startButton()->text(), "Смотреть запись");
    const QStringList ready = shownTexts(rig.panel().readyPage());
    EXPECT_TRUE(ready.contains("Запись захода: балл 72 · 80% нот. Линия голоса и звук — из записи."))
        << ready.join(" | ").toStdString();
    EXPECT_FALSE(ready.contains("Надень наушники — иначе микрофон услышит гид вместо тебя."));
    EXPECT_TRUE(
        ready.contains(voiceShiftCaption(200, "Подгоняй на слух под музыку — линия на экране не двигается")))
        << ready.join(" | ").toStdString();
    ShiftRow* row = rig.panel().readyReplayRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->valueText(), "авто");
    // The +50 ms step delays the recorded voice by 50 ms.
    QTest::mouseClick(row, Qt::LeftButton, {}, row->stepRect(50).center().toPoint());
    rig.settle();
    EXPECT_EQ(screen.engine().replayVoiceLaterMs(), 50);
    EXPECT_EQ(row->valueMs(), 50);

    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 1; });
    rig.settle();
    EXPECT_TRUE(rig.mic == nullptr || rig.mic->starts().empty()) << "a stored run is not sung";
    EXPECT_TRUE(
        shownTexts(rig.panel().playingPage()).contains("Просмотр записи: линия голоса и звук — из неё."));
    ASSERT_NE(rig.panel().playingReplayRow(), nullptr);
    EXPECT_EQ(rig.panel().playingReplayRow()->valueMs(), 50);
    EXPECT_EQ(rig.panel().playingOffsetRow(), nullptr);

    // The end shows no result, only the way to watch it again from the start.
    rig.runUntil([&] { return screen.engine().phase() == PracticePhase::finished; });
    rig.runFor(1);
    EXPECT_TRUE(rig.shell->findChildren<ResultSheet*>().empty());
    EXPECT_EQ(rig.shell->dialogs().openCount(), 0);
    QAbstractButton* again = rig.panel().watchAgainButton();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isHidden());
    EXPECT_EQ(again->text(), "Смотреть ещё раз");
    rig.click(again);
    rig.runUntil([&] { return screen.tickerRunning(); });
    EXPECT_EQ(screen.engine().phase(), PracticePhase::playing);
    // Watching again starts from the very beginning, at a run start of 0.
    EXPECT_LT(screen.engine().runStartSec(), 1e-9);

    // Closing keeps the voice shift with the stored run.
    const std::optional<double> latency = screen.engine().replayVoiceLatencyToSave();
    ASSERT_TRUE(latency);
    rig.shell->navigator().pop();
    rig.settle();
    QFile file(replays.filePath(stored[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject meta = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_NEAR(meta.value("vlat").toDouble(), *latency, 1e-9);
    EXPECT_NEAR(meta.value("vauto").toDouble(), 0.2, 1e-9);
}

// A harmony exercise shows a chord banner in place of the syllable banner, names each chord and
// what to sing in it, and its result counts the chords taken. Forcing octaves off must show no
// badge here.
TEST_F(SongScreenTest, aHarmonyExerciseNamesTheChordAndWhatToSingInIt) {
    // Chord tones are marked notSung, so the harmony banner names the chord they form instead of a
    // syllable to sing.
    const auto chordTone = [](int midi, double start, double end) {
        NoteEvent note = testing::note(midi, start, end);
        note.notSung = true;
        return note;
    };
    // C major for 2 s, then G major.
    SongScreenFields fields = SongScreenRig::trialOf(
        songOf({chordTone(48, 0.5, 2.5), chordTone(52, 0.5, 2.5), chordTone(55, 0.5, 2.5),
                chordTone(43, 2.5, 4.5), chordTone(47, 2.5, 4.5), chordTone(50, 2.5, 4.5)}));
    fields.harmony = HarmonyTask{};
    fields.harmony->cycleGoals = {CycleGoal::root};
    rig.settings.setForceIgnoreOctave(true);
    rig.micPlays(tonePcm(6, 60));
    SongScreen& screen = rig.open(fields);
    rig.ready();
    ASSERT_NE(screen.harmonyBanner(), nullptr);
    EXPECT_EQ(screen.syllableBanner(), nullptr);
    // Chords are judged by pitch class: the octave never counts, so no badge says it is ignored.
    EXPECT_FALSE(screen.octaveBadge());
    EXPECT_FALSE(screen.statusBar()->octaveBadgeShown());
    // No chord has sounded before the start, so the chord text is empty.
    EXPECT_EQ(screen.harmonyBanner()->chordText(), "");

    rig.click(rig.panel().startButton());
    rig.runUntil([&] { return screen.engine().position() > 1; });
    rig.settle();
    EXPECT_EQ(screen.harmonyBanner()->chordText(), "C");
    EXPECT_EQ(screen.harmonyBanner()->goalText(), "Пой корень");
    // With the root as the cycle's goal, the degree reads "1" while the C chord lasts.
    EXPECT_EQ(screen.engine().degreeLabel(), std::optional<QString>("1"));
    rig.runUntil([&] { return screen.engine().position() > 3; });
    rig.settle();
    EXPECT_EQ(screen.harmonyBanner()->chordText(), "G");

    // The result counts chords.
    rig.runUntil([&] { return screen.engine().phase() == PracticePhase::finished; });
    rig.runFor(1);
    ResultSheet* sheet = rig.shell->findChild<ResultSheet*>();
    ASSERT_NE(sheet, nullptr);
    bool chords = false;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        chords = chords || label->text().endsWith("% аккордов взято");
    EXPECT_TRUE(chords);
}

} // namespace
} // namespace kiv
