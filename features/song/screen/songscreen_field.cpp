// The note field with its gestures and zoom control, and the seek bar.
#include "core/base/numbers.h"
#include "core/base/tasks.h"
#include "core/settings/appsettings.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/seekslider.h"
#include "features/song/screen/songscreen.h"
#include "songscreenparts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace kiv::songscreen {

namespace {

// Face colour of a marker letter once that marker is set.
constexpr QRgb kMarkerSet = 0xFF2FBF71;
// Fixed height of the seek bar row.
constexpr int kSeekBarHeight = 48;
// Seconds are shown in whole milliseconds on the slider.
constexpr double kSliderSteps = 1000;

} // namespace

LetterButton::LetterButton(const QString& text, const QString& toolTip, int size, QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_color(white(0.92)) {
    setText(text);
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    // The letter's font is half the button size but never below 13 px: 32 gives 16 and 40 gives
    // 20.
    setFont(pixelFont(std::max(13, size / 2), QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    // Hover events are needed so the hover ring drawn in paintEvent appears and clears.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // As the round icon buttons beside it: a click leaves the keys with the screen.
    setFocusPolicy(Qt::TabFocus);
}

// Returns without repainting when the colour is unchanged, since the seek bar restyles its markers
// on every refresh.
void LetterButton::setFaceColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void LetterButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundHover(painter, *this);
    paintRoundFocus(painter, *this);
    QColor ink = m_color;
    // A disabled button draws its letter at 38% of the colour's alpha.
    if (!isEnabled())
        ink.setAlphaF(ink.alphaF() * 0.38f);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

QString fmtTime(double seconds) {
    return minutesSeconds(seconds);
}

// --- Note field ----------------------------------------------------------------------------------

NoteField::NoteField(SongScreen& screen)
    : m_screen(screen), m_painter(&screen.engine(), &screen.settings(), [&screen]() -> std::optional<double> {
          // Seconds per beat in run time; no grid without a tempo.
          const SongScreenFields& fields = screen.fields();
          // Negated comparisons also reject NaN; without a positive tempo and speed, the painter
          // gets no beat length.
          if (!(fields.song.bpm > 0) || !(fields.speed > 0))
              return std::nullopt;
          // With 120 bpm, tempoScale 1 and speed 0.5, a beat lasts 0.5 × 2 = 1 s. The lambda is
          // called right away, so the value is fixed at construction.
          return 60.0 / fields.song.bpm * fields.tempoScale / fields.speed;
      }()) {
    // The field paints every pixel itself and repaints alone: nothing behind it is drawn again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The field repaints on every engine change and every settings change.
    connect(&screen.engine(), &PracticeController::changed, this, qOverload<>(&QWidget::update));
    connect(&screen.settings(), &AppSettings::changed, this, qOverload<>(&QWidget::update));
}

// The pan limit depends on the current height and zoom, so it is recomputed at each drag step.
double NoteField::panLimit() const {
    return TimelinePainter::maxPanPx(height(), m_screen.settings().noteFieldZoom());
}

void NoteField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background is filled before the disposed check, so a disposed screen still shows a plain
    // field.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (m_screen.disposed())
        return;
    m_painter.paint(painter, QSizeF(size()));
}

// Only the left button starts a gesture; it stays pending until the pointer moves past the drag
// distance.
void NoteField::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_drag = Drag::pending;
    m_pressAt = event->position();
    m_lastAt = m_pressAt;
}

void NoteField::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag == Drag::none || m_screen.disposed())
        return;
    PracticeController& engine = m_screen.engine();
    const QPointF at = event->position();
    if (m_drag == Drag::pending) {
        const QPointF moved = at - m_pressAt;
        // The larger of the two axis offsets is compared with the platform's drag distance.
        if (std::max(std::abs(moved.x()), std::abs(moved.y())) < QApplication::startDragDistance())
            return;
        // The first movement past the drag distance decides the axis; from then on the whole
        // movement since the press counts.
        if (std::abs(moved.x()) >= std::abs(moved.y())) {
            // In a lesson the field is not scrubbed.
            if (m_screen.fields().lessonSlot) {
                // The gesture is dropped for the rest of this press; later moves are ignored until
                // the next press.
                m_drag = Drag::none;
                return;
            }
            // The first scrub step uses the whole offset since the press, so the movement spent
            // crossing the threshold is not lost.
            m_drag = Drag::horizontal;
            engine.beginScrub();
            engine.scrubBy(moved.x());
        } else {
            m_drag = Drag::vertical;
            engine.panVerticallyBy(moved.y(), panLimit());
        }
        m_lastAt = at;
        return;
    }
    // After the first step, each move applies only the change since the previous move, along the
    // axis chosen at the start.
    const QPointF delta = at - m_lastAt;
    m_lastAt = at;
    if (m_drag == Drag::horizontal)
        engine.scrubBy(delta.x());
    else
        engine.panVerticallyBy(delta.y(), panLimit());
}

