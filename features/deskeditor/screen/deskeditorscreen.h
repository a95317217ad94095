#pragma once

#include "core/ui/exithooks.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskeditorstate.h"
#include "features/deskeditor/screen/deskmenubar.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace kiv {

class ClockTimer;
class DeskField;
class ModalHandle;
class DeskSyllablePanel;
class ThemedButton;
struct SyllableEditResult;

// One row of the tracks panel; rows are made anew whenever a track is added or removed, since
// each holds the index of its track.
struct DeskTrackRowWidgets {
    QWidget* row = nullptr;
    QToolButton* mute = nullptr;
    QLabel* name = nullptr;
    QToolButton* exportButton = nullptr;
    QToolButton* remove = nullptr;
    QSlider* volume = nullptr;
    QLabel* pitch = nullptr;    // the key's status; hidden while the key is not shifted
    QLabel* notAudio = nullptr; // the file holds no sound; hidden otherwise
};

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
    QSlider* guideVolume = nullptr;
    QWidget* trackRows = nullptr;
    std::vector<DeskTrackRowWidgets> tracks;
    ThemedButton* addTrack = nullptr;
    QLabel* pitchNote = nullptr; // the tracks' key does not change in this version
    DeskRollView* roll = nullptr;
    QWidget* navigationBar = nullptr;
    QToolButton* follow = nullptr;
    QToolButton* toCursor = nullptr;
    QSlider* songSlider = nullptr;
    QLabel* barText = nullptr;
    QWidget* sidePanel = nullptr; // holds the quick syllable panel while it is open
    DeskSyllablePanel* syllablePanel = nullptr;
    // The inspector.
    QWidget* inspector = nullptr;
    QLabel* selectionText = nullptr;
    QLabel* syllableHint = nullptr;
    QWidget* syllableBox = nullptr; // the field with its caption and hint line
    DeskField* syllable = nullptr;
    QToolButton* shorter = nullptr;
    QToolButton* longer = nullptr;
    QToolButton* deleteSelected = nullptr;
    QSlider* cellWidth = nullptr;
    QSlider* rowHeight = nullptr;
    QLabel* noteCount = nullptr;
    QLabel* withoutSyllable = nullptr;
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
// deskeditorscreen_navigation.cpp (the navigation bar), deskeditorscreen_tracks.cpp (the tracks
// panel), deskeditorscreen_inspector.cpp (the inspector bar and its syllable field),
// deskeditorscreen_syllables.cpp (the quick syllable panel and the chart report),
// deskeditorscreen_keys.cpp (the keys),
// deskeditorscreen_edits.cpp (the selection's edits by keys and menu, the clipboard, undo and
// redo), deskeditorscreen_project.cpp (saving, leaving and the project's actions),
// deskeditorscreen_octave.cpp (the octave check against the vocal track and its dialogs),
// deskeditorscreen_pointer.cpp (the pointer on the grid and the ruler: drawing, moving,
// resizing, band selection, deleting, the wheel, seeking), deskeditorscreen_zoom.cpp (zoom and
// the view's scroll operations). UI thread only.
class DeskEditorScreen : public QWidget, private DeskRollInput {
    Q_OBJECT

public:
    static constexpr int kTracksPanelWidth = 280;
    static constexpr int kNavigationBarHeight = 36;
    static constexpr int kSidePanelWidth = 360;
    // The editor's snack bars last this long unless a message names its own time.
    static constexpr std::chrono::milliseconds kToastDuration{900};

    DeskEditorScreen(std::shared_ptr<DeskProject> project, DeskEnvironment environment,
                     QWidget* parent = nullptr);
    ~DeskEditorScreen() override;

    DeskProject& project() const { return m_state.session->project(); }
    DeskEditSession& session() const { return *m_state.session; }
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

    // The view's scale and scroll (deskeditorscreen_zoom.cpp), for the menu, the keys and the
    // inspector's sliders. Anchors are grid coordinates that keep their place in the view.
    // The cell width times `factor` (within 6..80), around grid x `anchorX`.
    void zoomAt(double factor, double anchorX);
    // The row height times `factor` (within 8..44), around grid y `anchorY`.
    void zoomV(double factor, double anchorY);
    // zoomAt around a point 240 px into the view.
    void zoom(double factor);
    // Cell width 24 and row height 16 again.
    void resetZoom();
    // Row height `rowH` (within 8..44), around the middle of the view.
    void setRowH(double rowH);
    // Scrolls the note's start into view when it lies outside 40 px from the left and 80 px from
    // the right edge, putting it 35 % into the view.
    void ensureVisible(const DeskNote& note);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // deskeditorscreen.cpp
    void buildLayout();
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
    std::optional<double> typedBpm() const;
    std::optional<int> typedOffset() const;
    std::optional<double> typedSpeed() const;
    std::optional<int> typedTranspose() const;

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

