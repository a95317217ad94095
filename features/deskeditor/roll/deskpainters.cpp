/*
 * Paints the piano roll's layers with QPainter: the key column, the note grid, the overlay with
 * the selection band and playhead, and the bar ruler. Each painter is a value that holds row
 * height, cell width, transpose and optional pointers or callbacks, and each paint wraps its
 * drawing in save and restore. The grid first composes its background as a single device-pixel
 * image. It then draws only the notes that meet the visible x range, laying out syllables through
 * a shared label cache. noteBounds gives the area a note's drawing can touch, outline and label
 * included.
 */
#include "deskpainters.h"

#include "core/music/notenames.h"
#include "features/deskeditor/roll/deskgeometry.h"
#include "features/deskeditor/roll/desklabelcache.h"
#include "features/deskeditor/roll/deskselection.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace kiv {

namespace {

constexpr int kCellsPerBeat = DeskRollGeometry::kCellsPerBeat;
constexpr int kCellsPerBar = DeskRollGeometry::kCellsPerBar;
// Sixteenth lines and syllables below these widths would only add noise.
constexpr double kMinCellWForSixteenths = 14;
constexpr double kMinNoteWForLabel = 14;
// The grid draws this far beyond what the scroller shows, so that a small scroll does not reveal
// an undrawn edge before the next paint.
constexpr double kVisibleMargin = 24;

// The argument is packed as 0xAARRGGBB, so 0x22FFFFFF is white at alpha 0x22.
QColor rgba(unsigned argb) {
    return QColor::fromRgba(argb);
}

// Row 0 is MIDI kHighestDeskMidi, and rows grow downward, one semitone each.
double rowTop(int midi, double rowH) {
    return (kHighestDeskMidi - midi) * rowH;
}

// A note's body lies this far inside its row, top and bottom.
constexpr double kBodyInset = 1.5;
// The selected outline is 1.6 px wide and antialiased: it reaches this far beyond the body.
constexpr double kOutlineReach = 2;

double noteTop(const DeskNote& note, double rowH) {
    // The clamp keeps a hand-edited huge pitch from overflowing the int cast. Such a note simply
    // lies far outside the field.
    return rowTop(static_cast<int>(std::clamp<std::int64_t>(note.midi, -1000, 1000)), rowH);
}

QRectF noteBody(const DeskNote& note, double cellW, double rowH) {
    // The body is one pixel shorter than its span, leaving a gap between adjacent notes, and at
    // least 3 px wide. Example: 240 ticks at cellW 24 is 2 cells, so 48 - 1 = 47 px.
    const double w = std::max(3.0, static_cast<double>(note.durationTicks) / kTicksPerCell * cellW - 1);
    const double x = static_cast<double>(note.startTick) / kTicksPerCell * cellW;
    return QRectF(x, noteTop(note, rowH) + kBodyInset, w, rowH - 2 * kBodyInset);
}

// A syllable is drawn only when it is present, not empty, and the note is wider than 14 px.
bool hasLabel(const DeskNote& note, double w) {
    return note.syllable && !note.syllable->isEmpty() && w > kMinNoteWForLabel;
}

} // namespace

// --- keys --------------------------------------------------------------------------------------

void DeskKeysPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QColor cName = QColor::fromRgbF(1, 1, 1, 0.70f);
    const QColor otherName = QColor::fromRgbF(1, 1, 1, 0.38f);
    const QPen hairline(rgba(0x22FFFFFF), 0);
    for (int midi = kLowestDeskMidi; midi <= kHighestDeskMidi; ++midi) {
        // Rows are coloured and named by the sounding pitch, so a transpose changes which rows
        // look black.
        const int sounding = midi + transpose;
        const double top = rowTop(midi, rowH);
        const bool black = isBlackKey(sounding);
        painter.fillRect(QRectF(0, top, size.width(), rowH), rgba(black ? 0xFF161B26 : 0xFF222A3A));
        painter.setPen(hairline);
        painter.drawLine(QLineF(0, top, size.width(), top));
        if (black)
            continue;
        // C rows get the brighter name colour.
        painter.setPen(pitchClassOf(sounding) == 0 ? cName : otherName);
        const double y = top + (rowH - metrics.height()) / 2;
        // The name is centred vertically in its row.
        painter.drawText(QPointF(6, y + metrics.ascent()), midiName(sounding));
    }
    painter.restore();
}

