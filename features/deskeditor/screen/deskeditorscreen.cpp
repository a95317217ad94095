// The editor screen: creation and release, the layout of its regions, the rebuild, the menu.
#include "deskeditorscreen.h"

#include "core/base/clocksource.h"
#include "core/base/tasks.h"
#include "core/ui/navigator.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "features/deskeditor/document/desknumbers.h"
#include "features/deskeditor/roll/deskrollview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kiv {

namespace {

// A frame of the ticker: 60 frames a second.
constexpr int kFrameMs = 16;

// A 1 px line in `color`. The palette's Window colour only shows because autoFillBackground is
// set, and the fixed height or width keeps the line thin while the layout stretches it along the
// other axis.
QWidget* divider(Qt::Orientation orientation, const QColor& color) {
    auto* line = new QWidget;
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

// A plain filled panel, using the same palette setting but without a fixed size.
QWidget* surface(const QColor& color) {
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

} // namespace

// The order of steps matters. buildLayout makes the widgets that fillFields and the quickSyllables
// connection use, and the operations are bound before rebuild hands them to the menu. The two
// queued calls run only once the event loop turns.
DeskEditorScreen::DeskEditorScreen(std::shared_ptr<DeskProject> project, DeskEnvironment environment,
                                   QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)), m_state(std::move(project)),
      m_ticker(new QTimer(this)) {
    buildLayout();
    fillFields();
    // 16 ms precise ticks; here the timer is only configured and wired to onTick.
    m_ticker->setInterval(kFrameMs);
    m_ticker->setTimerType(Qt::PreciseTimer);
    connect(m_ticker, &QTimer::timeout, this, &DeskEditorScreen::onTick);
    // The full set of operations. menuOperations later turns those whose condition fails into
    // empty functions.
    m_operations.onCopy = [this] { copy(); };
    m_operations.onPaste = [this] { paste(); };
    m_operations.onDeleteSelected = [this] { deleteSel(); };
    m_operations.onSelectAll = [this] { selectAll(); };
    m_operations.onUndo = [this] { undoOnce(); };
    m_operations.onRedo = [this] { redoOnce(); };
    m_operations.onOctaveUp = [this] { shiftOctave(1); };
    m_operations.onOctaveDown = [this] { shiftOctave(-1); };
    // Coroutine operations are started detached, so the call from the menu returns at once.
    m_operations.onCheckOctave = [this] { startDetached(checkOctave()); };
    bindProjectActions();
    m_operations.onAddTrack = [this] { startDetached(addTrack()); };
    m_operations.onEditSyllable = [this] { editSyllable(); };
    m_operations.onQuickSyllables = [this] { quickSyllables(); };
    // The button looks up m_operations at click time. It runs whatever onQuickSyllables holds
    // then, and does nothing if that is empty.
    connect(m_ui.quickSyllables, &QToolButton::clicked, this, [this] {
        if (m_operations.onQuickSyllables)
            m_operations.onQuickSyllables();
    });
    // 1.25 and 0.8 undo each other: a 24 px cell becomes 30 px, then 24 px again.
    m_operations.onZoomIn = [this] { zoom(1.25); };
    m_operations.onZoomOut = [this] { zoom(0.8); };
    m_operations.onZoomReset = [this] { resetZoom(); };
    rebuild();
    // From the event loop: by then whoever made the screen has put it on its navigator, so the
    // set-up's end finds it shown even when the engine answers at once.
    QMetaObject::invokeMethod(
        this, [this] { startDetached(initAudio()); }, Qt::QueuedConnection);
    // After the first frame, so that the report is the first thing the author reads.
    QMetaObject::invokeMethod(
        this, [this] { reportChart(); }, Qt::QueuedConnection);
}

// The ticker and the pending timers are stopped first, so that no tick or timeout reaches a screen
// being torn down. After that the engines are disposed and the label caches emptied. m_exitHook is
// a QPointer, so the delete does nothing once the hook is already gone.
DeskEditorScreen::~DeskEditorScreen() {
    delete m_exitHook;
    m_ticker->stop();
    m_scrubTimer.reset();
    m_octaveTimer.reset();
    if (m_state.octave)
        m_state.octave->dispose();
    if (m_state.audio)
        m_state.audio->dispose();
    m_state.noteLabels.clear();
    m_state.rulerLabels.clear();
}

void DeskEditorScreen::buildLayout() {
    const ColorScheme colors = Theme::of(this).colors;
    // Opening another project or quitting from the editor's menu asks first.
    m_ui.menuBar = new DeskMenuBar(
        m_environment, true, [this] { return confirmLeave(); }, this);

    m_ui.tracksPanel = buildTracksPanel();
    m_ui.tracksPanel->setFixedWidth(kTracksPanelWidth);

    // The accessible names tell the time scroll bar apart from the pitch scroll bar.
    m_ui.roll = new DeskRollView;
    m_ui.roll->timeScroll()->setAccessibleName(QStringLiteral("Прокрутка по времени"));
    m_ui.roll->pitchScroll()->setAccessibleName(QStringLiteral("Прокрутка по высоте нот"));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_ui.roll, 1);
    m_ui.navigationBar = buildNavigationBar();
    m_ui.navigationBar->setFixedHeight(kNavigationBarHeight);
    column->addWidget(m_ui.navigationBar);

