/*
 * Paints the note field of a singing practice timeline. paint takes a NoteFieldState snapshot of
 * the controller and settings, and paintState draws it in a fixed order that later steps cover:
 * the cached background (rows and beat grid), harmony windows, note capsules and labels,
 * intervals, the offset preview, markers, playhead and bracket, the pitch trail, the live cursor,
 * and the key column on top. m_sprites caches laid-out text and the background images from frame
 * to frame, m_trail gathers each frame's trail segments, and m_foldBuffer is reused for octave
 * folding. The painter's state is saved at the start and restored at the end, so the caller's pen,
 * clip and hints come back unchanged.
 */
#include "timelinepainter.h"

#include "core/base/numbers.h"
#include "core/music/notenames.h"
#include "core/scoring/harmonyplan.h"
#include "core/scoring/smartoctavefold.h"
#include "core/settings/appsettings.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/notefieldgeometry.h"
#include "features/song/screen/shiftrow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace kiv {

namespace {

// The drawing's colours.
using MeaningRgb::withAlpha;
// Each QRgb holds its alpha in the top byte, so the values below with a low top byte are
// translucent and blend over what lies beneath them.
constexpr QRgb kBlackRow = 0x14000000;
constexpr QRgb kCLine = 0x22FFFFFF;
constexpr QRgb kEvenBar = 0x09FFFFFF;
constexpr QRgb kBarLine = 0x22FFFFFF;
constexpr QRgb kBeatLine = 0x0DFFFFFF;
constexpr QRgb kHit = MeaningRgb::green;
constexpr QRgb kLabelGold = MeaningRgb::gold;
constexpr QRgb kSilentTarget = withAlpha(MeaningRgb::gold, 0x55);
constexpr QRgb kNotSung = 0x334C6EF5;
constexpr QRgb kTarget = 0xFF3B5BDB;
constexpr QRgb kNote = MeaningRgb::noteBlue;
constexpr QRgb kIntervalBox = 0xCC2A3550;
constexpr QRgb kMarkerA = MeaningRgb::green;
constexpr QRgb kMarkerB = MeaningRgb::coral;
constexpr QRgb kPlayhead = 0x66FFFFFF;
constexpr QRgb kBracket = MeaningRgb::amber;
constexpr QRgb kBracketBox = 0xD9141922;
constexpr QRgb kTrailLine = withAlpha(MeaningRgb::amber, 0xCC);
constexpr QRgb kTrailDot = withAlpha(MeaningRgb::amber, 0x55);
constexpr QRgb kOffPitch = MeaningRgb::coral;
constexpr QRgb kKeyColumn = 0x66121722;
constexpr QRgb kTargetBand = 0x2632C27A;
constexpr QRgb kColourEdge = withAlpha(MeaningRgb::gold, 0x66);
constexpr QRgb kSingleTargetEdge = MeaningRgb::gold;
constexpr QRgb kAvoidBand = 0x22FF5252;
constexpr QRgb kWindowLine = 0x55FFFFFF;
constexpr QRgb kChordLabel = 0xCCFFFFFF;

// The key column's white-key names show from 13 px rows.
constexpr double kWhiteNamesMinRow = 13;
// The key column's shaded width in logical px. Its image is made 32 px wider than this so that
// names drawn from x = 4 are not cut off.
constexpr double kKeyColumnWidth = 30;
// The glow of a note sung right now: 3 px around the capsule, blurred with sigma 6.
constexpr double kGlowGrow = 3;
constexpr double kGlowSigma = 6;
// The glow's colour is the hit green with its alpha replaced by this value (see faded).
constexpr double kGlowAlpha = 0.45;

// Replaces the alpha rather than scaling it: faded(kHit, 0.8) has alpha 0.8 whatever alpha kHit
// itself carries.
QColor faded(QRgb rgb, double alpha) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// One row per whole MIDI number from int(g.lo) to int(g.hi). A black key gets a band g.r tall
// centred on its row, and a C gets a 1 px line along the lower edge of its row (y + r/2).
void paintRows(QPainter& painter, const NoteFieldGeometry& g, double width) {
    for (int m = int(g.lo); m <= int(g.hi); ++m) {
        const double y = g.y(m);
        if (isBlackKey(m))
            painter.fillRect(QRectF(0, y - g.r / 2, width, g.r), QColor::fromRgba(kBlackRow));
        if (pitchClassOf(m) == 0)
            painter.fillRect(QRectF(0, y + g.r / 2, width, 1), QColor::fromRgba(kCLine));
    }
}

// Bars from x = 0, the first of them even (shaded).
void paintGrid(QPainter& painter, double beatPx, double width, double height) {
    // Bars start at multiples of barPx. The loop also runs for a bar that starts exactly at the
    // right edge, so the last partial bar still gets its lines.
    const double barPx = TimelinePainter::beatsPerBar * beatPx;
    for (int k = 0; k * barPx <= width; ++k) {
        const double start = k * barPx;
        // The width comes from the rounded edges, so a shaded bar meets its neighbours on whole
        // pixels with no gap or overlap: a start of 160.4 and an end of 320.8 give x 160 and width
        // 161.
        if (k % 2 == 0)
            painter.fillRect(
                QRectF(std::round(start), 0, std::round(start + barPx) - std::round(start), height),
                QColor::fromRgba(kEvenBar));
        // A 1 px bar line at the bar's start, then 1 px lines at each inner beat. Beat 0 is
        // skipped because the bar line covers it.
        painter.fillRect(QRectF(std::round(start), 0, 1, height), QColor::fromRgba(kBarLine));
        for (int b = 1; b < TimelinePainter::beatsPerBar; ++b)
            painter.fillRect(QRectF(std::round(start + b * beatPx), 0, 1, height),
                             QColor::fromRgba(kBeatLine));
    }
}

// Every C is named, brighter than the others. Black keys are never named, and other white keys
// only when rows are at least 13 px tall. The font is 0.55 of the row height, capped at 11: a 16
// px row gives 8.8, a 24 px row gives 11. Each label is drawn at x = 4 and centred on its row.
void paintKeyColumn(QPainter& painter, NoteFieldSprites& sprites, const NoteFieldGeometry& g,
                    const QString& family) {
    painter.fillRect(QRectF(0, 0, kKeyColumnWidth, g.H), QColor::fromRgba(kKeyColumn));
    const double size = std::min(0.55 * g.r, 11.0);
    for (int m = int(g.lo); m <= int(g.hi); ++m) {
        const bool isC = pitchClassOf(m) == 0;
        if (!isC && (isBlackKey(m) || g.r < kWhiteNamesMinRow))
            continue;
        const QString name = midiName(m);
        const LaidOutText& text =
            sprites.text(family, QStringLiteral("pk|") + name + QLatin1Char('|') + oneDecimal(size), name,
                         white(isC ? 0.70 : 0.38), 600, size);
        sprites.drawText(painter, text, QPointF(4, g.y(m) - text.size.height() / 2));
    }
}

// The rows behind the notes, with the beat grid, and the key column in front of them. The rows
// move only with the size, the zoom, the pan and the song's range; the grid repeats every two
// bars (the even ones are shaded). So the background is kept as one image two bars wider than
// the field, rows and grid together, and a frame copies the field's width of it from the place
// the run has reached: one copy instead of a blend per bar and per line.
const StillLayers& stillLayersOf(NoteFieldSprites& sprites, const NoteFieldGeometry& g, double beatPx,
                                 const QString& family, QRgb background, double ratio) {
    // Holds every input that changes the background's picture. A kept image is reused only when
    // stillLayers finds one for this look; otherwise both images are painted again below.
    const StillLayers::Look look{.w = int(std::ceil(g.W)),
                                 .h = int(std::ceil(g.H)),
                                 .lo = g.lo,
                                 .hi = g.hi,
                                 .r = g.r,
                                 .p = g.p,
                                 .beatPx = beatPx,
                                 .family = family,
                                 .background = background,
                                 .ratio = ratio};
    if (const StillLayers* kept = sprites.stillLayers(look))
        return *kept;
    StillLayers layers;
    layers.look = look;
    // The grid repeats every two bars, because only even bars are shaded.
    const double periodPx = 2 * TimelinePainter::beatsPerBar * beatPx;
    // One period wider than the field plus 1 px, so a field-wide copy can begin anywhere within
    // the first period: an 800 px field with a 320 px period gives 1121 px.
    const int width = look.w + int(std::ceil(periodPx)) + 1;
    // Sized in device pixels. With the ratio set on the image, the painting below stays in logical
    // coordinates: 1121 logical px at ratio 2 is 2242 device px.
    layers.rows = QImage(int(std::ceil(width * ratio)), int(std::ceil(look.h * ratio)),
                         QImage::Format_ARGB32_Premultiplied);
    layers.rows.setDevicePixelRatio(ratio);
    // The background colour is baked into the image, which lets paintState copy it with Source
    // composition when that colour is opaque.
    layers.rows.fill(QColor::fromRgba(background));
    {
        QPainter p(&layers.rows);
        paintRows(p, g, width);
        // With no beat length (beatPx 0) the image holds rows only.
        if (beatPx > 0)
            paintGrid(p, beatPx, width, look.h);
    }
    // Made only when the geometry asks for a key column. Otherwise the image stays null, and step
    // 14 checks for that.
    if (g.keyColumn) {
        // Wide enough for the longest name ("C#-1" does not occur: only white keys are named).
        layers.keyColumn = QImage(int(std::ceil((kKeyColumnWidth + 32) * ratio)),
                                  int(std::ceil(look.h * ratio)), QImage::Format_ARGB32_Premultiplied);
        layers.keyColumn.setDevicePixelRatio(ratio);
        layers.keyColumn.fill(Qt::transparent);
        QPainter p(&layers.keyColumn);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintKeyColumn(p, sprites, g, family);
    }
    // The reference handed back comes from keep, not from the local layers, which have been moved
    // from.
    return sprites.keep(std::move(layers));
}

// Indexed by the interval's size in semitones, 0 to 24. intervalName handles sizes above 24
// itself.
const std::array<const char*, 25> kIntervalNames{
    "ч.1", "м.2", "б.2",  "м.3",  "б.3",  "ч.4",   "ув.4", "ч.5",  "м.6",  "б.6",  "м.7",  "б.7", "ч.8",
    "м.9", "б.9", "м.10", "б.10", "ч.11", "ув.11", "ч.12", "м.13", "б.13", "м.14", "б.14", "ч.15"};

// The chord windows of a harmony exercise over the rows: the pitches to sing in each (a band per
// row), the chord tones to avoid when the goal lies outside the chord, the window's start line,
// its chord and its goal.
void paintHarmonyWindows(QPainter& painter, NoteFieldSprites& sprites, const NoteFieldGeometry& g,
                         const HarmonyPlan& plan, const HarmonyTask& task, const QString& family) {
    // When the goal is not inside, chord tones that are not targets are marked as tones to avoid.
    const bool inside = task.goal == HarmonyGoal::inside;
    for (const ChordWindow& window : plan.windows()) {
        // Windows lying wholly outside the visible time span are skipped.
        if (window.end < g.windowStart || window.start > g.windowEnd)
            continue;
        const CycleGoal goal = task.goalForWindow(window.index);
        const PitchClassSet targets = harmonyTargets(window, task, goal, plan);
        // A lone target with an inside goal gets a 2 px gold edge and a degree label.
        const bool single = inside && targets.size() == 1;
        const double xs = g.noteX(window.start);
        const double xe = g.noteX(window.end);
        for (int m = int(g.lo); m <= int(g.hi); ++m) {
            const int c = pitchClassOf(m);
            const double y = g.y(m);
            // The same height as a note capsule (2 * g.h around the row), so the bands line up
            // with the notes sung in them.
            const QRectF band(xs, y - g.h, xe - xs, 2 * g.h);
            if (targets.contains(c)) {
                painter.fillRect(band, QColor::fromRgba(kTargetBand));
                if (window.colourPcs.contains(c)) {
                    painter.setPen(QPen(QColor::fromRgba(kColourEdge), 1));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRect(band);
                }
                if (single) {
                    painter.setPen(QPen(QColor::fromRgba(kSingleTargetEdge), 2));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRect(band);
                    // The label sits at xs + 4, so it is only laid out when the window's start is
                    // no more than 60 px left of the field.
                    if (xs > -60) {
                        // The degree is named from the row's distance in semitones above the
                        // window's bass.
                        const QString degree = degreeName(m - window.bass);
                        const LaidOutText& text = sprites.text(family, QStringLiteral("tg|") + degree, degree,
                                                               QColor::fromRgba(kSingleTargetEdge), 700, 12);
                        sprites.drawText(painter, text, QPointF(xs + 4, band.top() - 14));
                    }
                }
                // Clears the pen set for the outlines, so later shapes in this loop and after it
                // are not outlined.
                painter.setPen(Qt::NoPen);
            } else if (!inside && window.pcs.contains(c)) {
                painter.fillRect(band, QColor::fromRgba(kAvoidBand));
            }
        }
        // A 1 px line marks the window's start. The chord label goes at y 4 and the goal text
        // below it at y 20, both 4 px right of the line.
        painter.fillRect(QRectF(xs, 0, 1, g.H), QColor::fromRgba(kWindowLine));
        const LaidOutText& chord = sprites.text(family, QStringLiteral("ch|") + window.label, window.label,
                                                QColor::fromRgba(kChordLabel), 700, 12);
        sprites.drawText(painter, chord, QPointF(xs + 4, 4));
        const QString goalText = cycleGoalBanner(goal);
        const LaidOutText& goalLabel =
            sprites.text(family, QStringLiteral("cg|") + goalText, goalText, white(0.60), 400, 10);
        sprites.drawText(painter, goalLabel, QPointF(xs + 4, 20));
    }
}

} // namespace