bool DeskKeysPainter::shouldRepaint(const DeskKeysPainter& previous) const {
    // The painter's other inputs are not compared: only rowH and transpose decide a repaint.
    return previous.rowH != rowH || previous.transpose != transpose;
}

// --- grid --------------------------------------------------------------------------------------

namespace {

// Premultiplied "source over destination" of a translucent white line over an opaque colour.
QRgb whiteOver(int alpha, QRgb below) {
    // The blend uses integer arithmetic, rounded. Example: alpha 0x14 (20) over a channel of 100
    // gives (5100 + 23500 + 127) / 255 = 112.
    auto channel = [alpha](int c) { return (255 * alpha + c * (255 - alpha) + 127) / 255; };
    return qRgb(channel(qRed(below)), channel(qGreen(below)), channel(qBlue(below)));
}

} // namespace

// Row bands, row lines and cell lines. Drawn as lines, the translucent vertical lines cost a
// blended span per pixel row (tens of milliseconds a frame); since every pixel row of the grid is
// one of four kinds (black or white band, with or without a row line), each kind's scanline is
// composed once in device pixels and copied into every row of that kind.
void DeskGridPainter::drawBackground(QPainter& painter, double left, double right, double height,
                                     double width) const {
    // Without a device the image is built at one device pixel per logical pixel.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int columns = static_cast<int>(std::ceil((right - left) * ratio));
    const int rows = static_cast<int>(std::ceil(height * ratio));
    if (columns <= 0 || rows <= 0)
        return;

    // The strongest line over each device column: a pixel belongs to a line of width w at x when
    // its centre lies in (x - w/2, x + w/2].
    std::vector<int> lineAlpha(static_cast<std::size_t>(columns), 0);
    auto mark = [&](double x, double width, int alpha) {
        // Example at ratio 1 and left 0: a 1 px line at x 24 spans (23, 24] and marks column 24
        // only. A 1.5 px line spans (22.75, 24.25] and marks columns 23 and 24.
        const double from = (x - width / 2 - left) * ratio - 0.5;
        const double to = (x + width / 2 - left) * ratio - 0.5;
        const int first = std::max(0, static_cast<int>(std::floor(from)) + 1);
        const int last = std::min(columns - 1, static_cast<int>(std::floor(to)));
        for (int c = first; c <= last; ++c)
            lineAlpha[std::size_t(c)] = std::max(lineAlpha[std::size_t(c)], alpha);
    };
    const double firstCell = std::max(0.0, std::floor(left / cellW));
    // Cell lines stop at the grid's width as well as at the visible right edge.
    const double lastCell = std::min(std::ceil(width / cellW), std::ceil(right / cellW));
    for (double n = firstCell; n <= lastCell; ++n) {
        const auto cell = static_cast<long long>(n);
        // Bar lines are the strongest at 0x55, then beat lines at 0x2A. Sixteenth lines at 0x12
        // appear only when cells are at least 14 px wide.
        if (cell % kCellsPerBar == 0)
            mark(n * cellW, 1.5, 0x55);
        else if (cell % kCellsPerBeat == 0)
            mark(n * cellW, 1.0, 0x2A);
        else if (cellW >= kMinCellWForSixteenths)
            mark(n * cellW, 1.0, 0x12);
    }

    // The device rows of the 50 row lines (hairlines, one device pixel). The last one lies on the
    // grid's bottom edge, one device row below the strip: it takes the strip's last row instead.
    std::vector<bool> rowLine(static_cast<std::size_t>(rows), false);
    // kRows + 1 lines, since there is one above every row and one below the last.
    for (int k = 0; k <= DeskRollGeometry::kRows; ++k) {
        const int r = std::min(static_cast<int>(std::floor(k * rowH * ratio)), rows - 1);
        if (r >= 0)
            rowLine[std::size_t(r)] = true;
    }

    QImage strip(columns, rows, QImage::Format_RGB32);
    std::array<std::vector<QRgb>, 4> kinds; // composed on first use
    for (int r = 0; r < rows; ++r) {
        // The centre of each device row decides which pitch row it belongs to. Rows past the field
        // are clamped to the last pitch row.
        const double y = (r + 0.5) / ratio;
        const int midi = kHighestDeskMidi -
                         std::clamp(static_cast<int>(std::floor(y / rowH)), 0, DeskRollGeometry::kRows - 1);
        const bool black = isBlackKey(midi + transpose);
        const bool line = rowLine[std::size_t(r)];
        // Kinds: 0 is a white band, 1 a white band with a row line, 2 a black band, 3 a black band
        // with a row line.
        std::vector<QRgb>& kind = kinds[std::size_t((black ? 2 : 0) + (line ? 1 : 0))];
        if (kind.empty()) {
            QRgb base = black ? DeskRollColors::kBlackRow : DeskRollColors::kWhiteRow;
            if (line)
                base = whiteOver(0x14, base);
            kind.resize(std::size_t(columns));
            for (int c = 0; c < columns; ++c) {
                const int alpha = lineAlpha[std::size_t(c)];
                kind[std::size_t(c)] = alpha ? whiteOver(alpha, base) : base;
            }
        }
        // Each device row is a straight copy of its kind's composed scanline.
        std::memcpy(strip.scanLine(r), kind.data(), std::size_t(columns) * sizeof(QRgb));
    }
    // With the ratio set, the image is drawn at its logical size, right - left wide.
    strip.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(left, 0), strip);
}

