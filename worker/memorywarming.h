#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace kiv::worker {

// Arrays of a whole track come and go in an export one after another (the analysis signal, each
// channel's input or intermediate result). Freed blocks stay with the process from here on, so
// that the next one lands on pages already mapped: the first touch of fresh pages can cost more
// than the work on them. The process ends with its job, which gives everything back.
void keepFreedMemory();

// Maps `bytes` of heap for the coming job while the worker waits for its job line: the editor's
// export starts its worker ahead of decoding the track, and names the memory that its arrays will
// take. A thread of its own maps the block 2 MiB at a time until stop() or the block's end; stop()
// then frees it into the heap, which keeps it (keepFreedMemory) for the job's own arrays. On a
// virtual machine mapping fresh memory costs about a millisecond per megabyte, as much as the
// resampling of it.
class MemoryWarming {
public:
    explicit MemoryWarming(std::size_t bytes);
    ~MemoryWarming() { stop(); }
    MemoryWarming(const MemoryWarming&) = delete;
    MemoryWarming& operator=(const MemoryWarming&) = delete;

    void stop();

private:
    void* m_block = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kiv::worker
