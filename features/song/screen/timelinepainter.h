#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/passednotes.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

class QPainter;
class QPen;

namespace kiv {

class AppSettings;
class HarmonyPlan;
class PracticeController;
class SmartOctaveFold;
struct HarmonyTask;

// What one frame of the note field shows: the engine's state and the drawing settings, read at
// paint time. It points into the engine, so it lives no longer than the paint that reads it.
struct NoteFieldState {
    std::span<const NoteEvent> notes; // run seconds
    double position = 0;              // run seconds
    double noteOffsetSec = 0;
    double defaultNoteOffsetSec = 0;
    double defaultChartOffsetSec = 0; // the song's own offset in run seconds
    double speed = 1;
    int loMidi = 60; // transposed
    int hiMidi = 72;
    double midiSpan = 14;
    double vPan = 0;                       // px
    const NoteEvent* targetNote = nullptr; // into `notes`
    bool hitLatch = false;
    const NoteEvent* hitNote = nullptr;    // into `notes`
    std::span<const NoteVerdict> verdicts; // one per note of `notes`
    std::optional<double> livePitch;       // raw
    std::optional<double> displayPitch;    // octave-folded
    std::optional<double> smoothPitch;
    bool onPitch = false;
    double liveSampleT = 0; // run seconds
    std::span<const PitchSample> recentSamples;
    const SmartOctaveFold* smartOctave = nullptr;
    std::optional<double> markerA; // run seconds
    std::optional<double> markerB;
    bool offsetPreview = false;
    // A harmony exercise: its chord windows (in chart seconds), its task and the degree sung.
    const HarmonyPlan* harmonyPlan = nullptr;
    const HarmonyTask* harmony = nullptr;
    std::optional<QString> degreeLabel;

    // From AppSettings.
    double zoom = 1; // 1..4
    bool showNoteNames = true;
    double noteNameFontSize = 13;
    bool showIntervals = true;
    double intervalFontSize = 16;
    bool trailAsLine = true;

    static NoteFieldState of(const PracticeController& engine, const AppSettings& settings);
};

// The sung trail as a line: segments collected for one frame, then drawn as one layer. The
// toolkit's stroker spends most of a frame on a line that crosses many rows (it hands the long
// fills to other threads); this draws the same round-capped, round-joined 3 px line at the cost
// of the pixels it covers. UI thread only.
class TrailRaster {
public:
    TrailRaster();
    // Starts a frame; nothing is drawn outside `area` (and the line's half width around it).
    void begin(const QRectF& area);
    // A segment of the line; `from` == `to` is a dot, as the start of a line is.
    void segment(const QPointF& from, const QPointF& to);
    // Draws the line in `color` (its alpha included) at `ratio` device pixels a pixel, and forgets
    // the segments.
    void drawOnto(QPainter& painter, const QColor& color, double ratio = 1);

private:
    struct Segment {
        QPointF from, to;
    };
    QRectF m_area;
    std::vector<Segment> m_segments;
    QImage m_layer;             // transparent between frames
    std::vector<int> m_rowFrom; // the stretch of each row drawn this frame
    std::vector<int> m_rowTo;
    std::array<unsigned int, 256> m_shades{}; // the colour premultiplied by each alpha
    unsigned int m_shadesOf = 0;
};

// Paints the practice screen's note field: a piano-roll strip that scrolls from right to left
// under a fixed playhead at 0.28 of the width, 140 px a second, with the run's notes, their
// labels and intervals, the beat grid, the chord windows of a harmony exercise, the loop markers,
// the offset preview, the sung trail, the live cursor and a key column. It keeps no run state: everything
// comes from the engine and the settings at paint time. Laid-out texts are kept for the whole process in a
// table shared by all painters (never emptied: its keys are syllables, note names and a few fixed texts); the
// rows behind the notes and the key column are kept per field size as images, since they move only with the
// zoom, the pan and the song's range. UI thread only.
class TimelinePainter {
public:
    static constexpr int pxPerSec = 140;
    static constexpr double playheadFrac = 0.28;
    static constexpr int beatsPerBar = 4;

    // `beatSec` in run seconds; absent or not above 0: no beat grid.
    TimelinePainter(const PracticeController* controller, const AppSettings* settings,
                    std::optional<double> beatSec = std::nullopt);

    const PracticeController* controller() const { return m_controller; }
    // The field's own colour under the rows; an opaque one saves the caller filling the field
    // first (the rows are then copied over it). Transparent by default.
    void setBackground(const QColor& color) { m_background = color.rgba(); }
    const std::optional<double>& beatSec() const { return m_beatSec; }

    // Draws the engine's state over `size`, clipped to it.
    void paint(QPainter& painter, const QSizeF& size);
    // The same for a state given by hand.
    void paintState(QPainter& painter, const QSizeF& size, const NoteFieldState& state);
    // Only another engine needs a repaint here: repaints of the same engine come from its
    // notifications and the settings'.
    bool shouldRepaint(const TimelinePainter& old) const { return old.m_controller != m_controller; }

    // The vertical pan limit: zoom x 0.42 x height - height / 2 when above 0, else 0.
    static double maxPanPx(double height, double zoom);
    // The name of an interval of `d` semitones: "ч.5↑", "м.3↓", ">2 окт.↑"; empty for 0.
    static QString intervalName(int d);

    const std::vector<int>& foldBuffer() const { return m_foldBuffer; }

private:
    void marker(QPainter& painter, const QSizeF& size, const std::optional<double>& time,
                const QString& letter, const QColor& color, double position);
    void offsetBracket(QPainter& painter, const QSizeF& size, double x0, double shiftPx, double e,
                       const NoteFieldState& state);

    const PracticeController* m_controller;
    const AppSettings* m_settings;
    std::optional<double> m_beatSec;
    unsigned int m_background = 0; // QRgb
    std::vector<int> m_foldBuffer = std::vector<int>(64, 0);
    TrailRaster m_trail;
};

// Outlines a capsule as dashes: 5 px long every 9 px along the straight edges (the first dash
// left of the canvas starts on the last 9-px step before 0), and two arcs of 0.3 pi on each cap.
void paintDashedPill(QPainter& painter, const QRectF& rect, const QPen& pen, double width);

} // namespace kiv
