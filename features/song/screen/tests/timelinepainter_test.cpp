#include "features/song/screen/timelinepainter.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(TimelinePainter, limitsThePanByTheZoom) {
    EXPECT_DOUBLE_EQ(TimelinePainter::maxPanPx(300, 2), 102);
}

} // namespace
} // namespace kiv
