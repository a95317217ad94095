#include "replay.h"

#include <cmath>

namespace kiv {

namespace {

// Thousandths are finer than a pitch frame (46 ms) and a cent of pitch, and keep the files small.
double milli(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

Json noteMeta(const NoteEvent& note) {
    Json out = Json::object();
    out["m"] = note.midi;
    out["s"] = milli(note.start);
    out["e"] = milli(note.end);
    if (note.silent)
        out["sil"] = 1;
    if (note.notSung)
        out["ns"] = 1;
    if (note.vibrato)
        out["vib"] = 1;
    if (note.syllable)
        out["syl"] = toJsonString(*note.syllable);
    return out;
}

} // namespace

Json Replay::toMeta() const {
    Json out = Json::object();
    out["id"] = toJsonString(songId);
    out["title"] = toJsonString(title);
    out["t"] = timeMs;
    out["s"] = speed;
    out["x"] = transpose;
    out["tscale"] = tempoScale;
    out["off"] = noteOffsetSec;
    // The offset of a stored run is always the one it was sung with, never a guess of the reader.
    out["offSrc"] = true;
    out["vlat"] = voiceLatencySec;
    out["vauto"] = autoLatencySec;
    out["d"] = toJsonString(difficultyName);
    out["o"] = score;
    out["r"] = percent;
    out["min"] = minMidi;
    out["max"] = maxMidi;
    out["bpm"] = bpm;
    out["backing"] = backingPath ? Json(toJsonString(*backingPath)) : Json(nullptr);
    Json noteList = Json::array();
    for (const NoteEvent& note : notes)
        noteList.push_back(noteMeta(note));
    out["notes"] = std::move(noteList);
    Json sampleList = Json::array();
    for (const PitchSample& sample : samples)
        sampleList.push_back(Json::array({milli(sample.time), milli(sample.midi), milli(sample.rms)}));
    out["samples"] = std::move(sampleList);
    return out;
}

} // namespace kiv