void NoteField::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void NoteField::endDrag() {
    // The drag state is reset before acting, so a second call does nothing. Only a horizontal drag
    // began a scrub, so only it ends one, with the returned task run detached.
    const Drag drag = m_drag;
    m_drag = Drag::none;
    if (drag == Drag::horizontal && !m_screen.disposed())
        startDetached(m_screen.engine().endScrub());
}

// --- Zoom control --------------------------------------------------------------------------------

ZoomControl::ZoomControl(SongScreen& screen, QWidget* parent) : QWidget(parent), m_screen(screen) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);
    m_in = new LetterButton(QStringLiteral("+"), QStringLiteral("Крупнее"), 32);
    m_value = textLabel(QString(), 13, QFont::DemiBold, white(0.85));
    m_value->setWordWrap(false);
    m_out = new LetterButton(QStringLiteral("−"), QStringLiteral("Мельче"), 32);
    auto* centre =
        new RoundIconButton(practiceIcon(PracticeGlyph::restore), QStringLiteral("Вернуть в центр"), 32);
    centre->setAccessibleName(centre->toolTip());
    m_centre = centre;
    row->addWidget(m_in);
    row->addWidget(m_value);
    row->addWidget(m_out);
    row->addWidget(m_centre);
    // Each click changes the zoom by 0.5; refresh disables "+" from 4 upward and "−" from 1
    // downward.
    connect(m_in, &QAbstractButton::clicked, this,
            [this] { setZoom(m_screen.settings().noteFieldZoom() + 0.5); });
    connect(m_out, &QAbstractButton::clicked, this,
            [this] { setZoom(m_screen.settings().noteFieldZoom() - 0.5); });
    // The centre button clears only the vertical pan; the zoom is kept.
    connect(m_centre, &QAbstractButton::clicked, this, [this] { m_screen.engine().resetVPan(); });
    setAutoFillBackground(false);
}

void ZoomControl::paintEvent(QPaintEvent*) {
    // A dark plate keeps the buttons readable over the notes that pass under them.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xCC141922));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

// Changing the zoom also resets the pan, since the pan limit depends on the zoom.
void ZoomControl::setZoom(double zoom) {
    m_screen.settings().setNoteFieldZoom(zoom);
    m_screen.engine().resetVPan();
}

QString ZoomControl::zoomText() const {
    return m_value->text();
}

void ZoomControl::refresh() {
    const double zoom = m_screen.settings().noteFieldZoom();
    m_in->setEnabled(zoom < 4);
    m_out->setEnabled(zoom > 1);
    // The zoom is shown with one decimal place after a multiplication sign.
    m_value->setText(QStringLiteral("×") + decimalComma(zoom, 1));
    const bool panned = m_screen.engine().vPan() != 0;
    // setVisible is called only when the centre button's state must change; it shows while the
    // field is panned.
    if (m_centre->isHidden() == panned)
        m_centre->setVisible(panned);
}

// --- Field area ----------------------------------------------------------------------------------

FieldArea::FieldArea(SongScreen& screen) : m_screen(screen) {
    // The stack holds the notes page and, while lyrics are shown, a lyrics view.
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_notes = new QWidget;
    auto* fill = new QVBoxLayout(m_notes);
    fill->setContentsMargins(0, 0, 0, 0);
    m_field = new NoteField(screen);
    fill->addWidget(m_field);
    // The zoom control is a child of the notes page but not of its layout, so it floats over the
    // field where placeZoom puts it.
    m_zoom = new ZoomControl(screen, m_notes);
    m_stack->addWidget(m_notes);
    // Refreshing fills in the zoom text before adjustSize, so the first size hint fits it.
    m_zoom->refresh();
    m_zoom->adjustSize();
}

void FieldArea::refresh() {
    m_zoom->refresh();
    placeZoom();
}

void FieldArea::placeZoom() {
    const QSize size = m_zoom->sizeHint();
    // Top right of the notes page, 4 px in from the edges; the geometry is set only when it
    // differs.
    const QRect want(m_notes->width() - size.width() - 4, 4, size.width(), size.height());
    if (m_zoom->geometry() != want)
        m_zoom->setGeometry(want);
    // Raising keeps the control above the note field.
    m_zoom->raise();
}

void FieldArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeZoom();
}