std::pair<double, double> DeskGridPainter::visibleX(QSizeF size) const {
    // Without scroll information, or with non-finite values, the whole width is drawn.
    if (!scroll || !std::isfinite(scroll->offset) || !std::isfinite(scroll->viewportWidth))
        return {0, size.width()};
    return {std::max(0.0, scroll->offset - kVisibleMargin),
            std::min(size.width(), scroll->offset + scroll->viewportWidth + kVisibleMargin)};
}

void DeskGridPainter::paint(QPainter& painter, QSizeF size) const {
    const auto [left, right] = visibleX(size);
    if (right <= left)
        return;
    painter.save();
    // Antialiasing stays off for fills and the background. It is turned on only around each
    // rounded outline.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double height = DeskRollGeometry::kRows * rowH;

    drawBackground(painter, left, right, height, size.width());

    if (labels)
        labels->trim();
    if (notes) {
        const QPen selectedOutline(Qt::white, 1.6);
        const QPen outline(rgba(0x66000000), 1.0);
        const QColor selectedFill = rgba(DeskRollColors::kSelectedNote);
        const QColor fill = rgba(DeskRollColors::kNote);
        for (const auto& note : *notes) {
            const QRectF body = noteBody(*note, cellW, rowH);
            const double x = body.x(), w = body.width();
            // Notes entirely outside the drawn x range are skipped.
            if (x > right || x + w < left)
                continue;
            const double top = noteTop(*note, rowH);
            const bool selected = selection && selection->contains(note.get());
            painter.fillRect(body, selected ? selectedFill : fill);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(selected ? selectedOutline : outline);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(body, 3, 3);
            painter.setRenderHint(QPainter::Antialiasing, false);
            if (labels && hasLabel(*note, w)) {
                // The label gets the body width less 4 px, starts 3 px in, and is centred
                // vertically in the row.
                const QStaticText text = labels->layout(*note->syllable, w - 4);
                labels->draw(painter, x + 3, top + (rowH - text.size().height()) / 2, text);
            }
        }
    }
    painter.restore();
}