// --- State -----------------------------------------------------------------------------------------

NoteFieldState NoteFieldState::of(const PracticeController& engine, const AppSettings& settings) {
    // Copies everything the drawing needs into one value, so paintState reads neither the
    // controller nor the settings. harmony is left null when the controller has no harmony task.
    NoteFieldState st;
    st.notes = engine.notes();
    st.position = engine.position();
    st.noteOffsetSec = engine.noteOffsetSec();
    st.defaultNoteOffsetSec = engine.defaultNoteOffsetSec();
    st.defaultChartOffsetSec = engine.defaultChartOffsetSec();
    st.speed = engine.speed();
    st.loMidi = engine.loMidi();
    st.hiMidi = engine.hiMidi();
    st.midiSpan = engine.midiSpan();
    st.vPan = engine.vPan();
    st.targetNote = engine.targetNote();
    st.hitLatch = engine.hitLatch();
    st.hitNote = engine.hitNote();
    st.verdicts = engine.passedNotes().verdicts();
    st.livePitch = engine.livePitch();
    st.displayPitch = engine.displayPitch();
    st.smoothPitch = engine.smoothPitch();
    st.onPitch = engine.onPitch();
    st.liveSampleT = engine.liveSampleT();
    st.recentSamples = engine.recentSamples();
    st.smartOctave = engine.smartOctave();
    st.markerA = engine.markerA();
    st.markerB = engine.markerB();
    st.offsetPreview = engine.offsetPreview();
    st.harmonyPlan = engine.harmonyPlan();
    st.harmony = engine.harmony() ? &*engine.harmony() : nullptr;
    st.degreeLabel = engine.degreeLabel();
    st.zoom = settings.noteFieldZoom();
    st.showNoteNames = settings.showNoteNames();
    st.noteNameFontSize = settings.noteNameFontSize();
    st.showIntervals = settings.showIntervals();
    st.intervalFontSize = settings.intervalFontSize();
    st.trailAsLine = settings.trailAsLine();
    return st;
}

