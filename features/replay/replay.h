#pragma once

#include "core/base/json.h"
#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace kiv {

// A stored practice run: the song's notes, the sung pitch, the recorded voice and the run's
// settings, so that the run can be watched and heard again. A value, any thread.
struct Replay {
    QString songId;
    QString title;
    std::int64_t timeMs = 0;    // time of the run, milliseconds since the epoch (as its history record)
    double speed = 1.0;         // tempo factor
    int transpose = 0;          // semitones
    double tempoScale = 1.0;    // timing correction of the notes
    double noteOffsetSec = 0;   // note offset of the run
    double voiceLatencySec = 0; // latency to apply when the voice is played
    double autoLatencySec = 0;  // the latency in force when the run was recorded
    QString difficultyName;
    int score = 0;          // objective score
    int percent = 0;        // percent of notes hit
    QList<NoteEvent> notes; // song seconds, not transposed
    int minMidi = 0;
    int maxMidi = 0;
    double bpm = 0;
    std::optional<QString> backingPath; // the backing file as chosen
    QString voicePath;                  // the voice take; stored as a file beside the JSON, not in it
    QList<PitchSample> samples;

    // The stored JSON object: "id", "title", "t", "s", "x", "tscale", "off", "offSrc", "vlat",
    // "vauto", "d", "o", "r", "min", "max", "bpm", "backing", "notes", "samples", in this order.
    // Note times and every sample value are rounded to 0.001.
    Json toMeta() const;
};

} // namespace kiv
