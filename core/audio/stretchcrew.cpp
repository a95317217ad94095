#include "core/audio/stretchcrew.h"

#include <algorithm>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kiv {

namespace {

// Some 30 to 100 microseconds of pausing, depending on the processor: longer than the gaps
// between the search's frames, far shorter than the reading of a channel, during which the threads
// sleep rather than take the processor from others.
constexpr int kSpinsBeforeSleep = 1000;
// The caller waits for the chunks others hold: a few microseconds, unless the system preempted
// one of them. Past the first count it reports the wait as long, past the second it yields.
constexpr int kSpinsBeforeLongWait = 200;
constexpr int kSpinsBeforeYield = 500;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

int StretchCrew::usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
#endif
    return std::max(int(std::thread::hardware_concurrency()), 1);
}

StretchCrew::StretchCrew(int threads) {
    m_threads.reserve(size_t(std::max(threads - 1, 0)));
    for (int i = 1; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { helperLoop(); });
        } catch (const std::system_error&) {
            break; // fewer threads only make it slower
        }
    }
}

StretchCrew::~StretchCrew() {
    m_stop.store(true, std::memory_order_seq_cst);
    m_ticket.store(ticket(++m_jobNumber, 0, 0), std::memory_order_seq_cst);
    m_ticket.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool StretchCrew::runBatch(std::int64_t chunks, Trampoline trampoline, const void* job) {
    publish(chunks, trampoline, job);
    return finish();
}

void StretchCrew::publish(std::int64_t chunks, Trampoline trampoline, const void* job) {
    m_trampoline = trampoline;
    m_job = job;
    m_pendingChunks = chunks;
    m_done.store(0, std::memory_order_relaxed);
    m_ticket.store(ticket(++m_jobNumber, chunks, 0), std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) > 0)
        m_ticket.notify_all();
}

bool StretchCrew::finish() {
    const std::int64_t chunks = std::exchange(m_pendingChunks, 0);
    if (chunks == 0)
        return false;
    work();
    int spins = 0;
    for (; m_done.load(std::memory_order_acquire) < chunks; ++spins) {
        if (spins < kSpinsBeforeYield)
            pause();
        else
            std::this_thread::yield();
    }
    return spins >= kSpinsBeforeLongWait;
}

bool StretchCrew::work() {
    bool ran = false;
    for (;;) {
        const std::uint64_t t = m_ticket.fetch_add(1, std::memory_order_acq_rel);
        if (nextOf(t) >= chunksOf(t))
            return ran;
        m_trampoline(m_job, nextOf(t));
        m_done.fetch_add(1, std::memory_order_release);
        ran = true;
    }
}

void StretchCrew::helperLoop() {
    int idle = 0;
    for (;;) {
        const std::uint64_t t = m_ticket.load(std::memory_order_acquire);
        if (m_stop.load(std::memory_order_acquire))
            return;
        if (nextOf(t) < chunksOf(t)) {
            work();
            idle = 0;
            continue;
        }
        if (++idle < kSpinsBeforeSleep) {
            pause();
            continue;
        }
        // Announced before the ticket is looked at again, and the caller looks for sleepers after
        // it publishes a job: one of the two sees the other.
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (m_ticket.load(std::memory_order_seq_cst) == t && !m_stop.load(std::memory_order_seq_cst))
            m_ticket.wait(t, std::memory_order_seq_cst);
        m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
        idle = 0;
    }
}

} // namespace kiv
