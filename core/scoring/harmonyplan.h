#pragma once

#include "core/music/noteevent.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

// The data side of the harmony exercise: the accompaniment cut into chord windows, the goals of
// the exercise and the pitch classes that count as right in a window. Pure values and functions,
// any thread. Times are seconds on the notes' own time line.
namespace kiv {

// A small set of pitch classes (0..11) that keeps insertion order: where two targets are equally
// near a sung pitch, the one inserted first wins, so the order is part of the value.
class PitchClassSet {
public:
    PitchClassSet() = default;
    PitchClassSet(std::initializer_list<int> values) {
        for (int v : values)
            insert(v);
    }

    // Any integer; it is stored as its pitch class, and only once.
    void insert(int value);
    bool contains(int value) const;
    bool empty() const { return m_values.empty(); }
    std::size_t size() const { return m_values.size(); }
    const std::vector<int>& values() const { return m_values; }
    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }

    // The members of this set that `other` lacks, in this set's order.
    PitchClassSet without(const PitchClassSet& other) const;
    // The members of this set that `other` holds too, in this set's order.
    PitchClassSet intersected(const PitchClassSet& other) const;
    // This set followed by the members of `other` it lacks.
    PitchClassSet united(const PitchClassSet& other) const;

    // Same members, whatever their order.
    bool operator==(const PitchClassSet& other) const;

private:
    std::vector<int> m_values;
};

enum class HarmonyGoal {
    inside,  // sing tones of the chord
    outside, // sing tones of the scale that are not in the chord
};

// One goal per cycle of four chord windows.
enum class CycleGoal { listen, root, third, fifth, seventh, free, randomDegree };

// The banner that the practice screen and the note field show for a goal: "Пой корень", ...
QString cycleGoalBanner(CycleGoal goal);

// The name of a degree `semitones` above a chord's bass, folded into an octave: "1", "♭9", "9",
// "♭3", "3", "11", "♭5", "5", "♭13", "13", "♭7", "7".
QString degreeName(int semitones);

// A harmony exercise as the harmony code reads it.
struct HarmonyTask {
    HarmonyGoal goal = HarmonyGoal::inside;
    std::vector<CycleGoal> cycleGoals;       // one per cycle of four windows; the last one repeats
    std::optional<double> minHoldSec;        // the shortest hold that counts
    std::optional<std::vector<int>> degrees; // allowed intervals above the chord's bass, semitones
    std::optional<std::vector<int>> scale;   // the scale's intervals above the tonic, semitones

    // The goal of window `index`: `free` without cycle goals; `randomDegree` becomes the root,
    // third or fifth, the same for the same window every time.
    CycleGoal goalForWindow(int index) const;
};

// One chord of the accompaniment.
struct ChordWindow {
    int index = 0;           // position in the plan
    double start = 0;        // seconds
    double end = 0;          // seconds
    PitchClassSet colourPcs; // pitch classes of the window's silent notes
    PitchClassSet pcs;       // pitch classes of all its notes
    int bass = 0;            // lowest MIDI number among its notes that are not silent
    QString label;           // the chord's name: "C", "Am", "G7", "E?"

    // The interval of a pitch above the bass, folded into 0..11: (round(midi) - bass) mod 12.
    int degreeOf(double midi) const;

    bool operator==(const ChordWindow&) const = default;
};

// The accompaniment of a song as a sequence of chord windows, in time order.
class HarmonyPlan {
public:
    // The chords formed by the notes that are not sung or are silent; sung notes form none.
    static HarmonyPlan fromNotes(std::span<const NoteEvent> notes);

    const std::vector<ChordWindow>& windows() const { return m_windows; }
    // The union of all windows' pitch classes, in window order.
    const PitchClassSet& pcs() const { return m_pcs; }

    // The first window with start <= t < end, or nullptr.
    const ChordWindow* windowAt(double t) const;
    // The pitch class taken as the tonic in the cycle of four that holds window `index`: that of
    // the cycle's first window's bass; 0 without windows.
    int tonicForWindow(int index) const;

private:
    std::vector<ChordWindow> m_windows;
    PitchClassSet m_pcs;
};

// The pitch classes that count as right in `window` for `goal` under `task`.
PitchClassSet harmonyTargets(const ChordWindow& window, const HarmonyTask& task, CycleGoal goal,
                             const HarmonyPlan& plan);

} // namespace kiv
