/*
 * Builds note fixtures and a RollTest fixture that opens a DeskEditorScreen on a project and
 * drives its roll view with real mouse, key and wheel events. Tests name places on the grid by
 * pitch and tick, and inView turns them into viewport pixels by taking off the current scroll, so
 * a gesture still hits its note after the roll scrolls. Time moves only through the injected
 * ManualClock. open must run before the accessors, which dereference the screen it stores.
 */
#pragma once

#include "features/deskeditor/screen/deskeditorscreen.h"
#include "screenfixture.h"
#include "testsupport/manualclock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdint>
#include <optional>

namespace kiv::testing {

// Each call makes a new note; its syllable stays unset unless one is given.
inline std::shared_ptr<DeskNote> note(int midi, std::int64_t startTick, std::int64_t durationTicks,
                                      std::optional<QString> syllable = std::nullopt) {
    auto made = std::make_shared<DeskNote>();
    made->midi = midi;
    made->startTick = startTick;
    made->durationTicks = durationTicks;
    made->syllable = std::move(syllable);
    return made;
}

// An editor screen on the roll, driven through the real view with QTest on an injected clock.
class RollTest : public ScreenTest {
protected:
    RollTest() {
        // The clock goes into the environment before any screen exists, because open hands the
        // environment to the screen's constructor.
        environment.clock = clock;
        showShell(new QWidget);
    }

    DeskEditorScreen* open(DeskNotes notes = {}) {
        auto project = std::make_shared<DeskProject>();
        project->notes = std::move(notes);
        return open(std::move(project));
    }
    DeskEditorScreen* open(std::shared_ptr<DeskProject> project) {
        m_screen = new DeskEditorScreen(std::move(project), environment);
        // The push is not awaited; settle lets the queued navigation and layout run before the
        // screen is returned.
        QCoro::Task<QVariant> pushed = shell.navigator().push(m_screen);
        (void)pushed;
        settle();
        return m_screen;
    }

    DeskEditorScreen& screen() const { return *m_screen; }
    DeskRollView* roll() const { return m_screen->widgets().roll; }
    QWidget* field() const { return roll()->viewport(); }
    DeskProject& project() const { return m_screen->project(); }
    const DeskEditorState& state() const { return m_screen->state(); }
    // Follows the newest fake engine, so after the screen makes a second one this reads that one.
    FakePlayback& engine() { return *engines.back(); }
    int undoSteps() const { return static_cast<int>(state().session->history().undoSteps().size()); }
    // Null unless the gesture in progress is a DeskBand.
    const DeskBand* band() const { return std::get_if<DeskBand>(&state().gesture); }

    // The grid point `dx` px right of `tick`, in the middle of the row of `midi`.
    QPointF at(int midi, std::int64_t tick, double dx = 0) const {
        // Rows count down from midi 84 at the top: with rowH 10, midi 84 gives y 5, and tick
        // 2·kTicksPerCell with cellW 20 gives x 40.
        return {static_cast<double>(tick) / kTicksPerCell * state().cellW + dx,
                (84 - midi + 0.5) * state().rowH};
    }
    QPoint inView(QPointF grid) const {
        // toPoint rounds the shifted point to whole pixels.
        return (grid - QPointF(roll()->scrollX(), roll()->pitchScroll()->value())).toPoint();
    }

    // A press of `key` as the platform delivers it to the focused `target`; answers whether some
    // widget took it.
    bool key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = {}, quint32 scanCode = 0,
             bool autoRepeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
        settle();
        return event.isAccepted();
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = {}, quint32 scanCode = 0, bool autoRepeat = false) {
        return this->key(roll(), key, modifiers, scanCode, autoRepeat);
    }
    void focusRoll() {
        roll()->setFocus();
        settle();
    }

    // A press comes a second after the last one unless the test says otherwise, so that two
    // presses are no double click by accident.
    void press(QPointF grid, Qt::MouseButton button = Qt::LeftButton, std::int64_t afterMs = 1000) {
        // Moving the clock first makes the gap since the previous press afterMs.
        passMs(afterMs);
        QTest::mousePress(field(), button, {}, inView(grid));
    }
    void moveTo(QPointF grid) { QTest::mouseMove(field(), inView(grid)); }
    void release(QPointF grid, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(field(), button, {}, inView(grid));
    }
    void drag(QPointF from, QPointF to) {
        press(from);
        moveTo(to);
        release(to);
    }
    void wheel(QWidget* target, QPoint viewPos, QPoint pixelDelta, QPoint angleDelta,
               Qt::KeyboardModifiers modifiers) {
        // Sent straight to the target with no scroll phase, so both deltas arrive exactly as
        // given.
        QWheelEvent event(viewPos, target->mapToGlobal(viewPos), pixelDelta, angleDelta, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    QStringList seeks() const {
        QStringList found;
        for (const QString& call : engines.back()->calls)
            if (call.startsWith("seek"))
                found << call;
        return found;
    }

    // The clock counts microseconds; runFor fires every timer due in that span.
    void passMs(std::int64_t ms) { runFor(*clock, ms * 1000); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

private:
    DeskEditorScreen* m_screen = nullptr;
};

} // namespace kiv::testing