// --- The painter -------------------------------------------------------------------------------------

TimelinePainter::TimelinePainter(const PracticeController* controller, const AppSettings* settings,
                                 std::optional<double> beatSec)
    : m_controller(controller), m_settings(settings), m_beatSec(beatSec) {}

// Forwards to the geometry, which owns the pan limit.
double TimelinePainter::maxPanPx(double height, double zoom) {
    return NoteFieldGeometry::maxPanPx(height, zoom);
}

// d is the signed distance in semitones from the previous note. For 0 it returns an empty string,
// so step 5 draws no box for a repeated pitch. For d = -7 it returns the table's seventh name with
// a down arrow; sizes above 24 get one fixed text.
QString TimelinePainter::intervalName(int d) {
    if (d == 0)
        return {};
    const int size = std::abs(d);
    const QString name =
        size > 24 ? QStringLiteral(">2 окт.") : QString::fromUtf8(kIntervalNames[std::size_t(size)]);
    return name + (d > 0 ? QStringLiteral("↑") : QStringLiteral("↓"));
}

// With no controller nothing is drawn. Without settings of its own, it reads the application-wide
// instance.
void TimelinePainter::paint(QPainter& painter, const QSizeF& size) {
    if (!m_controller)
        return;
    paintState(painter, size,
               NoteFieldState::of(*m_controller, m_settings ? *m_settings : AppSettings::instance()));
}

