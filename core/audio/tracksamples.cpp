#include "core/audio/tracksamples.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kiv::TrackSamples {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

} // namespace

void adviseHugePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t stop = (start + bytes) & ~(kHugePage - 1);
    // Only advice: a system without transparent huge pages refuses it, and that changes nothing.
    if (stop > first)
        madvise(reinterpret_cast<void*>(first), stop - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

std::vector<float> zeros(std::int64_t count) {
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(count));
    adviseHugePages(samples.data(), samples.capacity() * sizeof(float));
    samples.resize(static_cast<std::size_t>(count));
    return samples;
}

} // namespace kiv::TrackSamples
