/*
 * Stores a sung run three ways, each sample tagged with one id from `m_nextId`: every run sample,
 * the recent trail, and a guard window capped at `kGuardWindowSize`. `rewrite` changes a guard
 * entry's pitch and finds that sample's copies by its id. Trimming and clearing touch the run list
 * or the recent list separately.
 */
#include "features/song/pitchtrail.h"

#include <limits>

namespace kiv {

namespace {

// A rewrite looks at no more than the few newest copies: the guard window is shorter than this,
// and a copy further back cannot be one of its samples.
constexpr std::size_t kReplaceSearch = 8;
// The identity of a stored run's samples, which no guard entry carries.
constexpr std::uint64_t kStoredSampleId = std::numeric_limits<std::uint64_t>::max();

} // namespace

void PitchTrail::push(const PitchSample& sample) {
    const std::uint64_t id = m_nextId++;
    m_samples.push_back(sample);
    m_sampleIds.push_back(id);
    m_recent.push_back(sample);
    m_recentIds.push_back(id);
    m_guardWindow.push_back(GuardEntry{sample, id});
    if (m_guardWindow.size() > kGuardWindowSize)
        m_guardWindow.erase(m_guardWindow.begin());
}

void PitchTrail::trimBefore(double oldest) {
    std::size_t kept = 0;
    // Compacts in place, keeping order, and moves the ids with their samples. For example, times
    // 1, 2, 3 with `oldest` 2 keep 2 and 3.
    for (std::size_t i = 0; i < m_recent.size(); ++i) {
        if (m_recent[i].time < oldest)
            continue;
        m_recent[kept] = m_recent[i];
        m_recentIds[kept] = m_recentIds[i];
        ++kept;
    }
    m_recent.resize(kept);
    m_recentIds.resize(kept);
}

std::optional<double> PitchTrail::rewrite(int back, double midi) {
    // `back` counts from the newest entry. With 4 entries, `back` 1 gives index 3 and `back` 4
    // gives index 0. `back` 0 or 5 falls outside the window and answers none.
    const std::ptrdiff_t idx = std::ptrdiff_t(m_guardWindow.size()) - back;
    if (idx < 0 || idx >= std::ptrdiff_t(m_guardWindow.size()))
        return std::nullopt;
    GuardEntry& entry = m_guardWindow[std::size_t(idx)];
    const PitchSample replacement{entry.sample.time, midi, entry.sample.rms};
    // The copies take a fresh id, and the entry takes the same id below, so a later rewrite of the
    // same entry still finds them.
    const std::uint64_t newId = m_nextId++;
    replace(entry.id, replacement, newId);
    entry = GuardEntry{replacement, newId};
    return replacement.time;
}

void PitchTrail::replace(std::uint64_t oldId, const PitchSample& replacement, std::uint64_t newId) {
    const auto replaceIn = [&](std::vector<PitchSample>& list, std::vector<std::uint64_t>& ids) {
        // Searches only the newest `kReplaceSearch` positions, newest first. A copy already
        // trimmed or cleared is not found and stays unchanged.
        const std::size_t stop = ids.size() > kReplaceSearch ? ids.size() - kReplaceSearch : 0;
        for (std::size_t i = ids.size(); i-- > stop;) {
            if (ids[i] == oldId) {
                list[i] = replacement;
                ids[i] = newId;
                return;
            }
        }
    };
    replaceIn(m_samples, m_sampleIds);
    replaceIn(m_recent, m_recentIds);
}

void PitchTrail::pushStored(const PitchSample& sample) {
    m_recent.push_back(sample);
    m_recentIds.push_back(kStoredSampleId);
}

void PitchTrail::clearSamples() {
    m_samples.clear();
    m_sampleIds.clear();
}

void PitchTrail::clearRecent() {
    m_recent.clear();
    m_recentIds.clear();
}

} // namespace kiv