    m_ui.sidePanel = surface(colors.surfaceContainerLow);
    m_ui.sidePanel->setFixedWidth(kSidePanelWidth);
    auto* side = new QVBoxLayout(m_ui.sidePanel);
    side->setContentsMargins(0, 0, 0, 0);
    // The object name lets rebuild find this divider and show it only while the side panel is
    // open.
    auto* sideDivider = divider(Qt::Vertical, colors.outlineVariant);
    sideDivider->setObjectName(QStringLiteral("sideDivider"));

    auto* work = new QHBoxLayout;
    work->setContentsMargins(0, 0, 0, 0);
    work->setSpacing(0);
    work->addWidget(m_ui.tracksPanel);
    work->addWidget(divider(Qt::Vertical, colors.outlineVariant));
    work->addLayout(column, 1);
    work->addWidget(sideDivider);
    work->addWidget(m_ui.sidePanel);

    m_ui.inspector = buildInspector();

    // From top to bottom: menu bar, toolbar, divider, the working row, divider, inspector. The
    // working row holds tracks, divider, the roll over its navigation bar, side divider and side
    // panel, and takes all the spare height.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_ui.menuBar);
    page->addWidget(buildToolbar());
    page->addWidget(divider(Qt::Horizontal, colors.outlineVariant));
    page->addLayout(work, 1);
    page->addWidget(divider(Qt::Horizontal, colors.outlineVariant));
    page->addWidget(m_ui.inspector);

    // The editor's own keys live on the roll: focus that arrives at the screen goes there.
    setFocusProxy(m_ui.roll);

    // The roll reports pointer input through the DeskRollInput base that this class implements
    // privately.
    m_ui.roll->setInput(this);
    // Playhead pulses only repaint the roll's overlay. Metric changes of the roll pass through
    // metricsPulse before refreshing the navigation bar, while time scrolling refreshes the bar
    // directly.
    connect(&m_state.playheadPulse, &DeskPulse::fired, m_ui.roll, &DeskRollView::overlayChanged);
    connect(m_ui.roll, &DeskRollView::metricsChanged, &m_state.metricsPulse, &DeskPulse::notify);
    connect(&m_state.metricsPulse, &DeskPulse::fired, this, &DeskEditorScreen::refreshNavigationBar);
    connect(m_ui.roll->timeScroll(), &QScrollBar::valueChanged, this,
            &DeskEditorScreen::refreshNavigationBar);
}

// Each pass rebinds the menu, so the items on offer follow the current selection, clipboard and
// history.
void DeskEditorScreen::rebuild() {
    m_ui.menuBar->setOperations(menuOperations());
    m_ui.menuBar->setStatus(statusText());
    m_ui.menuBar->setStartFolder(project().dir.value_or(QString()));
    refreshToolbar();

    // The content points at the project's notes, the selection and the label caches instead of
    // copying them. The playhead and band come from callbacks, so the roll gets their current
    // values whenever it calls them.
    DeskRollView::Content content;
    content.notes = &project().notes;
    content.selection = &m_state.selection;
    content.cellW = m_state.cellW;
    content.rowH = m_state.rowH;
    content.transpose = project().transpose;
    content.totalCells = totalCells();
    content.playhead = [this] { return playheadNow(); };
    // A band exists only while the gesture is a DeskBand. normalized turns a drag up and to the
    // left, e.g. from (50, 40) to (10, 10), into QRectF(10, 10, 40, 30).
    content.band = [this]() -> std::optional<QRectF> {
        const auto* band = std::get_if<DeskBand>(&m_state.gesture);
        if (!band)
            return std::nullopt;
        return QRectF(band->bandStart, band->bandEnd).normalized();
    };
    content.noteLabels = &m_state.noteLabels;
    content.rulerLabels = &m_state.rulerLabels;
    m_ui.roll->setContent(std::move(content));

    refreshTracksPanel();
    refreshInspector();
    refreshSyllablePanel();
    // The divider beside the side panel is shown only while panelOpen is set.
    if (auto* sideDivider = findChild<QWidget*>(QStringLiteral("sideDivider")))
        sideDivider->setVisible(m_state.panelOpen);
    refreshNavigationBar();
}

