#pragma once

#include <QString>

#include <array>
#include <cmath>
#include <span>

namespace kiv {

// One of the four fixed levels of practice scoring. Only the four constants of `Difficulty::all`
// exist; a level is identified by its Russian name, also in stored records.
struct Difficulty {
    QString name;
    double toleranceCents;     // how far a sample may be from the note and still be in tune
    double radiusSec;          // how far in time a sample may be from a check point
    bool ignoresOctave;        // the octave does not matter at this level
    double holdFractionNeeded; // share of in-tune check points for a note to count as hit
    int maxPoints;             // points of a run with every judged note hit

    static const Difficulty& veryEasy();
    static const Difficulty& easy();
    static const Difficulty& medium(); // the default level
    static const Difficulty& hard();

    // The four levels in the order in which lists show them.
    static std::span<const Difficulty> all();
    // The level of that name, or nullptr.
    static const Difficulty* byName(const QString& name);

    bool operator==(const Difficulty& other) const { return name == other.name; }
};

// One detected pitch point of a run.
struct PitchSample {
    double time; // seconds on the run's time line
    double midi; // fractional MIDI pitch after the octave guard
    double rms;  // the frame's RMS level, 0..1

    static bool earlier(const PitchSample& a, const PitchSample& b) { return a.time < b.time; }
};

// The outcome of scoring a run.
struct ScoreResult {
    double hitFraction = 0;  // hits / judged, 0 when nothing was judged
    int hits = 0;            // judged notes whose in-tune fraction reached the level's need
    int judged = 0;          // notes that could be judged
    double toneFraction = 0; // mean in-tune fraction over the judged notes

    int percent() const;        // round(hitFraction x 100), halves away from zero
    int avgTonePercent() const; // round(toneFraction x 100)
};

// Points of a run at a level: round(maxPoints x fraction) with the fraction clamped to 0..1;
// NaN counts as 0. Always 0..100.
int objectiveScore(const Difficulty& difficulty, double fraction);

} // namespace kiv