void TimelinePainter::paintState(QPainter& painter, const QSizeF& size, const NoteFieldState& st) {
    // An empty size or a span that is not positive (NaN included) draws nothing, before any
    // painter state is saved.
    if (size.isEmpty() || !(st.midiSpan > 0))
        return;
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), size));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString family = painter.font().family();
    const NoteFieldGeometry g(size, st);
    // Zero when there is no beat length or it is not positive. Then the background has no grid,
    // and from stays 0 below.
    const double beatPx = m_beatSec && *m_beatSec > 0 ? *m_beatSec * pxPerSec : 0;
    const double ratio = deviceRatio(painter);
    const StillLayers& still = stillLayersOf(m_sprites, g, beatPx, family, m_background, ratio);

    // 1. Rows and 2. the beat grid: the window of the background from where the chart stands.
    // Its image starts on an even bar, two bars at most before the field's left edge.
    int from = 0; // device pixels
    // The copy covers the field's width in device pixels.
    const int shownWidth = int(std::ceil(still.look.w * ratio));
    if (beatPx > 0) {
        const double period = 2 * beatsPerBar * *m_beatSec;
        // The even bar at or before the window's left time. With a 4 s period and windowStart 9.5,
        // periodStart is 8.
        const double periodStart = std::floor(g.windowStart / period) * period;
        // How far left of the field that even bar lies, in device pixels: noteX(8) = -150 at ratio
        // 2 gives from = 300. The clamp keeps the copied span inside the image.
        from =
            std::clamp(int(std::lround(-g.noteX(periodStart) * ratio)), 0, still.rows.width() - shownWidth);
    }
    const QRectF target(0, 0, shownWidth / ratio, still.rows.height() / ratio);
    const QRectF source(from, 0, shownWidth, still.rows.height());
    // On an opaque background, Source composition copies the pixels without blending. The mode is
    // then set back, because every later step relies on SourceOver.
    if (qAlpha(m_background) == 255) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target, still.rows, source);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawImage(target, still.rows, source);
    }

    // 3. The chord windows of a harmony exercise.
    if (st.harmonyPlan && st.harmony)
        paintHarmonyWindows(painter, m_sprites, g, *st.harmonyPlan, *st.harmony, family);

    // 4. Notes.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QString lastSyllable;
    double lastSyllableEnd = -std::numeric_limits<double>::infinity();
    bool haveLastSyllable = false;
    // The index is kept because verdicts run parallel to notes.
    for (std::size_t i = 0; i < st.notes.size(); ++i) {
        const NoteEvent& note = st.notes[i];
        if (note.end < g.windowStart || note.start > g.windowEnd)
            continue;
        // The target and the hit note are recognised by address, not by value.
        const bool target = !note.notSung && &note == st.targetNote;
        const bool hitNow = !note.notSung && st.hitLatch && &note == st.hitNote;
        // Notes beyond the end of the verdicts count as having none.
        const NoteVerdict verdict = i < st.verdicts.size() ? st.verdicts[i] : NoteVerdict::none;
        // A note shows as passed only once the chart time has reached its end and its verdict is a
        // provisional or final pass.
        const bool passed = !note.notSung && !target && g.tc >= note.end &&
                            (verdict == NoteVerdict::provisionalPass || verdict == NoteVerdict::finalPass);
        const double xs = g.noteX(note.start);
        const double xe = g.noteX(note.end);
        const double y = g.y(note.midi);
        const QRectF capsule(xs, y - g.h, xe - xs, 2 * g.h);
        // A silent note is always outlined in gold. Hit or passed, it gets a green fill inset by 2
        // px; as the target, a translucent gold fill.
        if (note.silent) {
            if (hitNow || passed) {
                painter.setBrush(hitNow ? QColor::fromRgba(kHit) : faded(kHit, 0.8));
                const QRectF inner = capsule.adjusted(2, 2, -2, -2);
                // Rows with g.h under 2 give square corners. A capsule narrower than 4 px leaves
                // no inner rect, so no fill is drawn.
                const double radius = std::max(0.0, g.h - 2);
                if (inner.width() > 0 && inner.height() > 0)
                    painter.drawRoundedRect(inner, radius, radius);
            } else if (target) {
                painter.setBrush(QColor::fromRgba(kSilentTarget));
                painter.drawRoundedRect(capsule, g.h, g.h);
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(kLabelGold), 2));
            painter.drawRoundedRect(capsule, g.h, g.h);
            painter.setPen(Qt::NoPen);
        } else if (hitNow) {
            // The glow is drawn first, 3 px larger on each side with a matching radius, and the
            // solid capsule covers its middle.
            const QRectF grown = capsule.adjusted(-kGlowGrow, -kGlowGrow, kGlowGrow, kGlowGrow);
            m_sprites.drawGlow(painter, grown, std::max(0.0, g.h + kGlowGrow), faded(kHit, kGlowAlpha),
                               kGlowSigma);
            m_sprites.fillCapsule(painter, capsule, g.h, QColor::fromRgba(kHit));
        } else {
            // Fill priority: not sung, then passed, then target, then the plain note colour.
            QColor fill = QColor::fromRgba(kNote);
            if (note.notSung)
                fill = QColor::fromRgba(kNotSung);
            else if (passed)
                fill = faded(kHit, 0.8);
            else if (target)
                fill = QColor::fromRgba(kTarget);
            m_sprites.fillCapsule(painter, capsule, g.h, fill);
        }

        // Notes that are not sung get no label.
        if (note.notSung)
            continue;
        const bool isSyllable = note.syllable.has_value();
        // Syllables are always labelled; MIDI names only when the setting shows note names.
        if (!isSyllable && !st.showNoteNames)
            continue;
        const QString label = isSyllable ? *note.syllable : midiName(note.midi);
        // Syllables are drawn 4 px larger and heavier than note names.
        const double fontSize = st.noteNameFontSize + (isSyllable ? 4 : 0);
        const QColor color = note.silent ? QColor::fromRgba(kLabelGold) : target ? white(1) : white(0.70);
        // The key holds everything that sets the label's look: text, target and silent (which
        // choose the colour), and size.
        const QString key = QStringLiteral("lb|") + label + QLatin1Char('|') + QString::number(int(target)) +
                            QLatin1Char('|') + QString::number(int(note.silent)) + QLatin1Char('|') +
                            oneDecimal(fontSize);
        const LaidOutText& text = m_sprites.text(family, key, label, color, isSyllable ? 800 : 600, fontSize);
        const double tw = text.size.width();
        double lx;
        // A note that starts at or after g.e is labelled at its start, pulled left so the label
        // ends 2 px inside W, but never left of g.e.
        if (xs >= g.e) {
            lx = std::max(std::min(xs, g.W - tw - 2), g.e);
        } else {
            // A note that has already begun left of g.e keeps its label pinned at g.e only while
            // the rest of the note is at least the label's width: with tw 30, e 40 and xe 65, 35 <
            // 40, so it is skipped.
            if (xe - tw < g.e)
                continue;
            lx = g.e;
        }
        // A syllable equal to the last drawn one and starting less than 4 px after its end is not
        // repeated. lastSyllable changes only when a syllable is actually drawn.
        if (isSyllable && haveLastSyllable && label == lastSyllable && lx < lastSyllableEnd + 4)
            continue;
        m_sprites.drawText(painter, text, QPointF(lx, y - g.h - 2 - text.size.height()));
        painter.setPen(Qt::NoPen);
        if (isSyllable) {
            lastSyllable = label;
            lastSyllableEnd = lx + tw;
            haveLastSyllable = true;
        }
    }

    // 5. Intervals; a harmony exercise names degrees instead.
    if (st.showIntervals && !st.harmonyPlan) {
        // The box's padding scales with the font: size 12 gives q = 2.64.
        const double size = st.intervalFontSize;
        const double q = 0.22 * size;
        const NoteEvent* previous = nullptr;
        for (const NoteEvent& note : st.notes) {
            // A note that is not sung breaks the chain, so the next sung note gets no interval.
            if (note.notSung) {
                previous = nullptr;
                continue;
            }
            // Drawn only when the note's start is visible and falls at or after the middle of the
            // previous note: after a note from 1.0 to 2.0, a note starting at 1.4 gets no box.
            if (previous && note.start >= g.windowStart && note.start <= g.windowEnd &&
                note.start >= (previous->start + previous->end) / 2) {
                const QString name = intervalName(note.midi - previous->midi);
                if (!name.isEmpty()) {
                    const LaidOutText& text = m_sprites.text(
                        family, QStringLiteral("iv|") + name + QLatin1Char('|') + oneDecimal(size), name,
                        white(1), 700, size);
                    const double tw = text.size.width();
                    const double th = text.size.height();
                    // The box ends 4 px before the note's start, is kept 4 px inside the right
                    // edge, and never reaches left of g.e + q.
                    const double left =
                        std::max(std::min(g.noteX(note.start) - tw - 4, g.W - tw - 4), g.e + q);
                    // Centred between the previous note's row and this one's.
                    const double top = (g.y(previous->midi) + g.y(note.midi)) / 2 - th / 2;
                    m_sprites.drawBoxedText(painter, text, QPointF(left, top), q, kIntervalBox);
                }
            }
            previous = &note;
        }
    }

    // 6. Where the notes stood with the song's own offset, while the offset is being nudged.
    const double shiftPx = (st.noteOffsetSec / g.s - st.defaultChartOffsetSec) * pxPerSec;
    if (st.offsetPreview && std::abs(shiftPx) >= 0.5) {
        // The chart time at the playhead under the default offset. from and to are the times at
        // the field's left and right edges, and notes inside them are placed at (t - tcd) *
        // pxPerSec + x0.
        const double tcd = st.position - st.defaultChartOffsetSec;
        const double from = tcd - g.x0 / pxPerSec;
        const double to = tcd + (g.W - g.x0) / pxPerSec;
        const QPen pen(white(0.70), 1.5);
        for (const NoteEvent& note : st.notes) {
            if (note.end < from || note.start > to)
                continue;
            const double xs = (note.start - tcd) * pxPerSec + g.x0;
            const double xe = (note.end - tcd) * pxPerSec + g.x0;
            const double y = g.y(note.midi);
            // g.W lets the pill stop its dashes at the field's right edge.
            paintDashedPill(painter, QRectF(xs, y - g.h, xe - xs, 2 * g.h), pen, g.W);
        }
    }

    // 7. Markers; 8. the playhead; 9. the offset bracket.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Markers are placed by their own time against the playback position, not through the note
    // geometry.
    marker(painter, size, st.markerA, QStringLiteral("A"), QColor::fromRgba(kMarkerA), st.position);
    marker(painter, size, st.markerB, QStringLiteral("B"), QColor::fromRgba(kMarkerB), st.position);
    // A 2 px playhead strip centred on x0.
    m_sprites.drawStrip(painter, g.x0 - 1, 2, g.H, kPlayhead, 2);
    if (st.offsetPreview)
        offsetBracket(painter, size, g.x0, shiftPx, g.e, st);

    // 10. The live pitch.
    std::optional<double> v;
    // The cursor shows only while there is a live pitch. It prefers the smoothed pitch, then the
    // display pitch, then the raw one.
    if (st.livePitch)
        v = st.smoothPitch ? st.smoothPitch : st.displayPitch ? st.displayPitch : st.livePitch;

    // 11. Octave folding of the trail.
    const std::span<const PitchSample> samples = st.recentSamples;
    if (st.smartOctave) {
        // Grows with 32 spare entries so slow growth does not reallocate every frame, and never
        // shrinks. assign zeroes the whole buffer.
        if (m_foldBuffer.size() < samples.size())
            m_foldBuffer.assign(samples.size() + 32, 0);
        st.smartOctave->foldTrail(samples, m_foldBuffer, st.noteOffsetSec / g.s);
    }
    const auto sampleMidi = [&](std::size_t i) {
        // Each octave the folding recorded for a sample moves it down 12 semitones.
        return st.smartOctave ? samples[i].midi - 12.0 * m_foldBuffer[i] : samples[i].midi;
    };

    // 12. The trail.
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (st.trailAsLine) {
        // The trail's area is the part of the field left of the playhead. begin starts a new
        // frame, so only this frame's segments are drawn.
        m_trail.begin(QRectF(0, 0, g.x0, g.H));
        bool any = false;
        double lastT = 0;
        QPointF last;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = g.runX(samples[i].time);
            // Samples placed outside the area's x span are dropped.
            if (x < 0 || x > g.x0)
                continue;
            const QPointF point(x, g.y(sampleMidi(i)));
            // A sample after a break only moves the line's pen: a sample alone between two
            // breaks leaves no mark, as a path's lone move draws nothing.
            if (any && !voiceLineBreaks(lastT, samples[i].time))
                m_trail.segment(last, point);
            any = true;
            lastT = samples[i].time;
            last = point;
        }
        // The line goes on to the live cursor at x0 unless the live sample lies across a break
        // from the last one drawn.
        if (any && v && !voiceLineBreaks(lastT, st.liveSampleT))
            m_trail.segment(last, QPointF(g.x0, g.y(*v)));
        if (any)
            m_trail.drawOnto(painter, QColor::fromRgba(kTrailLine), ratio);
    } else {
        // Dot mode: one 2.4 px radius dot per sample inside the area, without folding breaks into
        // gaps.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kTrailDot));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = g.runX(samples[i].time);
            if (x < 0 || x > g.x0)
                continue;
            painter.drawEllipse(QPointF(x, g.y(sampleMidi(i))), 2.4, 2.4);
        }
    }

    // 13. The live cursor.
    if (v) {
        const QPointF at(g.x0, g.y(*v));
        // The cursor, and the degree label with it, are green on pitch and coral off it, so
        // onPitch is part of the label's cache key.
        const QRgb color = st.onPitch ? kHit : kOffPitch;
        m_sprites.drawCursor(painter, at, color);
        if (st.degreeLabel) {
            const QString key =
                QStringLiteral("dg|") + *st.degreeLabel + QLatin1Char('|') + QString::number(int(st.onPitch));
            const LaidOutText& text =
                m_sprites.text(family, key, *st.degreeLabel, QColor::fromRgba(color), 700, 14);
            // The degree label sits 16 px right of the cursor, centred on its height.
            m_sprites.drawText(painter, text, QPointF(at.x() + 16, at.y() - text.size.height() / 2));
        }
    }

    // 14. The key column.
    if (g.keyColumn && !still.keyColumn.isNull())
        painter.drawImage(QPointF(0, 0), still.keyColumn);
    painter.restore();
}