QRectF DeskGridPainter::noteBounds(const DeskNote& note) const {
    const QRectF body = noteBody(note, cellW, rowH);
    // The outline can reach 2 px beyond the body on every side.
    QRectF bounds = body.adjusted(-kOutlineReach, -kOutlineReach, kOutlineReach, kOutlineReach);
    if (labels && hasLabel(note, body.width())) {
        const QStaticText text = labels->layout(*note.syllable, body.width() - 4);
        const double top = noteTop(note, rowH);
        const QSizeF size = text.size();
        // A pixel more all round for the glyphs' antialiased edges.
        const QRectF label(body.x() + 3, top + (rowH - size.height()) / 2, size.width(), size.height());
        bounds |= label.adjusted(-1, -1, 1, 1);
    }
    return bounds;
}

// --- overlay -----------------------------------------------------------------------------------

void DeskOverlayPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    if (band) {
        if (const std::optional<QRectF> rect = band()) {
            painter.fillRect(*rect, rgba(DeskRollColors::kBandFill));
            painter.setPen(QPen(rgba(DeskRollColors::kBandOutline), 0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(*rect);
        }
    }
    if (playhead) {
        // The playhead is in cells. Here x is in grid coordinates, with no scroll subtracted,
        // unlike in the ruler.
        const double x = playhead() * cellW;
        painter.setPen(QPen(rgba(DeskRollColors::kPlayhead), 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QLineF(x, 0, x, size.height()));
    }
    painter.restore();
}

// --- ruler -------------------------------------------------------------------------------------

void DeskRulerPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), size), rgba(DeskRollColors::kRulerBackground));
    if (labels)
        labels->trim();
    // The ruler draws in view coordinates, so every x here has the scroll subtracted.
    const double s = scrollX ? scrollX() : 0;
    const double first = std::floor(s / cellW);
    const double last = std::ceil((s + size.width()) / cellW);
    const QPen barPen(rgba(0x66FFFFFF), 1.5);
    const QPen beatPen(rgba(0x22FFFFFF), 1.0);
    // Bar numbers are dropped when a bar is 26 px or narrower. At cellW 1.5 a bar is 24 px.
    const bool numbered = kCellsPerBar * cellW > 26;
    for (double n = std::max(0.0, first); n <= last; ++n) {
        const auto cell = static_cast<long long>(n);
        if (cell % kCellsPerBeat != 0)
            continue;
        const double x = n * cellW - s;
        if (cell % kCellsPerBar == 0) {
            painter.setPen(barPen);
            painter.drawLine(QLineF(x, 0, x, size.height()));
            if (numbered && labels) {
                // Bar numbers start at 1: cell 32 is the start of bar 3.
                const QStaticText text = labels->layout(QString::number(cell / kCellsPerBar + 1));
                labels->draw(painter, x + 3, 3, text);
            }
        } else {
            painter.setPen(beatPen);
            painter.drawLine(QLineF(x, size.height() - 7, x, size.height()));
        }
    }
    if (playhead) {
        const double x = playhead() * cellW - s;
        // The 6 px margin keeps the playhead marker drawn while part of it is still in view.
        if (x >= -6 && x <= size.width() + 6) {
            const QColor green = rgba(DeskRollColors::kPlayhead);
            painter.setPen(QPen(green, 2, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QLineF(x, 0, x, size.height()));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(green);
            // A downward triangle 10 px wide and 9 px tall at the top of the ruler.
            const QPointF corners[] = {{x - 5, 0}, {x + 5, 0}, {x, 9}};
            painter.drawPolygon(corners, 3);
        }
    }
    painter.restore();
}

} // namespace kiv
