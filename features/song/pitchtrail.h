#pragma once

#include "core/scoring/difficulty.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv {

// The sung pitch of a run as the engine stores it: every sample of the run (what is scored), the
// recent ones (the note field's trail and the context of the octave fold), and the guard window,
// the newest samples of the current phrase that the octave guard may still rewrite. A sample has
// one identity in all three, by which a rewrite finds its copies again. UI thread, owned by the
// practice engine.
class PitchTrail {
public:
    // The guard window's length: the guard rewrites no sample further back.
    static constexpr std::size_t kGuardWindowSize = 4;

    // Stores a sung sample in all three, the oldest of the guard window giving way.
    void push(const PitchSample& sample);
    // Drops the recent samples sung before `oldest`; the run's samples stay.
    void trimBefore(double oldest);
    // Rewrites the guard window's sample `back` places from its newest (1 = the newest) to pitch
    // `midi`, wherever a copy of it is still stored. Answers the sample's time, or none when the
    // window holds no such sample (it was dropped, or the phrase broke meanwhile).
    std::optional<double> rewrite(int back, double midi);
    // The phrase ends: the guard may rewrite nothing stored so far.
    void breakPhrase() { m_guardWindow.clear(); }

    // A stored run's sample, shown among the recent ones only; nothing ever rewrites it.
    void pushStored(const PitchSample& sample);

    void clearSamples();
    void clearRecent();

    const std::vector<PitchSample>& samples() const { return m_samples; }
    const std::vector<PitchSample>& recent() const { return m_recent; }
    std::size_t guardWindowSize() const { return m_guardWindow.size(); }

private:
    struct GuardEntry {
        PitchSample sample;
        std::uint64_t id;
    };

    void replace(std::uint64_t oldId, const PitchSample& replacement, std::uint64_t newId);

    std::vector<PitchSample> m_samples;
    std::vector<std::uint64_t> m_sampleIds; // beside m_samples
    std::vector<PitchSample> m_recent;
    std::vector<std::uint64_t> m_recentIds; // beside m_recent
    std::vector<GuardEntry> m_guardWindow;
    std::uint64_t m_nextId = 0;
};

} // namespace kiv
