/*
 * Checks NoteFieldGeometry against hand-computed numbers. One test places chart and run times on
 * the horizontal axis around the playhead, and the other covers the values that depend on pitch
 * span, zoom and vertical pan, including where the pan is clamped.
 */
#include "features/song/screen/notefieldgeometry.h"
#include "features/song/screen/timelinepainter.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(NoteFieldGeometry, placesChartAndRunTimesAroundThePlayhead) {
    NoteFieldState st;
    st.position = 10;
    st.noteOffsetSec = 0.5;
    const struct {
        double speed;
        double tc; // chart seconds at the playhead: the offset counts in chart time
    } cases[] = {{2, 9.75}, {1, 9.5}, {0, 9.5}, {-1, 9.5}};
    for (const auto& c : cases) {
        st.speed = c.speed;
        const NoteFieldGeometry g(QSizeF(1000, 400), st);
        // In a 1000 px wide field the playhead sits at 280 px, and one chart second spans 140 px
        // at any speed, so tc + 1 lands at 420.
        EXPECT_DOUBLE_EQ(g.x0, 280) << c.speed;
        EXPECT_DOUBLE_EQ(g.tc, c.tc) << c.speed;
        EXPECT_DOUBLE_EQ(g.noteX(c.tc + 1), 420) << c.speed;
        // Run time 9 is one second before the position of 10, so it lands at 280 − 140 = 140 px.
        EXPECT_DOUBLE_EQ(g.runX(9), 140) << c.speed; // run time ignores the offset
        EXPECT_DOUBLE_EQ(g.windowStart, c.tc - 2) << c.speed;
        // The window runs from 280 ÷ 140 = 2 s before tc to 720 ÷ 140 s after it, which are the
        // field's left and right edges.
        EXPECT_DOUBLE_EQ(g.windowEnd, c.tc + 720.0 / 140) << c.speed;
        EXPECT_DOUBLE_EQ(g.noteX(g.windowStart), 0) << c.speed;
        EXPECT_DOUBLE_EQ(g.noteX(g.windowEnd), 1000) << c.speed;
    }
}

TEST(NoteFieldGeometry, sizesRowsByZoomAndClampsThePan) {
    NoteFieldState st;
    st.loMidi = 48;
    st.hiMidi = 71; // rows 47 to 72, centred on 59.5
    const struct {
        double height, span, zoom, vPan;
        double r, p;
        bool keyColumn;
    } cases[] = {
        {300, 25, 1, 50, 10.08, 0, true},    // zoom 1 never pans
        {300, 25, 2, 500, 20.16, 102, true}, // 2 x 0.42 x 300 - 150
        {300, 25, 2, -500, 20.16, -102, true}, {300, 25, 2, 40, 20.16, 40, true},
        {300, 31, 1, 0, 252.0 / 31, 0, true}, // just above 8 px
        {300, 40, 1, 0, 6.3, 0, false},
    };
    for (const auto& c : cases) {
        st.midiSpan = c.span;
        st.zoom = c.zoom;
        st.vPan = c.vPan;
        const NoteFieldGeometry g(QSizeF(600, c.height), st);
        EXPECT_NEAR(g.r, c.r, 1e-9) << c.span << " " << c.zoom;
        EXPECT_DOUBLE_EQ(g.p, c.p) << c.vPan;
        EXPECT_NEAR(g.h, 0.36 * c.r, 1e-9);
        EXPECT_EQ(g.keyColumn, c.keyColumn) << c.span;
        EXPECT_DOUBLE_EQ(g.e, c.keyColumn ? 32 : 2);
        EXPECT_DOUBLE_EQ(g.y(59.5), 150 + c.p);
        EXPECT_NEAR(g.y(60.5), 150 + c.p - c.r, 1e-9) << "higher pitches stand higher";
    }
    // At 1000 px and zoom 1 the same formula gives 420 − 500, which is negative and comes back as
    // 0.
    EXPECT_DOUBLE_EQ(NoteFieldGeometry::maxPanPx(300, 2), 102);
    EXPECT_DOUBLE_EQ(NoteFieldGeometry::maxPanPx(1000, 1), 0);
}

} // namespace
} // namespace kiv