    // deskeditorscreen_pointer.cpp
    void fieldPressed(QPointF grid, Qt::MouseButtons buttons) override;
    void fieldMoved(QPointF grid, Qt::MouseButtons buttons) override;
    void fieldReleased(QPointF grid) override;
    void fieldHovered(QPointF grid) override;
    void fieldWheel(QPointF grid, QPoint pixelDelta, QPoint angleDelta,
                    Qt::KeyboardModifiers modifiers) override;
    void rulerPressed(double x, Qt::MouseButtons buttons) override;
    void rulerMoved(double x, Qt::MouseButtons buttons) override;
    void rulerReleased() override;
    void rulerWheel(double x, QPoint pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers modifiers) override;
    DeskRollGeometry geometry() const;
    std::shared_ptr<DeskNote> noteAtX(int midi, double x) const;
    int edgeAt(const DeskNote& note, double x) const;
    void pressNote(const std::shared_ptr<DeskNote>& note, QPointF grid, std::int64_t cell, int midi);
    void dragTo(QPointF grid);
    void dragEdge(const DeskEdgeDrag& drag, QPointF grid);
    void dragMove(const DeskMove& move, QPointF grid);
    void showMoved(QList<QRectF> areas, const DeskNotes& moved, int cellsBefore);
    void releaseBand(const DeskBand& band);
    void followDrag(double dx, double dy);
    QCoro::Task<void> playFromCursor();
    void rulerSeek(double x, bool now);
    void flushScrub();
    void endScrub();

    // deskeditorscreen_tracks.cpp
    QWidget* buildTracksPanel();
    void buildTrackRows();
    void refreshTracksPanel();
    QCoro::Task<void> addTrack();
    QCoro::Task<void> toggleMute(int index);
    QCoro::Task<void> removeTrack(int index);
    void onTrackVolume(int index, int position);
    void onGuideVolume(int position);
    void exportTrack(int index);
    void probeTracks();
    QCoro::Task<void> probeTrack(std::shared_ptr<DeskTrack> track);

    // deskeditorscreen_inspector.cpp
    QWidget* buildInspector();
    void refreshInspector();
    QString selectionText() const;
    void resizeSel(int cells);
    void syncSyllableField();
    void onSyllableTyped();
    void commitSyllable(const QString& text);
    void editSyllable();

    // deskeditorscreen_syllables.cpp
    void quickSyllables();
    void closeSyllablePanel();
    void refreshSyllablePanel();
    QString syllableSeed() const;
    void applySyllables(const SyllableEditResult& result);
    bool panelHoldsUnappliedText() const;
    void reportChart();

    // deskeditorscreen_zoom.cpp
    enum class Axis { time, pitch };
    void zoomToCellW(double cellW, double anchorX);
    void zoomToRowH(double rowH, double anchorY);
    double scrollBy(Axis axis, double delta);
    void scrollAfterZoom(Axis axis, double target, double extent);

    // deskeditorscreen_navigation.cpp
    QWidget* buildNavigationBar();
    void refreshNavigationBar();
    void toggleFollow();
    void jumpToCursor();
    void onSongSlider(int position);

    // deskeditorscreen_keys.cpp
    bool onKey(const QKeyEvent& event);
    static bool isKey(const QKeyEvent& event, Qt::Key letter, int hidUsage);
    static bool typing();

    // deskeditorscreen_edits.cpp
    static QString addNotesFirstText();
    static constexpr std::chrono::seconds kAddNotesFirstDuration{2};
    void undoOnce();
    void redoOnce();
    void restore(const DeskSnapshot& before);
    void afterRestore();
    void nudgeSel(int cells, int semis);
    void shiftOctave(int octaves, bool all = false);
    void deleteSel();
    void selectAll();
    void copy();
    void paste();

    // deskeditorscreen_project.cpp
    void bindProjectActions();
    QCoro::Task<void> save(bool askFirst = true);
    QCoro::Task<void> saveAs();
    bool refusedDuringSave();
    QCoro::Task<bool> saveEnded();
    QCoro::Task<bool> writeProject(std::shared_ptr<DeskEditSession> session, std::optional<QString> parent,
                                   bool askFirst);
    QCoro::Task<bool> askOverwrite(QString folder, QString stem, bool replacesTrackCopies);
    QCoro::Task<void> importMidi();
    QCoro::Task<void> flushFieldsForTest();
    QCoro::Task<void> commitTypedNumbers();
    QCoro::Task<void> pauseForFlow();
    QCoro::Task<bool> prepareForFlow(bool DeskEditorState::*busy);
    QCoro::Task<void> test();
    QCoro::Task<void> sendToPhone();
    QCoro::Task<ExitAnswer> onExitRequested();
    QCoro::Task<bool> confirmLeave();
    bool leaveLosesWork() const;
    QCoro::Task<bool> askBeforeLeaving();
    void takeKeysBackAfterFlow();

    // deskeditorscreen_octave.cpp
    QCoro::Task<void> checkOctave();
    QCoro::Task<void> closeWhenAnalysed(ModalHandle wait);
    QCoro::Task<void> octaveInfo(QString text, QString title = {});

    DeskEnvironment m_environment;
    DeskEditorState m_state;
    DeskEditorWidgets m_ui;
    // The operations that exist so far; the menu binds each one under its condition.
    DeskMenuOperations m_operations;
    QTimer* m_ticker;
    std::unique_ptr<ClockTimer> m_octaveTimer; // the pending start of the octave check
    QPointer<ExitHook> m_exitHook;             // asks before the window closes on unsaved edits
    std::unique_ptr<ClockTimer> m_scrubTimer;  // a pending scrub seek; none when no seek waits
};

} // namespace kiv
