#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <vector>

namespace kiv {

// Items 0 to count - 1 made on threads of their own, up to `ahead` at a time, and taken in order
// on the calling thread: make(i, buffer) fills buffer i % ahead, take(i, buffer) gets it once it
// is made, and that buffer then serves item i + ahead, so that its memory is mapped once. For
// work whose making takes several times longer than its taking (decoding or encoding blocks of
// sound that one thread writes to a file).
//
// A failure of make(i) is thrown at take's turn of item i; when make or take throws, the items
// still being made are waited for before the failure propagates. So it is when a thread cannot be
// started (std::system_error, EAGAIN, for want of memory for its stack): the caller can then
// free what it holds and do the work another way.
template <typename Buffer, typename Make, typename Take>
void makeAheadInOrder(std::int64_t count, std::int64_t ahead, Make&& make, Take&& take) {
    ahead = std::clamp<std::int64_t>(ahead, 1, std::max<std::int64_t>(count, 1));
    std::vector<Buffer> buffers(static_cast<std::size_t>(ahead));
    // Declared after the buffers, so gone first: a future waits for its thread when it goes.
    std::deque<std::future<void>> made;
    std::int64_t next = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        for (; next < count && next < i + ahead; ++next) {
            Buffer& into = buffers[static_cast<std::size_t>(next % ahead)];
            made.push_back(std::async(std::launch::async, [&make, &into, next] { make(next, into); }));
        }
        made.front().get();
        made.pop_front();
        take(i, buffers[static_cast<std::size_t>(i % ahead)]);
    }
}

} // namespace kiv
