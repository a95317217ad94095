/*
 * Checks the roll's painters and geometry by painting into images and reading back single pixels.
 * It covers the grid's note colours, row bands and lines, the ruler's marks and playhead, the key
 * column's names, the overlay's band and playhead, and how the label caches wrap text and empty at
 * capacity. Small helpers build notes and black canvases. rowMiddle gives the y of a row's centre
 * with MIDI 84 on top, so 49 rows run from 84 down to 36. Pixel positions follow from 24 px cells
 * of 120 ticks each, so 480 ticks are 96 px.
 */
#include "features/deskeditor/roll/deskgeometry.h"
#include "features/deskeditor/roll/desklabelcache.h"
#include "features/deskeditor/roll/deskpainters.h"
#include "features/deskeditor/roll/deskselection.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Row band colours, compared exactly against pixels sampled where no note or line lies.
constexpr QRgb kBlackRow = 0xFF11151E;
constexpr QRgb kWhiteRow = 0xFF161C28;

// Builds a shared note; the syllable stays empty unless given.
std::shared_ptr<DeskNote> note(int midi, std::int64_t startTick, std::int64_t durationTicks,
                               std::optional<QString> syllable = {}) {
    auto made = std::make_shared<DeskNote>();
    made->midi = midi;
    made->startTick = startTick;
    made->durationTicks = durationTicks;
    made->syllable = syllable;
    return made;
}

// Black fill, so any pixel a painter leaves untouched reads 0xFF000000.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// Paints the grid over the whole `size` on a fresh black canvas.
QImage paintGrid(const DeskGridPainter& grid, QSize size) {
    QImage image = canvas(size.width(), size.height());
    QPainter painter(&image);
    grid.paint(painter, size);
    return image;
}

// Example: MIDI 60 with 16 px rows gives (84 - 60) * 16 + 8 = 392.
double rowMiddle(int midi, double rowH = 16) {
    return (84 - midi) * rowH + rowH / 2;
}

TEST(DeskGridPainter, fillsSelectedNotesAmberAndOthersBlueOverRowBandsOfTheSoundingPitch) {
    DeskLabelCache labels = DeskLabelCache::noteLabels();
    // The third note lasts one tick, which is 0.2 px at 120 ticks per 24 px cell, so its drawn
    // width comes from the painter itself.
    const DeskNotes notes = {note(60, 0, 480), note(62, 480, 480), note(64, 960, 1)};
    DeskSelection selection;
    selection.add(notes[1]);
    // Arguments in order: notes, selection, cell width 24, row height 16, no scroll window,
    // transposition 0, label cache.
    DeskGridPainter grid{&notes, &selection, 24, 16, std::nullopt, 0, &labels};
    const QImage image = paintGrid(grid, QSize(400, 49 * 16));
    // Note 60 spans x 0..96 and note 62 spans x 96..192; each is sampled at its middle.
    EXPECT_EQ(image.pixel(48, int(rowMiddle(60))), 0xFF6C8CFFu);
    EXPECT_EQ(image.pixel(96 + 48, int(rowMiddle(62))), 0xFFFFB020u);
    // A note of one tick is 3 px wide and has no room for its syllable.
    EXPECT_EQ(image.pixel(192 + 1, int(rowMiddle(64))), 0xFF6C8CFFu);
    EXPECT_NE(image.pixel(192 + 5, int(rowMiddle(64))), 0xFF6C8CFFu);
    // Rows are shaded by key colour: 61 is a black key, 60 white; with a transposition of -1
    // the row of 61 sounds as 60 and turns white.
    EXPECT_EQ(image.pixel(380, int(rowMiddle(61))), kBlackRow);
    EXPECT_EQ(image.pixel(380, int(rowMiddle(59))), kWhiteRow);
    // transpose is a plain field, so the same painter is painted again after changing it.
    grid.transpose = -1;
    EXPECT_EQ(paintGrid(grid, QSize(400, 49 * 16)).pixel(380, int(rowMiddle(61))), kWhiteRow);
}

