#pragma once

#include "features/deskeditor/deskeditorstate.h"
#include "features/deskeditor/deskmenubar.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QKeyEvent;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace kiv {

class DeskField;
class DeskRollView;
class ThemedButton;

// The editor screen's widgets, built once; `rebuild` brings them in line with the state.
struct DeskEditorWidgets {
    DeskMenuBar* menuBar = nullptr;
    // Toolbar.
    DeskField* artist = nullptr;
    DeskField* title = nullptr;
    DeskField* bpm = nullptr;
    DeskField* offset = nullptr;
    QToolButton* play = nullptr;
    QToolButton* toStart = nullptr;
    QSlider* speedSlider = nullptr;
    QLabel* speedValue = nullptr;
    DeskField* speed = nullptr;
    QSlider* transposeSlider = nullptr;
    QLabel* transposeValue = nullptr;
    DeskField* transpose = nullptr;
    QToolButton* quickSyllables = nullptr;
    QToolButton* importMidi = nullptr;
    ThemedButton* save = nullptr;
    ThemedButton* test = nullptr;
    ThemedButton* send = nullptr;
    // Working area.
    QWidget* tracksPanel = nullptr;
    DeskRollView* roll = nullptr;
    QWidget* navigationBar = nullptr;
    QToolButton* follow = nullptr;
    QToolButton* toCursor = nullptr;
    QSlider* songSlider = nullptr;
    QLabel* barText = nullptr;
    QWidget* sidePanel = nullptr; // holds the quick syllable panel while it is open
    QWidget* inspector = nullptr;
};

// The piano-roll editor of one project: the menu bar, the toolbar whose fields reach the project
// and the playback engine, the tracks panel, the roll (ruler, key column, note field) with its
// navigation bar, and the inspector. It owns its state (DeskEditorState): the engine and the
// octave check made from the environment, the frame ticker that runs only while playing, the
// timers, the label caches and the undo history; it shares the project with whoever opened it.
// Long flows check after every wait that the screen is still on its navigator.
//
// The class is split by concern: deskeditorscreen.cpp (creation, release, layout, rebuild, menu),
// deskeditorscreen_toolbar.cpp (the fields and sliders and how they reach the project and the
// engine), deskeditorscreen_playback.cpp (engine set-up, play, the ticker, the stop at the end,
// following the playhead, the octave schedule, the guide and undo snapshots),
// deskeditorscreen_navigation.cpp (the navigation bar), deskeditorscreen_keys.cpp (the keys).
// UI thread only.
class DeskEditorScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTracksPanelWidth = 280;
    static constexpr int kNavigationBarHeight = 36;
    static constexpr int kSidePanelWidth = 360;
    // The editor's snack bars last this long unless a message names its own time.
    static constexpr std::chrono::milliseconds kToastDuration{900};

    DeskEditorScreen(std::shared_ptr<DeskProject> project, DeskEnvironment environment, QWidget* parent = nullptr);
    ~DeskEditorScreen() override;

    DeskProject& project() const { return *m_state.p; }
    // The state and the widgets, for the screen's parts and its tests.
    DeskEditorState& state() { return m_state; }
    const DeskEditorState& state() const { return m_state; }
    const DeskEditorWidgets& widgets() const { return m_ui; }
    bool isTicking() const;

    // Brings every widget in line with the state (the menu's conditions, the status line, the
    // play button, the sliders, the roll, the navigation bar).
    void rebuild();

    // Cells of the grid: at least 128, and 16 past the latest note end.
    int totalCells() const;
    double totalW() const { return totalCells() * m_state.cellW; }
    // The horizontal scroll offset; 0 before the grid is laid out.
    double scrollX() const;
    double secPerCell() const { return project().secPerCell(); }
    double playheadSec() const { return m_state.playhead * secPerCell(); }
    // The live position while playing (and not scrubbing), else the cursor; in cells.
    double playheadNow() const;
    // Where playback stops by itself: the later of the last note's end and the tracks' end, + 0.5 s.
    double projectEndSec() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // deskeditorscreen.cpp
    void buildLayout();
    QWidget* buildTracksPanel();
    QWidget* buildInspector();
    DeskMenuOperations menuOperations() const;
    QString statusText() const;
    void toast(const QString& text, std::chrono::milliseconds duration = kToastDuration);
    bool stillShown() const;
    std::shared_ptr<DeskPlayback> engine();
    DeskOctaveWatch& octaveCheck();

    // deskeditorscreen_toolbar.cpp
    QWidget* buildToolbar();
    void fillFields();
    void refreshToolbar();
    void commitMeta();
    void onBpmEntered();
    QCoro::Task<void> applyOffset(std::optional<int> value);
    QCoro::Task<void> applySpeed(std::optional<double> value);
    QCoro::Task<void> applyTranspose(std::optional<int> value);
    void onSpeedSlider(int position);
    void onTransposeSlider(int position);
    void giveKeysBack();

    // deskeditorscreen_playback.cpp
    QCoro::Task<void> initAudio();
    void scheduleOctave();
    void refreshGuide();
    bool pushUndo();
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> goToStart();
    void ensureTicking();
    void onTick();
    void stopAtEnd(double endSec);
    void followPlayhead();

    // deskeditorscreen_navigation.cpp
    QWidget* buildNavigationBar();
    void refreshNavigationBar();
    void toggleFollow();
    void jumpToCursor();
    void onSongSlider(int position);

    // deskeditorscreen_keys.cpp
    bool onKey(const QKeyEvent& event);

    DeskEnvironment m_environment;
    DeskEditorState m_state;
    DeskEditorWidgets m_ui;
    // The operations that exist so far; the menu binds each one under its condition.
    DeskMenuOperations m_operations;
    QTimer* m_ticker;
    QTimer* m_octaveTimer;
    QTimer* m_scrubTimer;
};

} // namespace kiv
