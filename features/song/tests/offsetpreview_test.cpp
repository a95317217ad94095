// The preview of a note-offset change alone, on test time.
#include "features/song/offsetpreview.h"
#include "testsupport/manualclock.h"

#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

TEST(OffsetPreview, showsUntil1500msAfterTheLastChangeAndTellsWhenItGoes) {
    auto time = std::make_shared<testing::ManualClock>();
    int hidden = 0;
    // Counts how often the preview reports that it went: once per lapse, and never after a cancel.
    OffsetPreview preview(time, [&] { ++hidden; });
    EXPECT_FALSE(preview.shown());
    preview.show();
    testing::runFor(*time, 1'000'000);
    preview.show();
    // Times are in microseconds: this stops 1 µs short of 1500 ms after the second show, though
    // 2.5 s have passed since the first.
    testing::runFor(*time, 1'499'999);
    EXPECT_TRUE(preview.shown()) << "1500 ms after the last change";
    EXPECT_EQ(hidden, 0) << "the first change's time is gone with it";
    testing::runFor(*time, 1);
    EXPECT_FALSE(preview.shown());
    EXPECT_EQ(hidden, 1);

    preview.show();
    // Cancelling drops the pending hide without hiding, so the preview stays up and the callback
    // is not called.
    preview.cancel();
    testing::runFor(*time, 5'000'000);
    EXPECT_TRUE(preview.shown()) << "a cancelled preview stands";
    EXPECT_EQ(hidden, 1) << "and tells nothing";
}

} // namespace
} // namespace kiv
