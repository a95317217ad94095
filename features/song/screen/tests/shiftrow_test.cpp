/*
 * Tests the timing-shift controls. Text helpers turn a millisecond offset into words, and the
 * arrow is checked as a path, a painter, a widget and text with arrows read as words. ShiftRowTest
 * places each ShiftRow in a themed frame under a vertical layout. It records the steps passed to
 * onNudge and counts onReset calls, then taps the centres of the rectangles the row reports for
 * its value and step buttons.
 */
#include "core/ui/theme.h"
#include "features/song/screen/shiftrow.h"

#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ShiftWords, wordsEarlierAndLaterAndTheZeroText) {
    // Negative offsets read as earlier and positive ones as later, by their absolute value. Zero
    // uses the default text unless another is given.
    EXPECT_EQ(shiftWords(-10), "раньше на 10 мс");
    EXPECT_EQ(shiftWords(50), "позже на 50 мс");
    EXPECT_EQ(shiftWords(0), "как в песне");
    EXPECT_EQ(shiftWords(0, "как записано"), "как записано");
    EXPECT_EQ(shiftStepHint("Ноты", -50), "Ноты раньше на 50 мс");
    EXPECT_EQ(shiftStepHint("Голос", 10), "Голос позже на 10 мс");
}

TEST(ShiftWords, theVoiceCaptionNamesTheLatencyFromOneMillisecond) {
    // The latency prefix appears only from 1 ms. Zero and negative values return the hint
    // unchanged.
    EXPECT_EQ(voiceShiftCaption(0, "Подгоняй"), "Подгоняй");
    EXPECT_EQ(voiceShiftCaption(-5, "Подгоняй"), "Подгоняй");
    EXPECT_EQ(voiceShiftCaption(1, "Подгоняй"), "авто: задержка звука 1 мс · Подгоняй");
}

// Collects each element point of the path in drawing order, so the tests can check the corners.
std::vector<QPointF> corners(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return points;
}

TEST(ShiftArrow, pointsItsTipAtTheMiddleOfTheOtherSide) {
    const QRectF box(0, 0, 8, 10);
    // In an 8×10 box, the left-pointing arrow runs from the top-right corner to the middle of the
    // left side (0,5), then to the bottom-right. The right-pointing arrow mirrors this.
    const std::vector<QPointF> left = corners(shiftArrowPath(box, true));
    ASSERT_GE(left.size(), 3u);
    EXPECT_EQ(left[0], QPointF(8, 0));
    EXPECT_EQ(left[1], QPointF(0, 5));
    EXPECT_EQ(left[2], QPointF(8, 10));
    const std::vector<QPointF> right = corners(shiftArrowPath(box, false));
    EXPECT_EQ(right[0], QPointF(0, 0));
    EXPECT_EQ(right[1], QPointF(8, 5));
    EXPECT_EQ(right[2], QPointF(0, 10));

    // Painted: the tip's side is filled only near its middle.
    QImage image(8, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintShiftArrow(painter, box, true, Qt::white);
    painter.end();
    // The pixel near the tip at (1,5) is filled, and the corner beside the tip at (0,0) is empty.
    // The pixel at (7,1), on the wide side, is filled.
    EXPECT_GT(qAlpha(image.pixel(1, 5)), 100);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(7, 1)), 100);
}

TEST(ShiftArrow, repaintsOnlyForAnotherDirectionOrColour) {
    const ShiftArrowPainter base{true, Qt::white};
    // Only a change of direction or colour asks for a repaint. An equal painter does not.
    EXPECT_FALSE((ShiftArrowPainter{true, Qt::white}).shouldRepaint(base));
    EXPECT_TRUE((ShiftArrowPainter{false, Qt::white}).shouldRepaint(base));
    EXPECT_TRUE((ShiftArrowPainter{true, Qt::red}).shouldRepaint(base));
}

TEST(ShiftArrow, isAsWideAsFourFifthsOfItsHeightAndTakesTheTextColour) {
    ShiftArrow arrow(true, 10);
    // A height of 10 gives a width of 8 (four fifths). The palette's WindowText applies until an
    // explicit colour replaces it.
    EXPECT_EQ(arrow.sizeHint(), QSize(8, 10));
    QPalette palette = arrow.palette();
    palette.setColor(QPalette::WindowText, Qt::green);
    arrow.setPalette(palette);
    EXPECT_EQ(arrow.effectiveColor(), QColor(Qt::green));
    arrow.setColor(QColor(Qt::red));
    EXPECT_EQ(arrow.effectiveColor(), QColor(Qt::red));
}

TEST(ShiftArrowText, readsTheArrowsAsWordsAndDrawsThemInline) {
    const QString spoken = ShiftArrowText::spokenText();
    EXPECT_TRUE(
        spoken.startsWith("Ноты приходят позже музыки — жми «раньше», раньше — «позже». Двигаются ноты"));
    // The spoken text must hold no ◀ or ▶ glyphs (U+25C0, U+25B6), only words. It is also the
    // accessible name.
    EXPECT_FALSE(spoken.contains(QChar(0x25C0)) || spoken.contains(QChar(0x25B6)));
    ShiftArrowText text;
    EXPECT_EQ(text.accessibleName(), spoken);
    // Narrower widths wrap into more lines, so they need more height.
    EXPECT_GT(text.heightForWidth(150), text.heightForWidth(600));
}

class ShiftRowTest : public ::testing::Test {
protected:
    ShiftRowTest() { buildAppTheme().applyTo(&frame); }

