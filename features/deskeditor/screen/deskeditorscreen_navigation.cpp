// The navigation bar under the roll: follow mode, the jump to the cursor, the song slider and
// the bar count.
#include "core/ui/theme.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskicons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// "К курсору" puts the cursor at 35 % of the view's width.
constexpr double kCursorPlace = 0.35;
// The song slider moves in hundredths of a cell.
constexpr double kSliderUnitsPerCell = 100;
// Below this many cells of room there is nothing to scroll.
constexpr double kNoRoomCells = 0.01;

} // namespace

// Builds the bar and keeps its controls in m_ui. The buttons and the slider never take the focus,
// so the keys stay with the roll, which onKey needs for the editing keys. Follow, "К курсору" and
// the slider are wired to toggleFollow, jumpToCursor and onSongSlider.
QWidget* DeskEditorScreen::buildNavigationBar() {
    const ColorScheme colors = Theme::of(this).colors;
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, colors.surfaceContainerLow);
    bar->setPalette(palette);

    m_ui.follow = new DeskIconButton;
    m_ui.follow->setAutoRaise(true);
    m_ui.follow->setFocusPolicy(Qt::NoFocus);
    m_ui.follow->setIconSize(QSize(18, 18));
    m_ui.follow->setFixedSize(30, 30);
    m_ui.follow->setCursor(Qt::PointingHandCursor);
    m_ui.toCursor = new QToolButton;
    m_ui.toCursor->setAutoRaise(true);
    m_ui.toCursor->setFocusPolicy(Qt::NoFocus);
    m_ui.toCursor->setIcon(deskIcon(DeskGlyph::target, colors.onSurfaceVariant));
    m_ui.toCursor->setIconSize(QSize(16, 16));
    m_ui.toCursor->setText(QStringLiteral("К курсору"));
    m_ui.toCursor->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ui.toCursor->setFont(pixelFont(12));
    m_ui.toCursor->setFixedHeight(28);
    m_ui.toCursor->setCursor(Qt::PointingHandCursor);
    m_ui.songSlider = new QSlider(Qt::Horizontal);
    m_ui.songSlider->setFocusPolicy(Qt::NoFocus);
    m_ui.songSlider->setAccessibleName(QStringLiteral("Прокрутка по песне"));
    m_ui.barText = new QLabel;
    m_ui.barText->setFont(pixelFont(12));
    m_ui.barText->setForegroundRole(QPalette::PlaceholderText);
    // The label is sized for four-digit bar counts, so it does not change its width as the numbers
    // grow.
    m_ui.barText->setMinimumWidth(
        m_ui.barText->fontMetrics().horizontalAdvance(QStringLiteral("такт 8888 из 8888")));
    m_ui.barText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(m_ui.follow);
    row->addWidget(m_ui.toCursor);
    // Stretch 1: the slider takes all the width the other controls leave.
    row->addWidget(m_ui.songSlider, 1);
    row->addWidget(m_ui.barText);

    connect(m_ui.follow, &QToolButton::clicked, this, &DeskEditorScreen::toggleFollow);
    connect(m_ui.toCursor, &QToolButton::clicked, this, &DeskEditorScreen::jumpToCursor);
    connect(m_ui.songSlider, &QSlider::valueChanged, this, &DeskEditorScreen::onSongSlider);
    return bar;
}

// Brings the bar in line with the state: the follow icon and its tooltip, the slider's range and
// position, and the bar text.
void DeskEditorScreen::refreshNavigationBar() {
    const ColorScheme colors = Theme::of(this).colors;
    if (m_state.follow) {
        m_ui.follow->setIcon(deskIcon(DeskGlyph::lockClosed, QColor::fromRgba(DeskRollColors::kPlayhead)));
        m_ui.follow->setToolTip(QStringLiteral("Поле едет за курсором — выключить"));
    } else {
        m_ui.follow->setIcon(deskIcon(DeskGlyph::lockOpen, colors.onSurfaceVariant));
        m_ui.follow->setToolTip(QStringLiteral("Вести поле за курсором"));
    }

    const DeskRollView* roll = m_ui.roll;
    // Room is how many pixels of song lie beyond the visible field. It counts as 0 until the roll
    // is laid out.
    const double room = roll->isLaidOut() ? std::max(0.0, totalW() - roll->fieldWidth()) : 0.0;
    const double maxCells = room / m_state.cellW;
    {
        // Without the blocker, setRange and setValue would emit valueChanged, and onSongSlider
        // would scroll the roll back to a rounded position.
        const QSignalBlocker quiet(m_ui.songSlider);
        // With no room to scroll, the slider is disabled and held at 0.
        if (maxCells <= kNoRoomCells) {
            m_ui.songSlider->setEnabled(false);
            m_ui.songSlider->setRange(0, static_cast<int>(kSliderUnitsPerCell));
            m_ui.songSlider->setValue(0);
        } else {
            m_ui.songSlider->setEnabled(true);
            // Example: room 1000 px at cellW 20 gives 50 cells, so the maximum is 5000. The cap of
            // 1e9 keeps the value within int.
            const int maximum =
                static_cast<int>(std::lround(std::min(maxCells * kSliderUnitsPerCell, 1.0e9)));
            m_ui.songSlider->setRange(0, maximum);
            // The scroll position is clamped to the room, so the value never falls outside the
            // range just set.
            const double cells = std::clamp(scrollX() / m_state.cellW, 0.0, maxCells);
            m_ui.songSlider->setValue(static_cast<int>(std::lround(cells * kSliderUnitsPerCell)));
        }
    }

    // The bar number is 1-based: at scrollX 0 it reads bar 1.
    const int bar =
        static_cast<int>(std::floor(scrollX() / m_state.cellW / DeskRollGeometry::kCellsPerBar)) + 1;
    // Ceiling division: a part-filled last bar counts as a whole bar.
    const int bars = (totalCells() + DeskRollGeometry::kCellsPerBar - 1) / DeskRollGeometry::kCellsPerBar;
    m_ui.barText->setText(QStringLiteral("такт %1 из %2").arg(bar).arg(bars));
}

// followPlayhead reads this flag on every tick. The refresh swaps the lock icon.
void DeskEditorScreen::toggleFollow() {
    m_state.follow = !m_state.follow;
    refreshNavigationBar();
}

// Example: playhead 40 cells at cellW 20 and an 800 px field gives 800 − 0.35 × 800 = 520 px.
// Before layout nothing happens.
void DeskEditorScreen::jumpToCursor() {
    DeskRollView* roll = m_ui.roll;
    if (!roll->isLaidOut())
        return;
    roll->jumpToX(playheadNow() * m_state.cellW - kCursorPlace * roll->fieldWidth());
}

// The inverse of the refresh mapping. Position 5000 at cellW 20 gives 50 cells, which is 1000 px,
// clamped to both the room and the roll's own scroll limit.
void DeskEditorScreen::onSongSlider(int position) {
    DeskRollView* roll = m_ui.roll;
    if (!roll->isLaidOut())
        return;
    const double room = std::max(0.0, totalW() - roll->fieldWidth());
    const double x = position / kSliderUnitsPerCell * m_state.cellW;
    roll->jumpToX(std::clamp(x, 0.0, std::min(room, roll->maxScrollX())));
}

} // namespace kiv
