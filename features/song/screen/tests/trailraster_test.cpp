#include "features/song/screen/trailraster.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kiv {
namespace {

QImage transparent(QSize size, double ratio = 1) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

TEST(TrailRaster, drawsARoundCappedLineThreePixelsWide) {
    TrailRaster trail;
    QImage image = transparent({100, 40});
    trail.begin(QRectF(0, 0, 100, 40));
    trail.segment({20.5, 20.5}, {60.5, 20.5});
    {
        QPainter p(&image);
        trail.drawOnto(p, QColor::fromRgba(0xCCFFB020));
    }
    EXPECT_EQ(alphaAt(image, 40, 20), 0xCC); // on the line, the colour's own alpha
    EXPECT_EQ(alphaAt(image, 40, 21), 0xCC); // 1 px off: inside the half width of 1.5
    EXPECT_EQ(alphaAt(image, 40, 23), 0);    // 2.5 px off
    EXPECT_EQ(alphaAt(image, 61, 20), 0xCC); // the round cap beyond the end
    EXPECT_EQ(alphaAt(image, 63, 20), 0);
    EXPECT_EQ(alphaAt(image, 62, 22), 0) << "a round cap leaves the square's corner";
}

TEST(TrailRaster, coversAJoinOnceAndStaysInsideItsArea) {
    TrailRaster trail;
    QImage image = transparent({100, 40});
    // Two segments meeting at (50, 20), and one running on beyond the area's right edge at 70.
    trail.begin(QRectF(0, 0, 70, 40));
    trail.segment({30.5, 20.5}, {50.5, 20.5});
    trail.segment({50.5, 20.5}, {50.5, 35.5});
    trail.segment({60.5, 10.5}, {95.5, 10.5});
    {
        QPainter p(&image);
        trail.drawOnto(p, QColor::fromRgba(0x80FFB020));
    }
    EXPECT_EQ(alphaAt(image, 50, 20), 0x80) << "the join laid on twice";
    EXPECT_EQ(alphaAt(image, 50, 30), 0x80);
    EXPECT_EQ(alphaAt(image, 65, 10), 0x80);
    EXPECT_EQ(alphaAt(image, 80, 10), 0) << "beyond the area and the line's half width";
}

TEST(TrailRaster, startsEachFrameCleanAndDrawsOnDevicePixels) {
    TrailRaster trail;
    const QColor color = QColor::fromRgba(0xFFFFB020);
    trail.begin(QRectF(0, 0, 100, 40));
    trail.segment({10.5, 10.5}, {40.5, 10.5});
    QImage first = transparent({100, 40});
    {
        QPainter p(&first);
        trail.drawOnto(p, color);
    }
    ASSERT_EQ(alphaAt(first, 20, 10), 255);

    // The next frame has only its own segment, drawn at twice the pixels: 6 device pixels wide.
    QImage second = transparent({100, 40}, 2);
    trail.begin(QRectF(0, 0, 100, 40));
    trail.segment({10.25, 30.25}, {40.25, 30.25});
    {
        QPainter p(&second);
        trail.drawOnto(p, color, 2);
    }
    EXPECT_EQ(alphaAt(second, 40, 20), 0) << "the last frame's line";
    EXPECT_EQ(alphaAt(second, 40, 60), 255);
    EXPECT_EQ(alphaAt(second, 40, 62), 255);
    EXPECT_EQ(alphaAt(second, 40, 65), 0);

    // A frame without segments draws nothing.
    QImage empty = transparent({100, 40});
    trail.begin(QRectF(0, 0, 100, 40));
    {
        QPainter p(&empty);
        trail.drawOnto(p, color);
    }
    EXPECT_EQ(alphaAt(empty, 20, 10), 0);
}

} // namespace
} // namespace kiv
