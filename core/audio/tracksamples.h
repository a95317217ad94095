#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Memory for the samples of a whole track (tens of megabytes per channel). Its first touch can
// cost more than the work on it: a page fault per 4 KiB page, each far slower in a virtual machine
// than the samples' own processing. Arrays of this size therefore ask the system for huge pages
// (Linux's transparent huge pages, where they are offered on request) before anything touches
// them; elsewhere, or when the system declines, nothing changes. The contents never depend on it.
namespace kiv::TrackSamples {

// Asks for huge pages under the whole 2 MiB blocks of [data, data + bytes), none of which may
// have been touched yet for the advice to count.
void adviseHugePages(void* data, std::size_t bytes);

// A vector of `count` zeros whose memory was advised, and then mapped in by the kernel on a few
// threads at once where it offers that, before the zeros were written on this thread.
std::vector<float> zeros(std::int64_t count);

} // namespace kiv::TrackSamples