// Unconditional operations are copied as they are; conditional ones become empty functions when
// their condition fails. Example: with two notes selected, copy, delete and the octave shifts stay
// bound, but syllable editing, which needs exactly one selected note, is empty.
DeskMenuOperations DeskEditorScreen::menuOperations() const {
    const bool selected = !m_state.selection.isEmpty();
    const bool oneSelected = m_state.selection.size() == 1;
    const bool hasNotes = !project().notes.isEmpty();
    const DeskUndoHistory& history = session().history();
    const auto when = [](bool condition, const std::function<void()>& operation) {
        return condition ? operation : std::function<void()>();
    };
    const DeskMenuOperations& op = m_operations;
    DeskMenuOperations bound;
    bound.onSave = op.onSave;
    bound.onSaveAs = op.onSaveAs;
    bound.onSendToPhone = op.onSendToPhone;
    bound.onTest = op.onTest;
    bound.onImportMidi = op.onImportMidi;
    bound.onAddTrack = op.onAddTrack;
    bound.onCopy = when(selected, op.onCopy);
    bound.onPaste = when(!m_state.clipboard.isEmpty(), op.onPaste);
    bound.onDeleteSelected = when(selected, op.onDeleteSelected);
    bound.onZoomIn = op.onZoomIn;
    bound.onZoomOut = op.onZoomOut;
    bound.onZoomReset = op.onZoomReset;
    bound.onEditSyllable = when(oneSelected, op.onEditSyllable);
    bound.onQuickSyllables = op.onQuickSyllables;
    bound.onSelectAll = when(hasNotes, op.onSelectAll);
    // Undo and redo follow the session's history, not the screen's own state.
    bound.onUndo = when(!history.undoSteps().isEmpty(), op.onUndo);
    bound.onRedo = when(!history.redoSteps().isEmpty(), op.onRedo);
    bound.onOctaveUp = when(selected, op.onOctaveUp);
    bound.onOctaveDown = when(selected, op.onOctaveDown);
    bound.onCheckOctave = when(hasNotes, op.onCheckOctave);
    return bound;
}

// A project counts as having a place only when it has both a folder and a file stem; then the
// status shows the stem.
QString DeskEditorScreen::statusText() const {
    const DeskProject& p = project();
    if (!p.dir || !p.fileStem)
        return QStringLiteral("новый проект");
    return QStringLiteral("папка: ") + *p.fileStem;
}

// The message is dropped when the screen is no longer on its navigator or has no snack bar host.
void DeskEditorScreen::toast(const QString& text, std::chrono::milliseconds duration) {
    if (!stillShown())
        return;
    if (SnackBarHost* bars = SnackBarHost::of(this))
        bars->showSnackBar(text, duration);
}

bool DeskEditorScreen::stillShown() const {
    return Navigator::stillShown(this);
}

// The engine is made on first use from the environment's factory and reused after that; the
// destructor disposes of it.
std::shared_ptr<DeskPlayback> DeskEditorScreen::engine() {
    if (!m_state.audio)
        m_state.audio = m_environment.makePlayback();
    return m_state.audio;
}

// Falls back to DeskNoOctaveCheck when the environment has no factory or the factory yields
// nothing, so the returned reference always has an object behind it.
DeskOctaveWatch& DeskEditorScreen::octaveCheck() {
    if (!m_state.octave) {
        if (m_environment.makeOctaveCheck)
            m_state.octave = m_environment.makeOctaveCheck();
        if (!m_state.octave)
            m_state.octave = std::make_unique<DeskNoOctaveCheck>();
    }
    return *m_state.octave;
}

bool DeskEditorScreen::isTicking() const {
    return m_ticker->isActive();
}

int DeskEditorScreen::totalCells() const {
    return DeskRollGeometry::totalCells(project().notes);
}

double DeskEditorScreen::scrollX() const {
    return m_ui.roll->scrollX();
}

// While the engine plays and no scrub is under way, the position comes from the engine: e.g. 3 s
// at 0.125 s a cell gives 24 cells. Otherwise the stored cursor is returned, so a scrub shows the
// place scrubbed to.
double DeskEditorScreen::playheadNow() const {
    const DeskPlayback* audio = m_state.audio.get();
    if (audio && audio->playing() && !m_state.scrubbing)
        return audio->positionSec() / secPerCell();
    return m_state.playhead;
}

double DeskEditorScreen::projectEndSec() const {
    std::int64_t lastEnd = 0;
    for (const auto& note : project().notes)
        lastEnd = std::max(lastEnd, desknumbers::saturatingAdd(note->startTick, note->durationTicks));
    // Example: a last end at tick 1920 with 0.0025 s a tick gives 4.8 s. With tracks ending at 6
    // s, playback stops at 6.5 s.
    const double notesEnd =
        project().notes.isEmpty() ? 0.0 : static_cast<double>(lastEnd) * project().secPerTick();
    // Before an engine exists, the tracks count as ending at 0.
    const double tracksEnd = m_state.audio ? m_state.audio->tracksEndSec() : 0.0;
    return std::max(notesEnd, tracksEnd) + 0.5;
}

} // namespace kiv
