#include "smartoctavefold.h"

#include "core/base/numbers.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// A silence longer than this breaks the drawn voice line: about three and a half pitch frames
// (one lasts 2048 / 44100 s, about 0.046 s), so one or two unvoiced frames do not.
constexpr double kLineBreakSec = 0.16;

} // namespace

bool voiceLineBreaks(double prevT, double t) {
    return std::fabs(t - prevT) > kLineBreakSec;
}

SmartOctaveFold::SmartOctaveFold(std::span<const NoteEvent> notes) {
    for (const NoteEvent& note : notes)
        if (!note.notSung)
            m_notes.push_back(note);
    std::stable_sort(m_notes.begin(), m_notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.midi < b.midi;
    });
    for (const NoteEvent& note : m_notes)
        m_maxDur = std::max(m_maxDur, note.end - note.start);
}

int SmartOctaveFold::foldK(std::optional<int> prevK, double midi, double t) const {
    const double earliest = t - kWindowSec - m_maxDur;
    auto it = std::partition_point(m_notes.begin(), m_notes.end(),
                                   [earliest](const NoteEvent& n) { return n.start < earliest; });
    bool found = false;
    int bestK = 0;
    double bestResidual = 0;
    for (; it != m_notes.end() && it->start <= t + kWindowSec; ++it) {
        if (it->end < t - kWindowSec)
            continue;
        const double b = midi - it->midi;
        const int r = static_cast<int>(roundToInt(b / 12));
        const double residual = std::fabs(b - 12.0 * r);
        // "<": on a tie the earlier note in the sorted order stays.
        if (!found || residual < bestResidual) {
            found = true;
            bestK = r;
            bestResidual = residual;
        }
    }
    if (!found)
        return prevK.value_or(0);
    if (prevK && bestResidual > kHysteresisSemitones && std::abs(bestK - *prevK) == 1)
        return *prevK;
    return bestK;
}

void SmartOctaveFold::foldTrail(std::span<const PitchSample> samples, std::span<int> out,
                                double offset) const {
    Q_ASSERT(out.size() >= samples.size());
    // A short buffer is the caller's fault; it costs points, never memory beyond it.
    const std::size_t count = std::min(samples.size(), out.size());
    std::optional<int> prevK;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && voiceLineBreaks(samples[i - 1].time, samples[i].time))
            prevK.reset();
        const int k = foldK(prevK, samples[i].midi, samples[i].time - offset);
        out[i] = k;
        prevK = k;
    }
}

int SmartOctaveFold::liveK(std::span<const PitchSample> recent, double midi, double t, double offset) const {
    std::optional<int> k;
    if (!recent.empty() && !voiceLineBreaks(recent.back().time, t)) {
        std::size_t first = recent.size() - 1;
        while (first > 0 && !voiceLineBreaks(recent[first - 1].time, recent[first].time))
            --first;
        for (std::size_t i = first; i < recent.size(); ++i)
            k = foldK(k, recent[i].midi, recent[i].time - offset);
    }
    return foldK(k, midi, t - offset);
}

} // namespace kiv
