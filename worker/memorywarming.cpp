#include "worker/memorywarming.h"

#include "core/audio/tracksamples.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kiv::worker {

#if defined(__GLIBC__) && defined(__linux__)
namespace {

constexpr std::uintptr_t kSlice = std::uintptr_t(2) << 20;

} // namespace
#endif

void keepFreedMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

MemoryWarming::MemoryWarming(std::size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__)
    if (bytes < kSlice)
        return;
    keepFreedMemory(); // before the block, so that it comes from the heap and goes back there
    m_block = std::malloc(bytes);
    if (!m_block)
        return;
    TrackSamples::adviseHugePages(m_block, bytes);
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(m_block) + kSlice - 1) & ~(kSlice - 1);
    const std::uintptr_t stop = (reinterpret_cast<std::uintptr_t>(m_block) + bytes) & ~(kSlice - 1);
    try {
        m_thread = std::thread([this, start, stop] {
            for (std::uintptr_t slice = start; slice < stop && !m_stop.load(std::memory_order_relaxed);
                 slice += kSlice)
                TrackSamples::mapPages(reinterpret_cast<void*>(slice), kSlice);
        });
    } catch (const std::system_error&) {
        // Without the thread the job maps its memory itself, as it would anyway.
    }
#else
    (void)bytes;
#endif
}

void MemoryWarming::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::free(m_block);
    m_block = nullptr;
}

} // namespace kiv::worker
