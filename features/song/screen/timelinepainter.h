#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/passednotes.h"
#include "features/song/screen/notefieldgeometry.h"
#include "features/song/screen/notefieldsprites.h"
#include "features/song/screen/trailraster.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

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

// Paints the practice screen's note field: a piano-roll strip that scrolls from right to left
// under a fixed playhead at 0.28 of the width, 140 px a second, with the run's notes, their
// labels and intervals, the beat grid, the chord windows of a harmony exercise, the loop markers,
// the offset preview, the sung trail, the live cursor and a key column. It keeps no run state: everything
// comes from the engine and the settings at paint time. Its drawings (laid-out texts, sprites, the rows
// behind the notes and the key column, which move only with the size, the zoom, the pan and the song's
// range) are kept in its own bounded `NoteFieldSprites`. UI thread only.
class TimelinePainter {
public:
    static constexpr int pxPerSec = NoteFieldGeometry::pxPerSec;
    static constexpr double playheadFrac = NoteFieldGeometry::playheadFrac;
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
    // What it keeps between frames; `sprites().clear()` only costs the next frame the drawing.
    NoteFieldSprites& sprites() { return m_sprites; }
    const NoteFieldSprites& sprites() const { return m_sprites; }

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
    NoteFieldSprites m_sprites;
};

// Outlines a capsule as dashes: 5 px long every 9 px along the straight edges (the first dash
// left of the canvas starts on the last 9-px step before 0), and two arcs of 0.3 pi on each cap.
void paintDashedPill(QPainter& painter, const QRectF& rect, const QPen& pen, double width);

} // namespace kiv