// Skips markers with no time or lying more than 30 px beyond either edge, so a tag half off the
// field still shows. The tag is a rounded box tw + 10 wide centred on the line at y 2, with its
// letter at y 5.
void TimelinePainter::marker(QPainter& painter, const QSizeF& size, const std::optional<double>& time,
                             const QString& letter, const QColor& color, double position) {
    if (!time)
        return;
    const double x = playheadFrac * size.width() + (*time - position) * pxPerSec;
    if (x < -30 || x > size.width() + 30)
        return;
    m_sprites.drawStrip(painter, x - 1, 2, size.height(), color.rgba(), 2);
    const LaidOutText& text =
        m_sprites.text(painter.font().family(), QStringLiteral("mk|") + letter, letter, white(1), 700, 12);
    const double tw = text.size.width();
    const double th = text.size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(x - (tw + 10) / 2, 2, tw + 10, th + 6), 4, 4);
    painter.restore();
    m_sprites.drawText(painter, text, QPointF(x - tw / 2, 5));
}

void TimelinePainter::offsetBracket(QPainter& painter, const QSizeF& size, double x0, double shiftPx,
                                    double e, const NoteFieldState& st) {
    const double W = size.width();
    const double yb = size.height() - 10;
    // The outer max keeps the clamp valid when the field is too narrow for W - 4 to exceed e + 2.
    // x0 = 300 with shiftPx = -50 gives x1 = 250.
    const double x1 = std::clamp(x0 + shiftPx, e + 2, std::max(e + 2, W - 4));
    const QColor amber = QColor::fromRgba(kBracket);
    // Under half a pixel apart, only the label is drawn: no bar and no end ticks.
    if (std::abs(x1 - x0) >= 0.5) {
        painter.fillRect(QRectF(std::min(x0, x1), yb - 1, std::abs(x1 - x0), 2), amber);
        painter.fillRect(QRectF(x0 - 1, yb - 5, 2, 10), amber);
        painter.fillRect(QRectF(x1 - 1, yb - 5, 2, 10), amber);
    }
    // The change from the song's own note offset, in whole milliseconds, which sets the label's
    // words and the arrow's side.
    const int ms = int(roundToInt((st.noteOffsetSec - st.defaultNoteOffsetSec) * 1000));
    const LaidOutText& text =
        m_sprites.changingText(painter.font().family(), shiftWords(ms), QColor::fromRgba(kBracket), 700, 12);
    const double tw = text.size.width();
    const double th = text.size.height();
    // 11 px are reserved for the arrow only when there is a change; b is the label's full width.
    const double a = ms != 0 ? 11 : 0;
    const double b = tw + a;
    // The label is centred over the bracket and kept between e + 2 and 4 px inside the right edge.
    const double lx = std::clamp((x0 + x1) / 2 - b / 2, e + 2, std::max(e + 2, W - 4 - b));
    const double ty = yb - 9 - th;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kBracketBox));
    painter.drawRoundedRect(QRectF(lx - 4, ty - 2, b + 8, th + 4), 4, 4);
    painter.restore();
    const double arrowTop = ty + th / 2 - 4.5;
    // A negative change puts a left arrow before the text, a positive one a right arrow after it,
    // and zero shows text alone.
    if (ms < 0) {
        paintShiftArrow(painter, QRectF(lx, arrowTop, 7, 9), true, amber);
        m_sprites.drawText(painter, text, QPointF(lx + 11, ty));
    } else {
        m_sprites.drawText(painter, text, QPointF(lx, ty));
        if (ms > 0)
            paintShiftArrow(painter, QRectF(lx + tw + 4, arrowTop, 7, 9), false, amber);
    }
}

