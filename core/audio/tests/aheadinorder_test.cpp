#include "core/audio/aheadinorder.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;

// What the makers and the taker saw, shared between their threads.
struct Watch {
    std::mutex mutex;
    std::set<const void*> taken;     // the buffers that take is reading now
    std::vector<std::int64_t> order; // the items in the order take got them
    int reused = 0;                  // times a maker wrote into a buffer that take was reading
    std::atomic<int> making{0};      // makers still running
    std::atomic<std::int64_t> made{0};

    bool isTaken(const void* buffer) {
        const std::lock_guard lock(mutex);
        return taken.count(buffer) != 0;
    }
};

// Item i is a buffer of 256 copies of i; making it takes 0 to 1.2 ms, unevenly, and writes the
// buffer in two halves around the wait, so that a maker racing a take leaves a mark either way.
void makeItem(Watch& watch, std::int64_t i, std::vector<std::int64_t>& buffer) {
    ++watch.making;
    if (watch.isTaken(&buffer)) {
        const std::lock_guard lock(watch.mutex);
        ++watch.reused;
    }
    buffer.assign(256, -1);
    std::fill(buffer.begin(), buffer.begin() + 128, i);
    std::this_thread::sleep_for(std::chrono::microseconds(i * 7919 % 7 * 200));
    std::fill(buffer.begin() + 128, buffer.end(), i);
    if (watch.isTaken(&buffer)) {
        const std::lock_guard lock(watch.mutex);
        ++watch.reused;
    }
    ++watch.made;
    --watch.making;
}

// Take checks the buffer as it gets it and again after a pause, while the makers run on.
void takeItem(Watch& watch, std::int64_t i, const std::vector<std::int64_t>& buffer) {
    {
        const std::lock_guard lock(watch.mutex);
        watch.taken.insert(&buffer);
        watch.order.push_back(i);
    }
    const std::vector<std::int64_t> expected(256, i);
    EXPECT_EQ(buffer, expected) << "item " << i << " as taken";
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(buffer, expected) << "item " << i << " after a pause in its take";
    const std::lock_guard lock(watch.mutex);
    watch.taken.erase(&buffer);
}

TEST(MakeAheadInOrder, takesEveryItemInOrderFromABufferThatNoMakerTouchesMeanwhile) {
    for (const std::int64_t ahead : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE(ahead);
        Watch watch;
        const std::int64_t count = 120;
        makeAheadInOrder<std::vector<std::int64_t>>(
            count, ahead,
            [&](std::int64_t i, std::vector<std::int64_t>& buffer) { makeItem(watch, i, buffer); },
            [&](std::int64_t i, const std::vector<std::int64_t>& buffer) { takeItem(watch, i, buffer); });
        EXPECT_EQ(watch.reused, 0);
        ASSERT_EQ(watch.order.size(), std::size_t(count));
        for (std::int64_t i = 0; i < count; ++i)
            EXPECT_EQ(watch.order[std::size_t(i)], i);
    }
}

// No items: nothing is made or taken. One item, whatever `ahead` asks.
TEST(MakeAheadInOrder, noItemsAndOneItem) {
    for (const std::int64_t count : {0, 1}) {
        for (const std::int64_t ahead : {0, 1, 5}) {
            SCOPED_TRACE(std::to_string(count) + " items, ahead " + std::to_string(ahead));
            Watch watch;
            makeAheadInOrder<std::vector<std::int64_t>>(
                count, ahead,
                [&](std::int64_t i, std::vector<std::int64_t>& buffer) { makeItem(watch, i, buffer); },
                [&](std::int64_t i, const std::vector<std::int64_t>& buffer) { takeItem(watch, i, buffer); });
            EXPECT_EQ(watch.made, count);
            EXPECT_EQ(watch.order, std::vector<std::int64_t>(std::size_t(count), 0));
        }
    }
}

// A failure of make(i) comes out at take's turn of item i, after items 0 to i - 1 were taken and
// none after; the makers already under way have ended by then, and so has a failing take's.
TEST(MakeAheadInOrder, aFailureOfAMakerOrOfTheTakeComesOutOnceTheMakersUnderWayHaveEnded) {
    for (const bool inTake : {false, true}) {
        for (const std::int64_t ahead : {1, 3, 4}) {
            SCOPED_TRACE(std::string(inTake ? "take" : "make") + " fails, ahead " + std::to_string(ahead));
            Watch watch;
            const std::int64_t failing = 10;
            std::vector<std::int64_t> taken;
            try {
                makeAheadInOrder<std::vector<std::int64_t>>(
                    40, ahead,
                    [&](std::int64_t i, std::vector<std::int64_t>& buffer) {
                        if (!inTake && i == failing)
                            throw std::runtime_error("item 10 cannot be made");
                        makeItem(watch, i, buffer);
                        // The later items take their time: the failure must wait for them.
                        if (i > failing)
                            std::this_thread::sleep_for(20ms);
                    },
                    [&](std::int64_t i, const std::vector<std::int64_t>& buffer) {
                        if (inTake && i == failing)
                            throw std::runtime_error("item 10 cannot be taken");
                        takeItem(watch, i, buffer);
                        taken.push_back(i);
                    });
                ADD_FAILURE() << "no failure came out";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), inTake ? "item 10 cannot be taken" : "item 10 cannot be made");
                EXPECT_EQ(watch.making, 0);
            }
            std::vector<std::int64_t> expected;
            for (std::int64_t i = 0; i < failing; ++i)
                expected.push_back(i);
            EXPECT_EQ(taken, expected);
            // None made past what was under way when item 10 came to its turn.
            EXPECT_LE(watch.made, failing + ahead);
        }
    }
}

} // namespace
} // namespace kiv
