/*
 * Builds chord windows from the accompaniment. Notes that are not sung, or are silent, are grouped
 * by mutual time overlap. Each group becomes a window that is labelled from its interval set, and
 * the plan collects the pitch classes of all windows. PitchClassSet is the ordered, duplicate-free
 * set behind every target list. Cycle goals are picked by window index with a stateless
 * pseudo-random step. harmonyTargets combines a window, a task and a goal into the pitch classes
 * that count as right.
 */
#include "harmonyplan.h"

#include "core/base/numbers.h"
#include "core/music/notenames.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kiv {

namespace {

// Two notes sound as one chord when each lies at least this much inside their common span.
constexpr double kPartnerOverlap = 0.8;

// A window's goal holds for a cycle of this many windows.
constexpr int kCycleLength = 4;

// pitchClassOf folds the value into the table's twelve entries. Names are always spelled with
// sharps.
QString pitchClassName(int pc) {
    static const std::array<const char*, 12> kNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                       "F#", "G",  "G#", "A",  "A#", "B"};
    return QLatin1String(kNames[static_cast<std::size_t>(pitchClassOf(pc))]);
}

// The overlap must cover at least 80% of each note. For example, notes at 0–1 s and 0.1–1.2 s
// overlap by 0.9 s, which is at least 0.8 and 0.88, so they are partners. Against a note at 0.3–2
// s the overlap is 0.7 s, so they are not. Zero-length notes never pair.
bool arePartners(const NoteEvent& a, const NoteEvent& b) {
    const double overlap = std::min(a.end, b.end) - std::max(a.start, b.start);
    return overlap > 0 && overlap >= kPartnerOverlap * (a.end - a.start) &&
           overlap >= kPartnerOverlap * (b.end - b.start);
}

// One partner in the group is enough, so a group can grow by chaining notes that do not all
// overlap each other.
bool overlapsGroup(const std::vector<NoteEvent>& group, const NoteEvent& note) {
    return std::any_of(group.begin(), group.end(),
                       [&](const NoteEvent& member) { return arePartners(member, note); });
}

// No inversion is detected: the lowest sounding note is taken as the root.
QString chordLabel(const std::vector<int>& midis, const PitchClassSet& colourPcs) {
    // The bass is the lowest sounding note. The key is built from the sorted, distinct intervals
    // of the sounding notes above the bass, plus the colour notes above the root. For example,
    // {60,64,67,70} gives "0,4,7,10", which is "C7". A key that is not in the table gives the
    // suffix "?". `midis` must not be empty, which fromNotes ensures.
    const int bass = *std::min_element(midis.begin(), midis.end());
    const int root = pitchClassOf(bass);
    std::vector<int> intervals;
    auto add = [&](int interval) {
        if (std::find(intervals.begin(), intervals.end(), interval) == intervals.end())
            intervals.push_back(interval);
    };
    for (int m : midis)
        add(pitchClassOf(m - bass));
    for (int pc : colourPcs)
        add(pitchClassOf(pc - root));
    std::sort(intervals.begin(), intervals.end());
    QStringList parts;
    for (int interval : intervals)
        parts.append(QString::number(interval));
    const QString key = parts.join(QLatin1Char(','));

    static const std::array<std::pair<const char*, const char*>, 11> kSuffixes = {{
        {"0,4,7", ""},
        {"0,3,7", "m"},
        {"0,3,6", "dim"},
        {"0,4,8", "aug"},
        {"0,4,7,11", "maj7"},
        {"0,3,7,10", "m7"},
        {"0,4,7,10", "7"},
        {"0,3,6,10", "m7♭5"},
        {"0,5,7", "sus4"},
        {"0,2,7", "sus2"},
        {"0,7", "5"},
    }};
    QString suffix = QStringLiteral("?");
    for (const auto& [intervalsText, name] : kSuffixes)
        if (key == QLatin1String(intervalsText))
            suffix = QString::fromUtf8(name);
    return pitchClassName(root) + suffix;
}

// The chord tones among bass + d for each d, in the order of `degrees`.
PitchClassSet degreePc(const ChordWindow& window, std::initializer_list<int> degrees) {
    // contains and insert fold bass + d to a pitch class. For example, with bass 57 (pc 9),
    // degrees {3,4} test pcs 0 and 1. An A minor window {9,0,4} therefore yields {0}.
    const int bassPc = pitchClassOf(window.bass);
    PitchClassSet out;
    for (int d : degrees)
        if (window.pcs.contains(bassPc + d))
            out.insert(bassPc + d);
    return out;
}

} // namespace

