#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace kiv {

// The threads of one AudioStretch::process call: a few threads of its own that share the chunks
// of one job at a time with the calling thread. The offset search runs a job of 9 chunks of a
// microsecond or two each for every one of its thousands of frames, which is why the threads are
// kept, and wait for the next job spinning for a while before they sleep, rather than being handed
// tasks through a pool.
//
// Jobs are claimed chunk by chunk, so a thread that the system preempts holds up at most the chunk
// it has; the caller takes chunks too and returns once every chunk of its job is done. A job must
// not throw. Only the thread that made the crew calls run(); the destructor stops and joins the
// threads, also when the caller leaves by an exception.
class StretchCrew {
public:
    // `threads` taking part, the caller's included; fewer when the system refuses more.
    explicit StretchCrew(int threads);
    ~StretchCrew();
    StretchCrew(const StretchCrew&) = delete;
    StretchCrew& operator=(const StretchCrew&) = delete;

    // Threads taking part, the caller's included.
    int size() const { return int(m_threads.size()) + 1; }

    // The cores this process may run on (its affinity, as `taskset` or a container sets it), at
    // least 1: more threads than that only take turns on the same cores, each turn a wait of the
    // whole crew.
    static int usableCores();

    // Calls job(chunk) once for every chunk in [0, chunks), spread over the crew; returns when all
    // have returned. Chunks of one job may run in any order and at the same time. Returns true
    // when the caller, out of chunks to take, had to wait long (some ten microseconds) for a
    // chunk that another thread held: a sign that the system is preempting the crew.
    template <typename Job> bool run(std::int64_t chunks, const Job& job) {
        if (chunks <= 0)
            return false;
        if (m_threads.empty()) {
            for (std::int64_t c = 0; c < chunks; ++c)
                job(c);
            return false;
        }
        bool stalled = false;
        for (std::int64_t first = 0; first < chunks; first += kMaxChunks) {
            const std::int64_t count = std::min<std::int64_t>(kMaxChunks, chunks - first);
            const auto call = [&job, first](std::int64_t c) { job(first + c); };
            stalled = runBatch(count, &callJob<decltype(call)>, &call) || stalled;
        }
        return stalled;
    }

    // A job started with start(), finished when this goes: every chunk done, so that the job's
    // data may go too, also when the caller leaves by an exception.
    class [[nodiscard]] Pending {
    public:
        explicit Pending(StretchCrew* crew) : m_crew(crew) {}
        Pending(Pending&& other) noexcept : m_crew(std::exchange(other.m_crew, nullptr)) {}
        Pending& operator=(Pending&&) = delete;
        ~Pending() {
            if (m_crew)
                m_crew->finish();
        }

    private:
        StretchCrew* m_crew;
    };

    // Starts a job of at most a million chunks on the crew's own threads and returns at once, so
    // that the caller can do other work meanwhile (but run no other job); destroying the result
    // takes the chunks still left and waits for the others. Without threads of its own the crew
    // runs the whole job here.
    template <typename Job> Pending start(std::int64_t chunks, const Job& job) {
        if (m_threads.empty()) {
            for (std::int64_t c = 0; c < chunks; ++c)
                job(c);
            return Pending(nullptr);
        }
        publish(std::clamp<std::int64_t>(chunks, 0, kMaxChunks), &callJob<Job>, &job);
        return Pending(this);
    }

private:
    using Trampoline = void (*)(const void* job, std::int64_t chunk);
    template <typename Job> static void callJob(const void* job, std::int64_t chunk) {
        (*static_cast<const Job*>(job))(chunk);
    }

    // The ticket packs the job's number, its chunk count and the next chunk to claim, so that one
    // atomic step both claims a chunk and tells which job it belongs to.
    static constexpr int kChunkBits = 21;
    static constexpr std::int64_t kMaxChunks = (std::int64_t(1) << kChunkBits) - 64;
    static constexpr std::uint64_t kChunkMask = (std::uint64_t(1) << kChunkBits) - 1;

    static std::uint64_t ticket(std::uint64_t job, std::int64_t chunks, std::int64_t next) {
        return (job << (2 * kChunkBits)) | (std::uint64_t(chunks) << kChunkBits) | std::uint64_t(next);
    }
    static std::int64_t chunksOf(std::uint64_t t) { return std::int64_t((t >> kChunkBits) & kChunkMask); }
    static std::int64_t nextOf(std::uint64_t t) { return std::int64_t(t & kChunkMask); }

    bool runBatch(std::int64_t chunks, Trampoline trampoline, const void* job);
    void publish(std::int64_t chunks, Trampoline trampoline, const void* job);
    // Takes the chunks of the published job still left, then waits for the ones others hold;
    // true when that wait was long.
    bool finish();
    // Claims and runs chunks of the current job until none is left; true if it ran any.
    bool work();
    void helperLoop();

    std::vector<std::thread> m_threads;
    std::atomic<std::uint64_t> m_ticket{0};
    std::atomic<std::int64_t> m_done{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    std::uint64_t m_jobNumber = 0;
    std::int64_t m_pendingChunks = 0; // of the published job, until finish()
    // The current job: written by the caller before it publishes the job's ticket, read by the
    // threads only after a claim on that ticket, which orders the two.
    Trampoline m_trampoline = nullptr;
    const void* m_job = nullptr;
};

} // namespace kiv