// Draws a pill-shaped outline in dashes: 5 px dashes every 9 px along the top and bottom edges,
// with two arc pieces on each cap. A rect with no positive size (NaN included) draws nothing.
void paintDashedPill(QPainter& painter, const QRectF& rect, const QPen& pen, double width) {
    const double d = std::min(rect.height(), rect.width());
    if (!(d > 0))
        return;
    // The centres of the two caps. The straight edges run only between them.
    const double left = rect.left() + d / 2;
    const double right = rect.right() - d / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    constexpr double kDash = 5;
    constexpr double kStep = 9;
    double start = left;
    // Moves a start left of the field to within one step of 0 while keeping the dash phase: left =
    // -40 gives -40 + 4 * 9 = -4.
    if (start < 0)
        start = left + std::floor(-left / kStep) * kStep;
    const double stop = std::min(width, right);
    QPainterPath edges;
    for (; start < stop; start += kStep) {
        // The last dash is cut at the cap's centre.
        const double end = std::min(start + kDash, right);
        edges.moveTo(start, rect.top());
        edges.lineTo(end, rect.top());
        edges.moveTo(start, rect.bottom());
        edges.lineTo(end, rect.bottom());
    }
    // The caps' arcs: angles are clockwise from the positive x axis on a canvas whose y points
    // down, so in Qt's counter-clockwise degrees they are negated.
    const auto arc = [&](double cx, double baseAngle) {
        const QRectF square(cx - d / 2, rect.center().y() - d / 2, d, d);
        for (const double from :
             {baseAngle + std::numbers::pi / 20, baseAngle + 13 * std::numbers::pi / 20}) {
            const double startDeg = -from * 180 / std::numbers::pi;
            const double sweepDeg = -0.3 * 180;
            edges.arcMoveTo(square, startDeg);
            edges.arcTo(square, startDeg, sweepDeg);
        }
    };
    arc(left, std::numbers::pi / 2);
    arc(right, -std::numbers::pi / 2);
    painter.drawPath(edges);
    painter.restore();
}

} // namespace kiv