// A repeated value keeps its first position. This insertion order decides ties between equally
// near targets.
void PitchClassSet::insert(int value) {
    const int pc = pitchClassOf(value);
    if (!contains(pc))
        m_values.push_back(pc);
}

bool PitchClassSet::contains(int value) const {
    return std::find(m_values.begin(), m_values.end(), pitchClassOf(value)) != m_values.end();
}

PitchClassSet PitchClassSet::without(const PitchClassSet& other) const {
    PitchClassSet out;
    for (int pc : m_values)
        if (!other.contains(pc))
            out.insert(pc);
    return out;
}

PitchClassSet PitchClassSet::intersected(const PitchClassSet& other) const {
    PitchClassSet out;
    for (int pc : m_values)
        if (other.contains(pc))
            out.insert(pc);
    return out;
}

PitchClassSet PitchClassSet::united(const PitchClassSet& other) const {
    PitchClassSet out = *this;
    for (int pc : other)
        out.insert(pc);
    return out;
}

// Because members are never duplicated, equal sizes plus containment is enough to show that the
// sets have the same members.
bool PitchClassSet::operator==(const PitchClassSet& other) const {
    return size() == other.size() &&
           std::all_of(m_values.begin(), m_values.end(), [&](int pc) { return other.contains(pc); });
}

// The return after the switch covers values outside the enum.
QString cycleGoalBanner(CycleGoal goal) {
    switch (goal) {
    case CycleGoal::listen:
        return QStringLiteral("Слушай молча");
    case CycleGoal::root:
        return QStringLiteral("Пой корень");
    case CycleGoal::third:
        return QStringLiteral("Пой терцию");
    case CycleGoal::fifth:
        return QStringLiteral("Пой квинту");
    case CycleGoal::seventh:
        return QStringLiteral("Пой септиму");
    case CycleGoal::free:
        return QStringLiteral("Пой любую ступень");
    case CycleGoal::randomDegree:
        return QStringLiteral("Ступень вразнобой");
    }
    return {};
}

QString degreeName(int semitones) {
    static const std::array<const char*, 12> names = {"1",  "♭9", "9",   "♭3", "3",  "11",
                                                      "♭5", "5",  "♭13", "13", "♭7", "7"};
    return QString::fromUtf8(names[static_cast<std::size_t>(pitchClassOf(semitones))]);
}

// Integer division gives the cycle, and the clamp makes every window past the last cycle reuse the
// last goal. For example, with cycleGoals {listen, root}, index 9 gives 9/4 = 2, which is clamped
// to 1, so the goal is root.
CycleGoal HarmonyTask::goalForWindow(int index) const {
    if (cycleGoals.empty())
        return CycleGoal::free;
    const int cycle = std::clamp(index / kCycleLength, 0, static_cast<int>(cycleGoals.size()) - 1);
    const CycleGoal goal = cycleGoals[static_cast<std::size_t>(cycle)];
    if (goal != CycleGoal::randomDegree)
        return goal;
    // A fixed linear congruential step of the window index: the same window always asks for the
    // same degree, with no state to keep between ticks and the final scoring.
    const std::int64_t step = (static_cast<std::int64_t>(index) * 1103515245 + 12345) / 65536;
    // Adding 3 and taking the remainder again keeps r in 0..2 even when a negative index makes the
    // step negative. For example, index 0 gives a step of 0, which is root. Index 1 gives
    // 1103527590 / 65536 = 16838, and 16838 % 3 = 2, which is fifth.
    const std::int64_t r = ((step % 3) + 3) % 3;
    static constexpr std::array<CycleGoal, 3> kDegrees = {CycleGoal::root, CycleGoal::third,
                                                          CycleGoal::fifth};
    return kDegrees[static_cast<std::size_t>(r)];
}

// For example, with bass 57, a pitch of 64.4 rounds to 64, giving degree 7, which degreeName calls
// "5".
int ChordWindow::degreeOf(double midi) const {
    return pitchClassOf(static_cast<int>(roundToInt(midi)) - bass);
}