void FieldArea::showLyrics(bool on) {
    // The lyrics view is built on the first show with whatever lyrics the screen offers, or an
    // empty text. Editing is allowed unless the run is a trial.
    if (on && !m_lyrics) {
        const std::optional<QString> text = m_screen.lyricsToShow();
        m_lyrics = new LyricsView(m_screen.engine(), m_screen.fields().songId, text.value_or(QString()),
                                  !m_screen.fields().trial, m_screen.settings());
        m_stack->addWidget(m_lyrics);
        m_stack->setCurrentWidget(m_lyrics);
    } else if (!on && m_lyrics) {
        m_stack->setCurrentWidget(m_notes);
        // Switching back ends the view: the next one starts following again, not editing.
        m_stack->removeWidget(m_lyrics);
        // The view is hidden at once and deleted later by the event loop, not in the middle of
        // this call.
        m_lyrics->hide();
        m_lyrics->deleteLater();
        m_lyrics = nullptr;
    }
}

// --- Seek bar ------------------------------------------------------------------------------------

SeekBar::SeekBar(SongScreen& screen) : m_screen(screen) {
    setFixedHeight(kSeekBarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    auto* pause = new RoundIconButton(practiceIcon(PracticeGlyph::pause), QStringLiteral("Пауза"), 40);
    m_pause = pause;
    row->addWidget(m_pause);
    m_position = textLabel(QStringLiteral("0:00"), 13, QFont::DemiBold, white(0.70));
    m_position->setWordWrap(false);
    row->addWidget(m_position);
    m_slider = new SeekSlider;
    m_slider->setAccessibleName(QStringLiteral("Позиция"));
    row->addWidget(m_slider, 1);
    m_total = textLabel(QStringLiteral("0:00"), 13, QFont::DemiBold, white(0.70));
    m_total->setWordWrap(false);
    row->addWidget(m_total);
    m_a = new LetterButton(QStringLiteral("A"), QStringLiteral("Метка A — начало отрезка"), 40);
    m_b = new LetterButton(QStringLiteral("B"), QStringLiteral("Метка B — конец отрезка"), 40);
    auto* clear =
        new RoundIconButton(practiceIcon(PracticeGlyph::close), QStringLiteral("Сбросить метки"), 40);
    clear->setAccessibleName(clear->toolTip());
    m_clear = clear;
    row->addWidget(m_a);
    row->addWidget(m_b);
    row->addWidget(m_clear);
    // In a lesson the marker buttons are hidden, and refresh leaves them unstyled.
    const bool lesson = m_screen.fields().lessonSlot.has_value();
    if (lesson) {
        m_a->hide();
        m_b->hide();
        m_clear->hide();
        // In a lesson the slider shows the position and does not move the run.
        m_slider->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_slider->setFocusPolicy(Qt::NoFocus);
    }

    connect(m_pause, &QAbstractButton::clicked, this, [this] { m_screen.togglePause(); });
    // A click on the groove has put the handle there before it counts as pressed: the drag
    // starts at the new place.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        // A lesson never scrubs, even if the press somehow reaches the slider.
        if (m_screen.fields().lessonSlot)
            return;
        m_screen.engine().beginScrub();
        // Slider values are milliseconds, so 12345 scrubs to 12.345 s.
        m_screen.engine().scrubTo(m_slider->value() / kSliderSteps);
    });
    // Fires on drags, clicks and keys. The programmatic updates in refresh are blocked with
    // QSignalBlocker, so they never scrub.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_screen.fields().lessonSlot)
            m_screen.engine().scrubTo(value / kSliderSteps);
    });
    // Ending the scrub returns a task that runs detached.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (!m_screen.fields().lessonSlot)
            startDetached(m_screen.engine().endScrub());
    });
    connect(m_a, &QAbstractButton::clicked, this, [this] { m_screen.engine().setA(); });
    connect(m_b, &QAbstractButton::clicked, this, [this] { m_screen.engine().setB(); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_screen.engine().clearMarkers(); });
    // Both markers start in the unset colour.
    styleMarker(m_a, false);
    styleMarker(m_b, false);
}

