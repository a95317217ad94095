#include "features/deskeditor/playback/deskaudiomix.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace kiv {

namespace {

using SynthRenderer::SampleRange;

// Everything a note's contribution depends on at the default speed: two notes with equal keys
// add the very same samples.
using SoundKey = std::tuple<int, double, double, double, bool, std::int64_t, std::int64_t>;

struct Sounding {
    SampleRange range;
    SoundKey key;
};

std::vector<Sounding> soundingNotes(std::span<const NoteEvent> notes, std::int64_t length) {
    std::vector<Sounding> out;
    out.reserve(notes.size());
    for (const NoteEvent& note : notes) {
        const SampleRange range = SynthRenderer::noteSamples(note, 1.0, length);
        if (range.first < range.stop)
            out.push_back({range, SoundKey(note.midi, note.start, note.end, note.cents, note.vibrato,
                                           range.first, range.stop)});
    }
    return out;
}

// Positions in `values` of a longest strictly increasing subsequence.
std::vector<size_t> longestIncreasing(const std::vector<size_t>& values) {
    std::vector<size_t> tails; // position of the last value of the best run of each length
    std::vector<std::ptrdiff_t> previous(values.size(), -1);
    for (size_t i = 0; i < values.size(); ++i) {
        const auto at =
            std::lower_bound(tails.begin(), tails.end(), values[i],
                             [&values](size_t position, size_t value) { return values[position] < value; });
        if (at != tails.begin())
            previous[i] = std::ptrdiff_t(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<size_t> run;
    for (std::ptrdiff_t i = tails.empty() ? -1 : std::ptrdiff_t(tails.back()); i >= 0;
         i = previous[size_t(i)])
        run.push_back(size_t(i));
    std::reverse(run.begin(), run.end());
    return run;
}

// Past this many separate ranges the notes are rendered over their hull instead: one mix then
// renders them all in parallel, as a full render would.
constexpr size_t kMaxRanges = 4;

} // namespace

QByteArray DeskGuideMix::render(std::span<const NoteEvent> notes, GuideInstrument instrument) {
    try {
        const std::int64_t length = SynthRenderer::guideLength(notes);
        if (notes.empty()) {
            forget();
            return SynthRenderer::renderWav(notes, instrument);
        }
        if (!m_valid || instrument != m_instrument) {
            m_instrument = instrument;
            return renderAll(notes, length);
        }
        return renderEdit(notes, length);
    } catch (...) {
        forget();
        throw;
    }
}

void DeskGuideMix::forget() {
    m_valid = false;
    m_notes = {};
    m_sum = {};
}

QByteArray DeskGuideMix::renderAll(std::span<const NoteEvent> notes, std::int64_t length) {
    m_valid = false;
    m_sum.assign(size_t(length), 0.0f);
    SynthRenderer::mixNotes(notes, m_instrument, 1.0, length, 0, length, m_sum.data());
    m_notes.assign(notes.begin(), notes.end());
    m_valid = true;
    return SynthRenderer::encodeGuide(m_sum);
}

QByteArray DeskGuideMix::renderEdit(std::span<const NoteEvent> notes, std::int64_t length) {
    const auto oldLength = static_cast<std::int64_t>(m_sum.size());
    const std::vector<Sounding> before = soundingNotes(m_notes, oldLength);
    const std::vector<Sounding> after = soundingNotes(notes, length);

    // Pair each sounding note with an equal one of the last render, earliest first.
    std::map<SoundKey, std::vector<size_t>> unpaired;
    for (size_t k = before.size(); k-- > 0;)
        unpaired[before[k].key].push_back(k);
    std::vector<size_t> pairedNew, pairedOld;
    for (size_t i = 0; i < after.size(); ++i) {
        const auto it = unpaired.find(after[i].key);
        if (it == unpaired.end() || it->second.empty())
            continue;
        pairedNew.push_back(i);
        pairedOld.push_back(it->second.back());
        it->second.pop_back();
    }

    // A sample's sum is the same float as before when the same contributions reach it in the same
    // order. Pairs that keep their order are left alone; every other note, old or new, marks its
    // samples for mixing again.
    std::vector<bool> keptNew(after.size(), false), keptOld(before.size(), false);
    for (size_t p : longestIncreasing(pairedOld)) {
        keptNew[pairedNew[p]] = true;
        keptOld[pairedOld[p]] = true;
    }
    std::vector<SampleRange> dirty;
    for (size_t i = 0; i < after.size(); ++i)
        if (!keptNew[i])
            dirty.push_back(after[i].range);
    for (size_t k = 0; k < before.size(); ++k)
        if (!keptOld[k])
            dirty.push_back(before[k].range);
    if (length > oldLength)
        dirty.push_back({oldLength, length});

    std::sort(dirty.begin(), dirty.end(),
              [](const SampleRange& a, const SampleRange& b) { return a.first < b.first; });
    std::vector<SampleRange> ranges;
    for (SampleRange range : dirty) {
        range.first = std::max<std::int64_t>(range.first, 0);
        range.stop = std::min(range.stop, length);
        if (range.first >= range.stop)
            continue;
        if (!ranges.empty() && range.first <= ranges.back().stop)
            ranges.back().stop = std::max(ranges.back().stop, range.stop);
        else
            ranges.push_back(range);
    }
    if (ranges.size() > kMaxRanges)
        ranges = {SampleRange{ranges.front().first, ranges.back().stop}};

    m_valid = false;
    m_sum.resize(size_t(length), 0.0f);
    for (const SampleRange& range : ranges) {
        std::fill(m_sum.begin() + range.first, m_sum.begin() + range.stop, 0.0f);
        SynthRenderer::mixNotes(notes, m_instrument, 1.0, length, range.first, range.stop,
                                m_sum.data() + range.first);
    }
    m_notes.assign(notes.begin(), notes.end());
    m_valid = true;
    return SynthRenderer::encodeGuide(m_sum);
}

} // namespace kiv