    ShiftRow* makeRow(const QString& label, int valueMs, int width = 700) {
        ShiftRow::Config config;
        config.label = label;
        config.hintName = "Ноты";
        config.valueMs = valueMs;
        config.resetTooltip = "Вернуть как в песне";
        config.onNudge = [this](int step) { nudges.push_back(step); };
        config.onReset = [this] { ++resets; };
        auto* row = new ShiftRow(config);
        // Each call sets a new layout on the frame. Qt allows only one layout per widget, so tests
        // delete the old layout before making a second row.
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        layout->addStretch();
        frame.resize(width, 120);
        frame.show();
        // Events are processed so the row has its final geometry before rectangles are read.
        QCoreApplication::processEvents();
        return row;
    }

    static void tap(ShiftRow* row, const QRectF& rect) {
        // Clicks at the rectangle's centre, rounded to whole pixels.
        QTest::mouseClick(row, Qt::LeftButton, {}, rect.center().toPoint());
    }

    QWidget frame;
    std::vector<int> nudges;
    int resets = 0;
};

TEST_F(ShiftRowTest, atZeroTheValueIsGreyAndATapOnItDoesNothing) {
    ShiftRow* row = makeRow("Ноты", 0);
    EXPECT_EQ(row->valueText(), "как в песне");
    EXPECT_NE(row->valueColor(), MeaningColors::amber);
    // At zero, the value is not a reset target: a tap does nothing and it has no tooltip.
    tap(row, row->valueRect());
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(row->toolTipAt(row->valueRect().center()), "");
}

TEST_F(ShiftRowTest, aShiftedValueIsAmberAndATapResetsItOnce) {
    ShiftRow* row = makeRow("Ноты", -10);
    EXPECT_EQ(row->valueText(), "раньше на 10 мс");
    EXPECT_EQ(row->valueColor(), MeaningColors::amber);
    EXPECT_EQ(row->toolTipAt(row->valueRect().center()), "Вернуть как в песне");
    // A shifted value is a reset target: one tap resets once and nudges nothing.
    tap(row, row->valueRect());
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(nudges.empty());
}

TEST_F(ShiftRowTest, stepButtonsStandInOrderAndNudgeByTheirStep) {
    ShiftRow* row = makeRow("Ноты", 0);
    const std::vector<int> order{-50, -10, 10, 50};
    double lastX = -1;
    // Steps must run left to right as −50, −10, then the value, then +10, +50. Each has its own
    // tooltip and reports its own step when tapped.
    for (int step : order) {
        const QRectF rect = row->stepRect(step);
        ASSERT_FALSE(rect.isEmpty()) << step;
        EXPECT_GT(rect.left(), lastX) << step;
        lastX = rect.left();
        if (step == 10) {
            EXPECT_GT(rect.left(), row->valueRect().right());
        }
        EXPECT_EQ(row->toolTipAt(rect.center()), shiftStepHint("Ноты", step));
        tap(row, rect);
    }
    EXPECT_EQ(nudges, order);
    EXPECT_EQ(resets, 0);
}

TEST_F(ShiftRowTest, aCaptionOfTwoWordsBreaksIntoTwoLines) {
    // A two-word caption wraps onto two lines, and a one-word caption stays on one.
    EXPECT_EQ(makeRow("Дорожка голоса", 0)->labelLineCount(), 2);
    delete frame.layout();
    qDeleteAll(frame.findChildren<ShiftRow*>());
    EXPECT_EQ(makeRow("Ноты", 0)->labelLineCount(), 1);
}

TEST_F(ShiftRowTest, aLongValueWidensTheRowWhichThenShrinksAsAWholeToFit) {
    ShiftRow* wide = makeRow("Ноты", 10);
    // The width reserved for the value covers ordinary values, so moving from 10 to −10 keeps the
    // natural width the same.
    const double reserved = wide->naturalSize().width();
    wide->setValueMs(-10);
    EXPECT_DOUBLE_EQ(wide->naturalSize().width(), reserved); // the value's width is reserved
    wide->setValueMs(-1234); // "раньше на 1234 мс" is wider than the reserved "раньше на 888 мс"
    EXPECT_GT(wide->naturalSize().width(), reserved);
    EXPECT_DOUBLE_EQ(wide->scale(), 1.0); // never enlarged in a wide parent
    EXPECT_LE(wide->width(), frame.width());

    delete frame.layout();
    qDeleteAll(frame.findChildren<ShiftRow*>());
    // In a 220 px parent, the whole row is scaled below 1. Its scaled natural size and every step
    // rectangle must fit inside its width.
    ShiftRow* narrow = makeRow("Ноты", 1234, 220);
    QCoreApplication::processEvents();
    EXPECT_LT(narrow->scale(), 1.0);
    EXPECT_LE(narrow->naturalSize().width() * narrow->scale(), narrow->width() + 0.01);
    EXPECT_LE(narrow->naturalSize().height() * narrow->scale(), narrow->height() + 0.01);
    EXPECT_GE(narrow->stepRect(-50).left(), -0.01);
    EXPECT_LE(narrow->stepRect(50).right(), narrow->width() + 0.01);
    EXPECT_LE(narrow->width(), 220);
    // Taps still land on the shrunk parts.
    tap(narrow, narrow->stepRect(50));
    EXPECT_EQ(nudges, std::vector<int>{50});
}

} // namespace
} // namespace kiv
