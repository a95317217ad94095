#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kiv {

// Two stages of one conversion on two threads, with a bounded queue between them: the stage that
// reads and decodes a file runs ahead of the one that encodes or writes what it decoded, so that
// their times overlap instead of adding up. The items pass in order; the queue holds at most
// `capacity` of them, so the reader never runs far ahead in memory.
//
// `produce(push)` runs on a thread of its own and hands its items to push(item), which answers an
// item that the writer is done with (or a new one) for the reader to fill again, so that the same
// few buffers go round; `consume(item)` runs on the calling thread for each item. A failure on
// either side stops both: the reader's failure is thrown on the calling thread once the writer
// reaches it (the items before it are consumed first), the writer's stops the reader at its next
// push(). handOff returns or throws only after the reader's thread has ended. When that thread
// cannot be started (std::system_error, EAGAIN), handOff throws that before anything is produced.
template <typename Item, typename Produce, typename Consume>
void handOff(std::size_t capacity, Produce&& produce, Consume&& consume) {
    // A side that has to wait sleeps until the queue is half full (or half empty) again rather
    // than until the next item: on a busy machine every wake-up waits for the processor, so the
    // threads meet a few dozen times per file instead of at every item.
    const std::size_t half = std::max<std::size_t>(capacity / 2, 1);
    struct Queue {
        std::mutex mutex;
        std::condition_variable readerWakes, writerWakes;
        std::deque<Item> items;
        std::vector<Item> spares; // consumed, for the reader to fill again
        bool readerWaits = false;
        bool writerWaits = false;
        bool ended = false;     // the reader pushes nothing more
        bool abandoned = false; // the writer takes nothing more
        std::exception_ptr failure;
    } queue;
    struct Abandoned {};

    std::thread reader([&] {
        std::exception_ptr failure;
        try {
            produce([&](Item item) -> Item {
                std::unique_lock lock(queue.mutex);
                if (queue.items.size() >= capacity) {
                    queue.readerWaits = true;
                    queue.readerWakes.wait(lock,
                                           [&] { return queue.abandoned || queue.items.size() <= half; });
                    queue.readerWaits = false;
                }
                if (queue.abandoned)
                    throw Abandoned{};
                queue.items.push_back(std::move(item));
                if (queue.writerWaits && queue.items.size() >= half)
                    queue.writerWakes.notify_one();
                if (queue.spares.empty())
                    return Item{};
                Item spare = std::move(queue.spares.back());
                queue.spares.pop_back();
                return spare;
            });
        } catch (const Abandoned&) {
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(queue.mutex);
        queue.ended = true;
        queue.failure = failure;
        queue.writerWakes.notify_one();
    });

    auto next = [&](std::optional<Item> done) -> std::optional<Item> {
        std::unique_lock lock(queue.mutex);
        if (done)
            queue.spares.push_back(std::move(*done));
        if (queue.items.empty() && !queue.ended) {
            queue.writerWaits = true;
            queue.writerWakes.wait(lock, [&] { return queue.ended || queue.items.size() >= half; });
            queue.writerWaits = false;
        }
        if (queue.items.empty()) {
            if (queue.failure)
                std::rethrow_exception(queue.failure);
            return std::nullopt;
        }
        std::optional<Item> item(std::move(queue.items.front()));
        queue.items.pop_front();
        if (queue.readerWaits && queue.items.size() <= half)
            queue.readerWakes.notify_one();
        return item;
    };
    try {
        std::optional<Item> item;
        while ((item = next(std::move(item))))
            consume(*item);
    } catch (...) {
        {
            std::lock_guard lock(queue.mutex);
            queue.abandoned = true;
            queue.readerWakes.notify_one();
        }
        reader.join();
        throw;
    }
    reader.join();
}

} // namespace kiv