TEST(DeskGridPainter, drawsAllFiftyRowLinesTheLastOnTheBottomRow) {
    // MIDI 36, the lowest row, is a white key: its band is kWhiteRow and a row line lightens it.
    const DeskGridPainter grid{nullptr, nullptr, 24, 16, std::nullopt, 0, nullptr};
    // Null notes, selection and labels leave only bands and lines. Ratio 2 doubles the device
    // pixels for the same logical size, so the row lines are checked against the device grid as
    // well.
    for (const double ratio : {1.0, 2.0}) {
        QImage image(int(400 * ratio), int(49 * 16 * ratio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        QPainter painter(&image);
        grid.paint(painter, QSize(400, 49 * 16));
        painter.end();
        const int x = int(380 * ratio);
        const QRgb band = image.pixel(x, int(rowMiddle(36) * ratio));
        EXPECT_EQ(band, kWhiteRow) << ratio;
        // Each of the 49 row tops at k * 16 must differ from the middle of its row; together with
        // the bottom line that makes fifty lines.
        for (int k = 0; k < 49; ++k)
            EXPECT_NE(image.pixel(x, int(k * 16 * ratio)), image.pixel(x, int((k * 16 + 8) * ratio)))
                << k << " at " << ratio;
        // The bottom line takes the last device pixel while the one above still shows the band, so
        // the line is one device pixel thick.
        EXPECT_NE(image.pixel(x, image.height() - 1), band) << "the bottom line at " << ratio;
        EXPECT_EQ(image.pixel(x, image.height() - 2), band) << ratio;
    }
}

TEST(DeskGridPainter, drawsSixteenthLinesFromFourteenPixelsPerCell) {
    // 13.9 and 14.0 lie on either side of the threshold. The line at cell one may fall on x 13 or
    // 14, so both pixels are read.
    for (const double cellW : {13.9, 14.0}) {
        const DeskNotes none;
        const DeskGridPainter grid{&none, nullptr, cellW, 16, std::nullopt, 0, nullptr};
        const QImage image = paintGrid(grid, QSize(200, 49 * 16));
        // Row 59 is a white key, so pixels without a line read kWhiteRow.
        const int y = int(rowMiddle(59));
        const bool lineAtCellOne = image.pixel(13, y) != kWhiteRow || image.pixel(14, y) != kWhiteRow;
        EXPECT_EQ(lineAtCellOne, cellW >= 14) << cellW;
        // Beat lines at every zoom.
        const int beat = int(4 * cellW);
        EXPECT_TRUE(image.pixel(beat, y) != kWhiteRow || image.pixel(beat - 1, y) != kWhiteRow) << cellW;
    }
}

TEST(DeskGridPainter, drawsOnlyWhatTheScrollerShowsWidenedBy24Pixels) {
    DeskGridPainter grid;
    // A default painter has no scroll window and covers the whole width.
    EXPECT_EQ(grid.visibleX(QSizeF(3000, 100)), std::make_pair(0.0, 3000.0)); // not attached yet
    // Window at 1000, 500 wide: with 24 px on both sides that is 976..1524.
    grid.scroll = DeskScrollWindow{1000, 500};
    EXPECT_EQ(grid.visibleX(QSizeF(3000, 100)), std::make_pair(976.0, 1524.0));
    // The right edge is clamped to the 3000 px width, giving 2776..3000.
    grid.scroll = DeskScrollWindow{2800, 500};
    EXPECT_EQ(grid.visibleX(QSizeF(3000, 100)), std::make_pair(2776.0, 3000.0));

    // Notes outside that stretch are skipped before any text work.
    DeskLabelCache labels = DeskLabelCache::noteLabels();
    // The second note starts at tick 12000, which is x 2400, inside 1976..2524. The first note
    // ends at x 96, far to the left.
    const DeskNotes notes = {note(60, 0, 480, "ла"), note(60, 120 * 100, 480, "ми")};
    const DeskGridPainter window{&notes, nullptr, 24, 16, DeskScrollWindow{2000, 500}, 0, &labels};
    paintGrid(window, QSize(3000, 49 * 16));
    // Only the visible note's syllable was laid out and entered the cache.
    EXPECT_EQ(labels.size(), 1);
}

TEST(DeskLabelCache, wrapsATextWiderThanItsLimitOntoMoreLinesAndEmptiesAtCapacity) {
    DeskLabelCache labels = DeskLabelCache::noteLabels();
    // The height of one line, the unit for the wrap check below.
    const double oneLine = labels.layout("ла").size().height();
    // With a limit of 20 px the word needs more than two lines, and its width is checked against
    // 21.
    const QStaticText wrapped = labels.layout("переливается", 20);
    EXPECT_GT(wrapped.size().height(), 2 * oneLine);
    EXPECT_LE(wrapped.size().width(), 21);
    // Each distinct text and limit adds one entry; a repeated lookup adds none.
    EXPECT_EQ(labels.size(), 2);
    labels.layout("ла"); // a hit
    EXPECT_EQ(labels.size(), 2);

    DeskLabelCache ruler = DeskLabelCache::rulerLabels();
    // A thousand distinct numbers fill the ruler cache up to its capacity.
    for (int i = 0; i < 1000; ++i)
        ruler.layout(QString::number(i + 5000));
    // Cell width 24, scroll offset 0, playhead at cell 0, and the filled cache.
    DeskRulerPainter painter{24, [] { return 0.0; }, [] { return 0.0; }, &ruler};
    QImage image = canvas(400, 26);
    QPainter onto(&image);
    painter.paint(onto, QSizeF(400, 26));
    EXPECT_EQ(ruler.size(), 2); // emptied, then bars 1 and 2 laid out again
}

TEST(DeskRulerPainter, marksBarsAndBeatsOnlyAndDrawsThePlayheadInGreen) {
    DeskLabelCache labels = DeskLabelCache::rulerLabels();
    // The first callback is the scroll offset (30 px) and the second is the playhead in cells
    // (10), so 10 * 24 - 30 = 210.
    const DeskRulerPainter ruler{24, [] { return 30.0; }, [] { return 10.0; }, &labels};
    QImage image = canvas(400, 26);
    QPainter painter(&image);
    ruler.paint(painter, QSizeF(400, 26));
    painter.end();
    // The ruler's background, read wherever no mark is drawn.
    const QRgb background = 0xFF171C27;
    // s = 30: the playhead at cell 10 stands at x = 210, with its triangle on top.
    EXPECT_EQ(image.pixel(210, 20), 0xFF2FBF71u);
    EXPECT_EQ(image.pixel(210, 2), 0xFF2FBF71u);
    // A sixteenth (cell 5 at x = 90) has no mark; the beat at cell 4 (x = 66) only at the bottom.
    EXPECT_EQ(image.pixel(90, 24), background);
    EXPECT_EQ(image.pixel(66, 10), background);
    EXPECT_NE(image.pixel(66, 24), background);
}

TEST(DeskKeysPainter, repaintsOnlyForANewRowHeightOrTransposition) {
    // Row height 16, transposition 0.
    const DeskKeysPainter keys{16, 0};
    EXPECT_FALSE(keys.shouldRepaint(DeskKeysPainter{16, 0}));
    EXPECT_TRUE(keys.shouldRepaint(DeskKeysPainter{17, 0}));
    EXPECT_TRUE(keys.shouldRepaint(DeskKeysPainter{16, 2}));
}

TEST(DeskKeysPainter, namesWhiteKeysBySoundingPitch) {
    // Returns the row's band colour read at x 54, and the count of pixels in x 0..39 that differ
    // from it. The count is taken over the row without its top 2 px and bottom 1 px.
    auto namedPixels = [](int transpose, int midi) {
        QImage image = canvas(56, 49 * 16);
        QPainter painter(&image);
        DeskKeysPainter{16, transpose}.paint(painter, QSizeF(56, 49 * 16));
        painter.end();
        const QRgb band = image.pixel(54, int(rowMiddle(midi)));
        int text = 0;
        for (int x = 0; x < 40; ++x)
            for (int y = (84 - midi) * 16 + 2; y < (85 - midi) * 16 - 1; ++y)
                text += image.pixel(x, y) != band;
        return std::make_pair(band, text);
    };
    // The row of stored 61 is a black key without a name; transposed by -1 it is "C4", white.
    EXPECT_EQ(namedPixels(0, 61), std::make_pair(QRgb(0xFF161B26), 0));
    const auto transposed = namedPixels(-1, 61);
    // The white-key band colour of the key column, with more than ten name pixels counted above.
    EXPECT_EQ(transposed.first, 0xFF222A3Au);
    EXPECT_GT(transposed.second, 10);
}

TEST(DeskOverlayPainter, drawsTheBandAndAGreenPlayheadInGridCoordinates) {
    // Cell width 24 puts the playhead, at 5 cells, at x 120; the band covers x 10..60 and y
    // 10..40.
    const DeskOverlayPainter overlay{24, [] { return 5.0; },
                                     [] { return std::optional<QRectF>(QRectF(10, 10, 50, 30)); }};
    QImage image = canvas(200, 100);
    QPainter painter(&image);
    overlay.paint(painter, QSizeF(200, 100));
    painter.end();
    EXPECT_EQ(image.pixel(120, 80), 0xFF2FBF71u);
    EXPECT_NE(image.pixel(30, 25), 0xFF000000u); // the band's translucent fill
    // To the right of the band and left of the playhead, so the pixel stays black.
    EXPECT_EQ(image.pixel(100, 25), 0xFF000000u);
}

TEST(DeskRollGeometry, mapsRowsAndTicksWithTheirBoundsAndRounding) {
    const DeskRollGeometry geometry; // 24 px cells, 16 px rows
    EXPECT_EQ(geometry.midiAt(0), 84);
    EXPECT_EQ(geometry.midiAt(15.9), 84);
    // midiAt floors y / 16: y 15.9 is still row 0 (MIDI 84) and y 16 is row 1 (MIDI 83). Points
    // above the top clamp to 84 and points below the bottom clamp to 36.
    EXPECT_EQ(geometry.midiAt(16), 83);
    EXPECT_EQ(geometry.midiAt(-5), 84);
    EXPECT_EQ(geometry.midiAt(10000), 36);
    EXPECT_EQ(geometry.tickAt(0.1), 1); // 0.5 ticks: halves away from zero
    EXPECT_EQ(geometry.tickAt(-0.1), -1);
    // A negative x clamps to cell 0, and 47.9 / 24 = 1.99 floors to cell 1.
    EXPECT_EQ(geometry.cellAt(-3), 0);
    EXPECT_EQ(geometry.cellAt(47.9), 1);
    EXPECT_DOUBLE_EQ(geometry.xOfTick(480), 96);
    // A start and a duration of 2^62 each add up past the int64 range; totalCells saturates and
    // then clamps to the largest int.
    EXPECT_EQ(DeskRollGeometry::totalCells({note(60, std::int64_t(1) << 62, std::int64_t(1) << 62)}),
              std::numeric_limits<int>::max()); // a hand-edited tick does not overflow
}

} // namespace
} // namespace kiv