void SeekBar::styleMarker(LetterButton* button, bool set) {
    button->setFaceColor(set ? QColor::fromRgba(kMarkerSet) : white(0.70));
}

// Any letter other than 'A' reads marker B.
QColor SeekBar::markerColor(char letter) const {
    return (letter == 'A' ? m_a : m_b)->faceColor();
}

QString SeekBar::positionText() const {
    return m_position->text();
}
QString SeekBar::totalText() const {
    return m_total->text();
}

void SeekBar::refresh() {
    const PracticeController& engine = m_screen.engine();
    const PracticePhase phase = engine.phase();
    // The bar exists only in the ready and playing phases.
    const bool shown = phase == PracticePhase::ready || phase == PracticePhase::playing;
    // Hidden rather than left empty: the field takes the room.
    if (isHidden() == shown)
        setVisible(shown);
    if (!shown)
        return;

    const double total = engine.totalSec();
    // The position is clamped to 0 to total; max keeps the upper bound from going below zero.
    const double position = std::clamp(engine.position(), 0.0, std::max(0.0, total));
    const bool playing = phase == PracticePhase::playing;
    m_pause->setVisible(playing);
    // The pause state is -1 when not playing, 0 when playing and 1 when paused; it is cached so
    // the icon is rebuilt only on a change.
    const int pauseState = playing ? (engine.paused() ? 1 : 0) : -1;
    if (pauseState != m_pauseState) {
        m_pauseState = pauseState;
        if (pauseState == 1) {
            m_pause->setIcon(practiceIcon(PracticeGlyph::play));
            m_pause->setToolTip(QStringLiteral("Продолжить"));
        } else {
            m_pause->setIcon(practiceIcon(PracticeGlyph::pause));
            m_pause->setToolTip(QStringLiteral("Пауза"));
        }
        m_pause->setAccessibleName(m_pause->toolTip());
    }
    m_position->setText(fmtTime(position));
    // The range is rebuilt only when the total changes, with signals blocked so clamping the value
    // does not scrub. A total of zero or less gives a range of 0 to 1000.
    if (total != m_shownTotal) {
        m_shownTotal = total;
        const QSignalBlocker quiet(m_slider);
        m_slider->setRange(0, int(roundToInt((total > 0 ? total : 1) * kSliderSteps)));
        m_total->setText(fmtTime(total));
    }
    // While the user holds the handle, the engine's position does not pull it back.
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(roundToInt(position * kSliderSteps)));
    }
    // Marker colours and the clear button are kept in step with the engine only outside lessons;
    // clear shows while either marker is set.
    if (!m_screen.fields().lessonSlot) {
        styleMarker(m_a, engine.markerA().has_value());
        styleMarker(m_b, engine.markerB().has_value());
        m_clear->setVisible(engine.markerA() || engine.markerB());
    }
}

} // namespace kiv::songscreen