// Only notes marked not sung, or silent, become material. The stable sort by start keeps equal
// starts in input order. Each note joins the first group in which it partners any member;
// otherwise it opens a new group.
HarmonyPlan HarmonyPlan::fromNotes(std::span<const NoteEvent> notes) {
    std::vector<NoteEvent> material;
    for (const NoteEvent& note : notes)
        if (note.notSung || note.silent)
            material.push_back(note);
    std::stable_sort(material.begin(), material.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });

    std::vector<std::vector<NoteEvent>> groups;
    for (const NoteEvent& note : material) {
        auto home = std::find_if(groups.begin(), groups.end(), [&](const std::vector<NoteEvent>& group) {
            return overlapsGroup(group, note);
        });
        if (home != groups.end())
            home->push_back(note);
        else
            groups.push_back({note});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.front().start < b.front().start; });

    HarmonyPlan plan;
    for (const std::vector<NoteEvent>& group : groups) {
        std::vector<int> midis;
        ChordWindow window;
        // The window spans from the earliest start to the latest end of its members, not just
        // those of the first note.
        window.start = group.front().start;
        window.end = group.front().end;
        for (const NoteEvent& note : group) {
            window.start = std::min(window.start, note.start);
            window.end = std::max(window.end, note.end);
            if (note.silent)
                window.colourPcs.insert(note.midi);
            else
                midis.push_back(note.midi);
        }
        // Silent notes only colour a chord; alone they make none.
        if (midis.empty())
            continue;
        // Groups made only of silent notes are skipped before this point, so the index always
        // equals the window's position in m_windows.
        window.index = static_cast<int>(plan.m_windows.size());
        // The bass and the label come only from notes that are not silent. Silent notes add colour
        // pitch classes but never set the bass.
        window.bass = *std::min_element(midis.begin(), midis.end());
        for (int m : midis)
            window.pcs.insert(m);
        // Sounding pitch classes come first, followed by the colour ones that are missing, in that
        // order.
        window.pcs = window.pcs.united(window.colourPcs);
        window.label = chordLabel(midis, window.colourPcs);
        plan.m_pcs = plan.m_pcs.united(window.pcs);
        plan.m_windows.push_back(std::move(window));
    }
    return plan;
}

// A linear scan over a half-open interval. Where windows overlap in time, the earliest one in the
// plan wins.
const ChordWindow* HarmonyPlan::windowAt(double t) const {
    for (const ChordWindow& window : m_windows)
        if (window.start <= t && t < window.end)
            return &window;
    return nullptr;
}

// The cycle's first index is clamped to the last window. For example, index 6 uses window 4; with
// only 3 windows it uses window 2.
int HarmonyPlan::tonicForWindow(int index) const {
    if (m_windows.empty())
        return 0;
    const int first =
        std::clamp((index / kCycleLength) * kCycleLength, 0, static_cast<int>(m_windows.size()) - 1);
    return pitchClassOf(m_windows[static_cast<std::size_t>(first)].bass);
}

PitchClassSet harmonyTargets(const ChordWindow& window, const HarmonyTask& task, CycleGoal goal,
                             const HarmonyPlan& plan) {
    // For outside goals, the scale is taken relative to the cycle tonic, or the whole plan's pitch
    // classes are used if there is no scale. The chord's own tones are then removed. `goal` and
    // `degrees` do not apply here.
    if (task.goal == HarmonyGoal::outside) {
        PitchClassSet base;
        if (task.scale) {
            const int tonic = plan.tonicForWindow(window.index);
            for (int s : *task.scale)
                base.insert(tonic + s);
        } else {
            base = plan.pcs();
        }
        return base.without(window.pcs);
    }

    PitchClassSet targets;
    switch (goal) {
    case CycleGoal::root:
        targets.insert(window.bass);
        break;
    case CycleGoal::third:
        // The minor third is inserted before the major third, so it wins ties. The fifth accepts
        // diminished, perfect and augmented forms, in that order.
        targets = degreePc(window, {3, 4});
        break;
    case CycleGoal::fifth:
        targets = degreePc(window, {6, 7, 8});
        break;
    case CycleGoal::seventh:
        targets = degreePc(window, {10, 11});
        break;
    // Listen, free and randomDegree accept every pitch class of the chord.
    default:
        targets = window.pcs;
        break;
    }
    // Degrees are intervals above the bass. A filter that removes every target leaves an empty
    // set, and the scorer does not count such a window.
    if (task.degrees) {
        PitchClassSet allowed;
        for (int d : *task.degrees)
            allowed.insert(window.bass + d);
        targets = targets.intersected(allowed);
    }
    return targets;
}

} // namespace kiv
