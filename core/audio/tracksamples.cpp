#include "core/audio/tracksamples.h"

#include "core/audio/stretchcrew.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kiv::TrackSamples {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
constexpr std::uintptr_t kPage = 4096;
// Parts of 8 MiB, at most one thread per core and 8 in all: the kernel's work of mapping a
// whole track's array then takes some milliseconds rather than tenths of a second.
constexpr std::size_t kPopulateSlice = std::size_t(8) << 20;
constexpr unsigned kMaxPopulateThreads = 8;

// Has the kernel map and zero the pages of [data, data + bytes), which must be whole pages,
// without anything touching them from here: MADV_POPULATE_WRITE, Linux 5.14 and later.
// Elsewhere, or when refused, nothing happens, and the first write maps them as usual.
void mapPages(void* data, std::size_t bytes) {
#if defined(__linux__)
    constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE, newer than some system headers
    if (bytes > 0)
        madvise(data, bytes, kPopulateWrite);
#else
    (void)data;
    (void)bytes;
#endif
}

void populateInParallel(void* data, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t stop = (start + bytes) & ~(kPage - 1);
    if (stop <= first)
        return;
    const std::size_t slices = (stop - first + kPopulateSlice - 1) / kPopulateSlice;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t s; (s = next.fetch_add(1)) < slices;)
            mapPages(reinterpret_cast<void*>(first + s * kPopulateSlice),
                     std::min<std::uintptr_t>(stop - first - s * kPopulateSlice, kPopulateSlice));
    };
    const auto threads = std::min<std::size_t>(
        {slices, std::size_t(StretchCrew::usableCores()), std::size_t(kMaxPopulateThreads)});
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads only make it slower
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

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
    const std::size_t bytes = samples.capacity() * sizeof(float);
    adviseHugePages(samples.data(), bytes);
    populateInParallel(samples.data(), bytes);
    samples.resize(static_cast<std::size_t>(count));
    return samples;
}

} // namespace kiv::TrackSamples
