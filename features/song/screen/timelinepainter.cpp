#include "timelinepainter.h"

#include "core/base/numbers.h"
#include "core/scoring/harmonyplan.h"
#include "core/scoring/smartoctavefold.h"
#include "core/settings/appsettings.h"
#include "core/ui/practicewidgets.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/shiftrow.h"

#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <numbers>

namespace kiv {

namespace {

// The drawing's colours.
constexpr QRgb kBlackRow = 0x14000000;
constexpr QRgb kCLine = 0x22FFFFFF;
constexpr QRgb kEvenBar = 0x09FFFFFF;
constexpr QRgb kBarLine = 0x22FFFFFF;
constexpr QRgb kBeatLine = 0x0DFFFFFF;
constexpr QRgb kHit = 0xFF2FBF71;
constexpr QRgb kLabelAmber = 0xFFFFC53D;
constexpr QRgb kSilentTarget = 0x55FFC53D;
constexpr QRgb kNotSung = 0x334C6EF5;
constexpr QRgb kTarget = 0xFF3B5BDB;
constexpr QRgb kNote = 0xFF6C8CFF;
constexpr QRgb kIntervalBox = 0xCC2A3550;
constexpr QRgb kMarkerA = 0xFF2FBF71;
constexpr QRgb kMarkerB = 0xFFFF7043;
constexpr QRgb kPlayhead = 0x66FFFFFF;
constexpr QRgb kBracket = 0xFFFFB020;
constexpr QRgb kBracketBox = 0xD9141922;
constexpr QRgb kTrailLine = 0xCCFFB020;
constexpr QRgb kTrailDot = 0x55FFB020;
constexpr QRgb kOffPitch = 0xFFFF7043;
constexpr QRgb kCursorRing = 0xE6FFFFFF;
constexpr QRgb kKeyColumn = 0x66121722;
constexpr QRgb kTargetBand = 0x2632C27A;
constexpr QRgb kColourEdge = 0x66FFC53D;
constexpr QRgb kSingleTargetEdge = 0xFFFFC53D;
constexpr QRgb kAvoidBand = 0x22FF5252;
constexpr QRgb kWindowLine = 0x55FFFFFF;
constexpr QRgb kChordLabel = 0xCCFFFFFF;

// A capsule fills 72 % of its row; the rows fill 84 % of the height at zoom 1.
constexpr double kCapsuleShare = 0.72;
constexpr double kRowsShare = 0.84;
// The key column shows from 8 px rows, its white-key names from 13 px.
constexpr double kKeyColumnMinRow = 8;
constexpr double kWhiteNamesMinRow = 13;
constexpr double kKeyColumnWidth = 30;
// The glow of a note sung right now: 3 px around the capsule, blurred with sigma 6.
constexpr double kGlowGrow = 3;
constexpr double kGlowSigma = 6;
constexpr double kGlowAlpha = 0.45;

QColor withAlpha(QRgb rgb, double alpha) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

bool isBlackKey(int midi) {
    const int pc = ((midi % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

QString noteName(int midi) {
    static const std::array<const char*, 12> names{"C",  "C#", "D",  "D#", "E",  "F",
                                                   "F#", "G",  "G#", "A",  "A#", "B"};
    const int pc = ((midi % 12) + 12) % 12;
    // The octave as the note names of the rest of the system count it: midi / 12 - 1, the
    // fraction dropped.
    return QString::fromLatin1(names[std::size_t(pc)]) + QString::number(midi / 12 - 1);
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// --- The table of laid-out texts ---------------------------------------------------------------

struct LaidOutText {
    QStaticText text;
    QFont font;
    QColor color;
    QSizeF size;
    // The text drawn once for raster targets, at `spriteRatio` device pixels a pixel; with the
    // interval's box around it for interval labels (`boxed`, drawn from q left and q/2 above).
    mutable QImage sprite;
    mutable double spriteRatio = 0;
    mutable bool boxed = false;
};

LaidOutText layOut(const QString& family, const QString& text, const QColor& color, int weight, double size) {
    LaidOutText out;
    out.font = QFont(family);
    out.font.setPixelSize(std::max(1, int(std::lround(size))));
    out.font.setWeight(QFont::Weight(weight));
    out.text.setText(text);
    out.text.setTextFormat(Qt::PlainText);
    out.text.setPerformanceHint(QStaticText::AggressiveCaching);
    out.text.prepare(QTransform(), out.font);
    out.color = color;
    out.size = out.text.size();
    return out;
}

// The process's laid-out texts by key. A key starts with its kind ("lb|", "iv|", "pk|", "mk|",
// "ch|", "cg|", "tg|", "dg|")
// and holds everything that decides the look; the font family is added to it here, so that a
// field in another theme does not get this one's drawings.
const LaidOutText& cachedText(const QString& family, const QString& key, const QString& text,
                              const QColor& color, int weight, double size) {
    static QHash<QString, LaidOutText> table;
    const QString fullKey = key + QLatin1Char('|') + family;
    auto found = table.constFind(fullKey);
    if (found == table.constEnd())
        found = table.insert(fullKey, layOut(family, text, color, weight, size));
    return *found;
}

// Whether the painter draws into pixels: labels are then blitted from sprites, one copy each,
// instead of being laid glyph by glyph; other devices (pictures, printers) get the text itself.
bool rasterTarget(const QPainter& painter) {
    const QPaintEngine* engine = painter.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster && painter.transform().isAffine() &&
           painter.transform().type() <= QTransform::TxScale;
}

double deviceRatio(const QPainter& painter) {
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// The sprite of `text`, made for this device ratio (with the interval box when `q` > 0).
const QImage& spriteOf(const LaidOutText& text, double ratio, double q) {
    const bool boxed = q > 0;
    if (!text.sprite.isNull() && text.spriteRatio == ratio && text.boxed == boxed)
        return text.sprite;
    const QSizeF logical(text.size.width() + 2 * q + 2, text.size.height() + q + 2);
    QImage sprite((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(ratio);
    sprite.fill(Qt::transparent);
    {
        QPainter p(&sprite);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (boxed) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kIntervalBox));
            p.drawRoundedRect(QRectF(0, 0, text.size.width() + 2 * q, text.size.height() + q), 4, 4);
        }
        p.setFont(text.font);
        p.setPen(text.color);
        p.drawStaticText(QPointF(q, q / 2), text.text);
    }
    text.sprite = std::move(sprite);
    text.spriteRatio = ratio;
    text.boxed = boxed;
    return text.sprite;
}

// Draws a sprite with its top left at `at`, on whole device pixels, so that the copy is exact.
void blitSprite(QPainter& painter, const QImage& sprite, const QPointF& at) {
    const double ratio = sprite.devicePixelRatio();
    painter.drawImage(QPointF(std::round(at.x() * ratio) / ratio, std::round(at.y() * ratio) / ratio),
                      sprite);
}

void drawText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft) {
    if (rasterTarget(painter)) {
        blitSprite(painter, spriteOf(text, deviceRatio(painter), 0), topLeft);
        return;
    }
    if (painter.font() != text.font)
        painter.setFont(text.font);
    if (painter.pen().color() != text.color || painter.pen().style() != Qt::SolidLine)
        painter.setPen(text.color);
    painter.drawStaticText(topLeft, text.text);
}

// A capsule filled in one colour, kept as a sprite per colour and size for raster targets: a
// frame has some eighty of them, and a capsule filled as a path costs far more than a copy (the
// raster engine hands tall fills to other threads). On pixels the capsule stands on whole
// pixels, as the labels and the grid do.
void fillCapsule(QPainter& painter, const QRectF& capsule, double radius, const QColor& color) {
    if (!rasterTarget(painter)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(capsule, radius, radius);
        return;
    }
    const double ratio = deviceRatio(painter);
    const int left = int(std::lround(capsule.left() * ratio));
    const int right = int(std::lround(capsule.right() * ratio));
    const int top = int(std::lround(capsule.top() * ratio));
    const int width = right - left;
    if (width <= 0)
        return;
    struct Entry {
        QRgb color;
        int width;
        double height, radius, ratio;
        QImage image;
    };
    static std::deque<Entry> sprites;
    constexpr std::size_t kKept = 512;
    const QRgb rgba = color.rgba();
    const double height = capsule.height();
    const Entry* found = nullptr;
    for (const Entry& entry : sprites)
        if (entry.width == width && entry.color == rgba && entry.height == height && entry.radius == radius &&
            entry.ratio == ratio) {
            found = &entry;
            break;
        }
    if (!found) {
        if (sprites.size() == kKept)
            sprites.pop_back();
        QImage image(width, int(std::ceil(height * ratio)) + 1, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(0, 0, width / ratio, height), radius, radius);
        }
        sprites.push_front({rgba, width, height, radius, ratio, std::move(image)});
        found = &sprites.front();
    }
    painter.drawImage(QPointF(left / ratio, top / ratio), found->image);
}

// The live cursor: a dot of radius 9, a halo of 13 in its colour at 25 %, a 2 px ring.
constexpr double kCursorReach = 14;

void paintCursor(QPainter& painter, const QPointF& at, QRgb rgb) {
    const QColor color = QColor::fromRgba(rgb);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(at, 9, 9);
    QColor halo = color;
    halo.setAlphaF(0.25f);
    painter.setBrush(halo);
    painter.drawEllipse(at, 13, 13);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(kCursorRing), 2));
    painter.drawEllipse(at, 9, 9);
    painter.restore();
}

// The cursor drawn once per colour and device ratio, centred in a square of twice its reach.
const QImage& cursorSprite(QRgb color, double ratio) {
    struct Entry {
        QRgb color;
        double ratio;
        QImage image;
    };
    static std::vector<Entry> sprites;
    for (const Entry& entry : sprites)
        if (entry.color == color && entry.ratio == ratio)
            return entry.image;
    const int side = int(std::ceil(2 * kCursorReach * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintCursor(p, QPointF(kCursorReach, kCursorReach), color);
    }
    sprites.push_back({color, ratio, std::move(image)});
    return sprites.back().image;
}

// An interval's label in its box, the box reaching q beyond the text left and right and q/2
// above and below.
void drawBoxedText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft, double q) {
    if (rasterTarget(painter)) {
        blitSprite(painter, spriteOf(text, deviceRatio(painter), q),
                   QPointF(topLeft.x() - q, topLeft.y() - q / 2));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kIntervalBox));
    painter.drawRoundedRect(
        QRectF(topLeft.x() - q, topLeft.y() - q / 2, text.size.width() + 2 * q, text.size.height() + q), 4,
        4);
    drawText(painter, text, topLeft);
}

// The bracket's label, laid out again only when its text changes.
const LaidOutText& offsetLabel(const QString& family, const QString& text) {
    static QString lastText;
    static QString lastFamily;
    static std::optional<LaidOutText> last;
    if (!last || lastText != text || lastFamily != family) {
        last = layOut(family, text, QColor::fromRgba(kBracket), 700, 12);
        lastText = text;
        lastFamily = family;
    }
    return *last;
}

// --- The glow -----------------------------------------------------------------------------------

// One pass of a Gaussian blur along rows (`horizontal`) or columns of an 8-bit mask.
void blurPass(const QImage& in, QImage& out, const std::vector<float>& kernel, bool horizontal) {
    const int w = in.width();
    const int h = in.height();
    const int radius = int(kernel.size() / 2);
    for (int y = 0; y < h; ++y) {
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = horizontal ? x + k : x;
                const int sy = horizontal ? y : y + k;
                if (sx < 0 || sx >= w || sy < 0 || sy >= h)
                    continue;
                sum += kernel[std::size_t(k + radius)] * float(in.constScanLine(sy)[sx]);
            }
            dst[x] = uchar(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

// The glow of a capsule of `size` with corner `radius`, blurred, with its margin: drawn at the
// capsule's top left less the margin.
struct Glow {
    QImage image;
    double margin = 0;
};

Glow makeGlow(const QSizeF& size, double radius) {
    const int margin = int(std::ceil(3 * kGlowSigma));
    const int w = int(std::ceil(size.width())) + 2 * margin;
    const int h = int(std::ceil(size.height())) + 2 * margin;
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(margin, margin, size.width(), size.height()), radius, radius);
    }
    std::vector<float> kernel(std::size_t(2 * margin + 1));
    float total = 0;
    for (int k = -margin; k <= margin; ++k) {
        const float v = float(std::exp(-double(k * k) / (2 * kGlowSigma * kGlowSigma)));
        kernel[std::size_t(k + margin)] = v;
        total += v;
    }
    for (float& v : kernel)
        v /= total;
    QImage across(w, h, QImage::Format_Alpha8);
    blurPass(mask, across, kernel, true);
    blurPass(across, mask, kernel, false);

    QImage glow(w, h, QImage::Format_ARGB32_Premultiplied);
    const QColor color = withAlpha(kHit, kGlowAlpha);
    for (int y = 0; y < h; ++y) {
        const uchar* a = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double cover = a[x] / 255.0 * color.alphaF();
            out[x] =
                qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(cover * 255))));
        }
    }
    return Glow{std::move(glow), double(margin)};
}

// The glows of the last few capsule sizes: a note sung right now glows on every frame, and
// notes of one song come in a handful of lengths.
const Glow& cachedGlow(const QSizeF& size, double radius) {
    struct Entry {
        int w, h, r;
        Glow glow;
    };
    static std::deque<Entry> entries;
    constexpr std::size_t kKept = 16;
    const int w = int(std::lround(size.width()));
    const int h = int(std::lround(size.height()));
    const int r = int(std::lround(radius));
    for (const Entry& entry : entries)
        if (entry.w == w && entry.h == h && entry.r == r)
            return entry.glow;
    if (entries.size() == kKept)
        entries.pop_back();
    entries.push_front(Entry{w, h, r, makeGlow(QSizeF(w, h), r)});
    return entries.front().glow;
}

// --- Full-height strips ---------------------------------------------------------------------------

// The raster engine hands every fill taller than about a hundred lines to its thread pool, and a
// frame has a few dozen of them (bar and beat lines, shaded bars, the playhead, the markers):
// waking the pool for each would cost more than the drawing. A strip is therefore blitted from an
// image of its colour, which the engine copies on the calling thread.
// In device pixels, `width` x `height`.
const QImage& stripImage(QRgb color, int width, int height, double ratio) {
    static QHash<QString, QImage> strips;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(color).arg(width).arg(height).arg(ratio);
    auto found = strips.constFind(key);
    if (found == strips.constEnd()) {
        QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor::fromRgba(color));
        found = strips.insert(key, std::move(image));
    }
    return *found;
}

// Fills the columns from `left` to `left + width` over the whole height, as a fill of that
// rectangle without antialiasing would (whole device pixels, rounded). `fullWidth` is the widest
// such strip of this colour on the field, so that one image serves all of them.
void drawStrip(QPainter& painter, double left, double width, double height, QRgb color, int fullWidth) {
    const double ratio = deviceRatio(painter);
    const int x0 = int(std::lround(left * ratio));
    const int x1 = std::max(x0 + 1, int(std::lround((left + width) * ratio)));
    if (width <= 0)
        return;
    const QImage& image =
        stripImage(color, int(std::ceil(fullWidth * ratio)), int(std::ceil(height * ratio)), ratio);
    painter.drawImage(QRectF(x0 / ratio, 0, (x1 - x0) / ratio, image.height() / ratio), image,
                      QRectF(0, 0, std::min(x1 - x0, image.width()), image.height()));
}

// --- Geometry -------------------------------------------------------------------------------------

struct Geometry {
    double W = 0, H = 0, x0 = 0, s = 1;
    double tc = 0;          // chart time at the playhead
    double windowStart = 0; // of the chart
    double windowEnd = 0;
    double lo = 0, hi = 0, centre = 0;
    double r = 0; // row height
    double p = 0; // pan
    double h = 0; // capsule half height
    bool keyColumn = false;
    double e = 2; // label margin

    double noteX(double t) const { return (t - tc) * TimelinePainter::pxPerSec + x0; }
    double y(double m) const { return H / 2 - (m - centre) * r + p; }
};

Geometry geometryOf(const QSizeF& size, const NoteFieldState& st) {
    Geometry g;
    g.W = size.width();
    g.H = size.height();
    g.x0 = TimelinePainter::playheadFrac * g.W;
    g.s = st.speed > 0 ? st.speed : 1.0;
    g.tc = st.position - st.noteOffsetSec / g.s;
    g.windowStart = g.tc - g.x0 / TimelinePainter::pxPerSec;
    g.windowEnd = g.tc + (g.W - g.x0) / TimelinePainter::pxPerSec;
    g.lo = st.loMidi - 1;
    g.hi = st.hiMidi + 1;
    g.centre = (g.lo + g.hi) / 2;
    g.r = kRowsShare * g.H / st.midiSpan * st.zoom;
    const double limit = TimelinePainter::maxPanPx(g.H, st.zoom);
    g.p = std::clamp(st.vPan, -limit, limit);
    g.h = kCapsuleShare * g.r / 2;
    g.keyColumn = g.r >= kKeyColumnMinRow;
    g.e = g.keyColumn ? 32 : 2;
    return g;
}

// The rows behind the notes, with the beat grid, and the key column in front of them. The rows
// move only with the size, the zoom, the pan and the song's range; the grid repeats every two
// bars (the even ones are shaded). So the background is kept as one image two bars wider than
// the field, rows and grid together, and a frame copies the field's width of it from the place
// the run has reached: one copy instead of a blend per bar and per line.
struct StillLayers {
    int w = 0, h = 0;
    double lo = 0, hi = 0, r = 0, p = 0;
    double beatPx = 0; // 0: no grid
    QString family;
    QRgb background = 0;
    double ratio = 1; // device pixels a pixel
    QImage rows;      // rows and grid from a period's start; transparent without a background
    QImage keyColumn; // empty when the rows are too low for it

    bool fits(const Geometry& g, double beat, const QString& fontFamily, QRgb under, double device) const {
        return w == int(std::ceil(g.W)) && h == int(std::ceil(g.H)) && lo == g.lo && hi == g.hi && r == g.r &&
               p == g.p && beatPx == beat && family == fontFamily && background == under && ratio == device;
    }
    double periodPx() const { return 2 * TimelinePainter::beatsPerBar * beatPx; }
};

void paintRows(QPainter& painter, const Geometry& g, double width) {
    for (int m = int(g.lo); m <= int(g.hi); ++m) {
        const double y = g.y(m);
        if (isBlackKey(m))
            painter.fillRect(QRectF(0, y - g.r / 2, width, g.r), QColor::fromRgba(kBlackRow));
        if (((m % 12) + 12) % 12 == 0)
            painter.fillRect(QRectF(0, y + g.r / 2, width, 1), QColor::fromRgba(kCLine));
    }
}

// Bars from x = 0, the first of them even (shaded).
void paintGrid(QPainter& painter, double beatPx, double width, double height) {
    const double barPx = TimelinePainter::beatsPerBar * beatPx;
    for (int k = 0; k * barPx <= width; ++k) {
        const double start = k * barPx;
        if (k % 2 == 0)
            painter.fillRect(
                QRectF(std::round(start), 0, std::round(start + barPx) - std::round(start), height),
                QColor::fromRgba(kEvenBar));
        painter.fillRect(QRectF(std::round(start), 0, 1, height), QColor::fromRgba(kBarLine));
        for (int b = 1; b < TimelinePainter::beatsPerBar; ++b)
            painter.fillRect(QRectF(std::round(start + b * beatPx), 0, 1, height),
                             QColor::fromRgba(kBeatLine));
    }
}

void paintKeyColumn(QPainter& painter, const Geometry& g, const QString& family) {
    painter.fillRect(QRectF(0, 0, kKeyColumnWidth, g.H), QColor::fromRgba(kKeyColumn));
    const double size = std::min(0.55 * g.r, 11.0);
    for (int m = int(g.lo); m <= int(g.hi); ++m) {
        const bool isC = ((m % 12) + 12) % 12 == 0;
        if (!isC && (isBlackKey(m) || g.r < kWhiteNamesMinRow))
            continue;
        const QString name = noteName(m);
        const LaidOutText& text =
            cachedText(family, QStringLiteral("pk|") + name + QLatin1Char('|') + oneDecimal(size), name,
                       white(isC ? 0.70 : 0.38), 600, size);
        drawText(painter, text, QPointF(4, g.y(m) - text.size.height() / 2));
    }
}

StillLayers makeStillLayers(const Geometry& g, double beatPx, const QString& family, QRgb background,
                            double ratio) {
    StillLayers layers;
    layers.background = background;
    layers.ratio = ratio;
    layers.w = int(std::ceil(g.W));
    layers.h = int(std::ceil(g.H));
    layers.lo = g.lo;
    layers.hi = g.hi;
    layers.r = g.r;
    layers.p = g.p;
    layers.beatPx = beatPx;
    layers.family = family;
    const int width = layers.w + int(std::ceil(layers.periodPx())) + 1;
    layers.rows = QImage(int(std::ceil(width * ratio)), int(std::ceil(layers.h * ratio)),
                         QImage::Format_ARGB32_Premultiplied);
    layers.rows.setDevicePixelRatio(ratio);
    layers.rows.fill(QColor::fromRgba(background));
    {
        QPainter p(&layers.rows);
        paintRows(p, g, width);
        if (beatPx > 0)
            paintGrid(p, beatPx, width, layers.h);
    }
    if (g.keyColumn) {
        // Wide enough for the longest name ("C#-1" does not occur: only white keys are named).
        layers.keyColumn = QImage(int(std::ceil((kKeyColumnWidth + 32) * ratio)),
                                  int(std::ceil(layers.h * ratio)), QImage::Format_ARGB32_Premultiplied);
        layers.keyColumn.setDevicePixelRatio(ratio);
        layers.keyColumn.fill(Qt::transparent);
        QPainter p(&layers.keyColumn);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintKeyColumn(p, g, family);
    }
    return layers;
}

// The layers of the last field sizes; a screen has one field, and a resize makes a new entry.
const StillLayers& cachedStillLayers(const Geometry& g, double beatPx, const QString& family, QRgb background,
                                     double ratio) {
    static std::deque<StillLayers> kept;
    for (const StillLayers& layers : kept)
        if (layers.fits(g, beatPx, family, background, ratio))
            return layers;
    if (kept.size() == 4)
        kept.pop_back();
    kept.push_front(makeStillLayers(g, beatPx, family, background, ratio));
    return kept.front();
}

const std::array<const char*, 25> kIntervalNames{
    "ч.1", "м.2", "б.2",  "м.3",  "б.3",  "ч.4",   "ув.4", "ч.5",  "м.6",  "б.6",  "м.7",  "б.7", "ч.8",
    "м.9", "б.9", "м.10", "б.10", "ч.11", "ув.11", "ч.12", "м.13", "б.13", "м.14", "б.14", "ч.15"};

// The chord windows of a harmony exercise over the rows: the pitches to sing in each (a band per
// row), the chord tones to avoid when the goal lies outside the chord, the window's start line,
// its chord and its goal.
void paintHarmonyWindows(QPainter& painter, const Geometry& g, const HarmonyPlan& plan,
                         const HarmonyTask& task, const QString& family) {
    const bool inside = task.goal == HarmonyGoal::inside;
    for (const ChordWindow& window : plan.windows()) {
        if (window.end < g.windowStart || window.start > g.windowEnd)
            continue;
        const CycleGoal goal = task.goalForWindow(window.index);
        const PitchClassSet targets = harmonyTargets(window, task, goal, plan);
        const bool single = inside && targets.size() == 1;
        const double xs = g.noteX(window.start);
        const double xe = g.noteX(window.end);
        for (int m = int(g.lo); m <= int(g.hi); ++m) {
            const int c = pitchClassOf(m);
            const double y = g.y(m);
            const QRectF band(xs, y - g.h, xe - xs, 2 * g.h);
            if (targets.contains(c)) {
                painter.fillRect(band, QColor::fromRgba(kTargetBand));
                if (window.colourPcs.contains(c)) {
                    painter.setPen(QPen(QColor::fromRgba(kColourEdge), 1));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRect(band);
                }
                if (single) {
                    painter.setPen(QPen(QColor::fromRgba(kSingleTargetEdge), 2));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawRect(band);
                    if (xs > -60) {
                        const QString degree = degreeName(m - window.bass);
                        const LaidOutText& text = cachedText(family, QStringLiteral("tg|") + degree, degree,
                                                             QColor::fromRgba(kSingleTargetEdge), 700, 12);
                        drawText(painter, text, QPointF(xs + 4, band.top() - 14));
                    }
                }
                painter.setPen(Qt::NoPen);
            } else if (!inside && window.pcs.contains(c)) {
                painter.fillRect(band, QColor::fromRgba(kAvoidBand));
            }
        }
        painter.fillRect(QRectF(xs, 0, 1, g.H), QColor::fromRgba(kWindowLine));
        const LaidOutText& chord = cachedText(family, QStringLiteral("ch|") + window.label, window.label,
                                              QColor::fromRgba(kChordLabel), 700, 12);
        drawText(painter, chord, QPointF(xs + 4, 4));
        const QString goalText = cycleGoalBanner(goal);
        const LaidOutText& goalLabel =
            cachedText(family, QStringLiteral("cg|") + goalText, goalText, white(0.60), 400, 10);
        drawText(painter, goalLabel, QPointF(xs + 4, 20));
    }
}

} // namespace

// --- The trail's line ------------------------------------------------------------------------------

TrailRaster::TrailRaster() = default;

void TrailRaster::begin(const QRectF& area) {
    m_area = area;
    m_segments.clear();
}

void TrailRaster::segment(const QPointF& from, const QPointF& to) {
    m_segments.push_back({from, to});
}

void TrailRaster::drawOnto(QPainter& painter, const QColor& color, double ratio) {
    // The line is the union of round-capped segments 3 px wide: the stroke of the path with
    // round caps and joins. Each pixel takes the largest coverage any segment gives it, so a join
    // is covered once and the colour's own alpha is not laid on twice where segments meet. The
    // layer keeps only the rows' touched stretches, and clears them again after the blit. All of
    // it in device pixels.
    if (ratio != 1) {
        for (Segment& s : m_segments) {
            s.from *= ratio;
            s.to *= ratio;
        }
    }
    const double kHalf = 1.5 * ratio;
    const double kReach = kHalf + 1;
    const QRectF device(m_area.topLeft() * ratio, m_area.size() * ratio);
    const QRect area = device.adjusted(-kReach, 0, kReach, 0).toAlignedRect();
    QRectF reach;
    for (const Segment& s : m_segments)
        reach |= QRectF(s.from, s.to).normalized().adjusted(-kReach, -kReach, kReach, kReach);
    const QRect bounds = reach.toAlignedRect() & area;
    if (bounds.isEmpty()) {
        m_segments.clear();
        return;
    }
    if (m_layer.width() < bounds.width() || m_layer.height() < bounds.height()) {
        m_layer = QImage(std::max(m_layer.width(), bounds.width()),
                         std::max(m_layer.height(), bounds.height()), QImage::Format_ARGB32_Premultiplied);
        m_layer.fill(Qt::transparent);
    }
    m_rowFrom.assign(std::size_t(bounds.height()), std::numeric_limits<int>::max());
    m_rowTo.assign(std::size_t(bounds.height()), -1);
    const double alpha = color.alphaF();
    // The premultiplied colour at every whole alpha, so that a pixel is one look-up.
    if (m_shadesOf != color.rgba()) {
        m_shadesOf = color.rgba();
        for (int a = 0; a < 256; ++a)
            m_shades[std::size_t(a)] =
                qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
    }
    for (const Segment& s : m_segments) {
        const QRect box =
            QRectF(s.from, s.to).normalized().adjusted(-kReach, -kReach, kReach, kReach).toAlignedRect() &
            bounds;
        const double dx = s.to.x() - s.from.x();
        const double dy = s.to.y() - s.from.y();
        const double length2 = dx * dx + dy * dy;
        // Along a steep segment each row needs only the few pixels around the line's crossing.
        const double rowReach = std::abs(dy) > 1e-9 ? kReach * std::hypot(dx, dy) / std::abs(dy) + 1 : 1e9;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const std::size_t row = std::size_t(y - bounds.top());
            auto* out = reinterpret_cast<QRgb*>(m_layer.scanLine(int(row)));
            const double py = y + 0.5;
            int left = box.left();
            int right = box.right();
            if (rowReach < box.width()) {
                const double along = std::clamp((py - s.from.y()) / dy, 0.0, 1.0);
                const double cross = s.from.x() + along * dx;
                left = std::max(left, int(std::floor(cross - rowReach)));
                right = std::min(right, int(std::ceil(cross + rowReach)));
            }
            for (int x = left; x <= right; ++x) {
                const double px = x + 0.5;
                double t = length2 > 0 ? ((px - s.from.x()) * dx + (py - s.from.y()) * dy) / length2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = px - (s.from.x() + t * dx);
                const double ey = py - (s.from.y() + t * dy);
                const double d2 = ex * ex + ey * ey;
                if (d2 >= (kHalf + 0.5) * (kHalf + 0.5))
                    continue;
                // A pixel's coverage falls from 1 to 0 over the pixel around the line's edge.
                const double cover = std::min(1.0, kHalf + 0.5 - std::sqrt(d2));
                const int a = int(cover * alpha * 255 + 0.5);
                QRgb& pixel = out[x - bounds.left()];
                if (a > int(qAlpha(pixel)))
                    pixel = m_shades[std::size_t(a)];
                m_rowFrom[row] = std::min(m_rowFrom[row], x - bounds.left());
                m_rowTo[row] = std::max(m_rowTo[row], x - bounds.left());
            }
        }
    }
    // Blitted in bands of rows, each only as wide as what was drawn in it: most of the box around
    // a line is empty.
    constexpr int kBand = 16;
    for (int top = 0; top < bounds.height(); top += kBand) {
        int from = std::numeric_limits<int>::max();
        int to = -1;
        const int bottom = std::min(bounds.height(), top + kBand);
        for (int row = top; row < bottom; ++row) {
            from = std::min(from, m_rowFrom[std::size_t(row)]);
            to = std::max(to, m_rowTo[std::size_t(row)]);
        }
        if (to >= from)
            painter.drawImage(QRectF((bounds.left() + from) / ratio, (bounds.top() + top) / ratio,
                                     (to - from + 1) / ratio, (bottom - top) / ratio),
                              m_layer, QRectF(from, top, to - from + 1, bottom - top));
    }
    for (std::size_t row = 0; row < m_rowFrom.size(); ++row) {
        if (m_rowTo[row] < 0)
            continue;
        auto* out = reinterpret_cast<QRgb*>(m_layer.scanLine(int(row)));
        std::fill(out + m_rowFrom[row], out + m_rowTo[row] + 1, 0u);
    }
    m_segments.clear();
}

// --- State -----------------------------------------------------------------------------------------

NoteFieldState NoteFieldState::of(const PracticeController& engine, const AppSettings& settings) {
    NoteFieldState st;
    st.notes = engine.notes();
    st.position = engine.position();
    st.noteOffsetSec = engine.noteOffsetSec();
    st.defaultNoteOffsetSec = engine.defaultNoteOffsetSec();
    st.defaultChartOffsetSec = engine.defaultChartOffsetSec();
    st.speed = engine.speed();
    st.loMidi = engine.loMidi();
    st.hiMidi = engine.hiMidi();
    st.midiSpan = engine.midiSpan();
    st.vPan = engine.vPan();
    st.targetNote = engine.targetNote();
    st.hitLatch = engine.hitLatch();
    st.hitNote = engine.hitNote();
    st.verdicts = engine.passedNotes().verdicts();
    st.livePitch = engine.livePitch();
    st.displayPitch = engine.displayPitch();
    st.smoothPitch = engine.smoothPitch();
    st.onPitch = engine.onPitch();
    st.liveSampleT = engine.liveSampleT();
    st.recentSamples = engine.recentSamples();
    st.smartOctave = engine.smartOctave();
    st.markerA = engine.markerA();
    st.markerB = engine.markerB();
    st.offsetPreview = engine.offsetPreview();
    st.harmonyPlan = engine.harmonyPlan();
    st.harmony = engine.harmony() ? &*engine.harmony() : nullptr;
    st.degreeLabel = engine.degreeLabel();
    st.zoom = settings.noteFieldZoom();
    st.showNoteNames = settings.showNoteNames();
    st.noteNameFontSize = settings.noteNameFontSize();
    st.showIntervals = settings.showIntervals();
    st.intervalFontSize = settings.intervalFontSize();
    st.trailAsLine = settings.trailAsLine();
    return st;
}

// --- The painter -------------------------------------------------------------------------------------

TimelinePainter::TimelinePainter(const PracticeController* controller, const AppSettings* settings,
                                 std::optional<double> beatSec)
    : m_controller(controller), m_settings(settings), m_beatSec(beatSec) {}

double TimelinePainter::maxPanPx(double height, double zoom) {
    const double limit = zoom * 0.42 * height - height / 2;
    return limit > 0 ? limit : 0;
}

QString TimelinePainter::intervalName(int d) {
    if (d == 0)
        return {};
    const int size = std::abs(d);
    const QString name =
        size > 24 ? QStringLiteral(">2 окт.") : QString::fromUtf8(kIntervalNames[std::size_t(size)]);
    return name + (d > 0 ? QStringLiteral("↑") : QStringLiteral("↓"));
}

void TimelinePainter::paint(QPainter& painter, const QSizeF& size) {
    if (!m_controller)
        return;
    paintState(painter, size,
               NoteFieldState::of(*m_controller, m_settings ? *m_settings : AppSettings::instance()));
}

void TimelinePainter::paintState(QPainter& painter, const QSizeF& size, const NoteFieldState& st) {
    if (size.isEmpty() || !(st.midiSpan > 0))
        return;
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), size));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString family = painter.font().family();
    const Geometry g = geometryOf(size, st);
    const double beatPx = m_beatSec && *m_beatSec > 0 ? *m_beatSec * pxPerSec : 0;
    const double ratio = deviceRatio(painter);
    const StillLayers& still = cachedStillLayers(g, beatPx, family, m_background, ratio);

    // 1. Rows and 2. the beat grid: the window of the background from where the chart stands.
    // Its image starts on an even bar, two bars at most before the field's left edge.
    int from = 0; // device pixels
    const int shownWidth = int(std::ceil(still.w * ratio));
    if (beatPx > 0) {
        const double period = 2 * beatsPerBar * *m_beatSec;
        const double periodStart = std::floor(g.windowStart / period) * period;
        from =
            std::clamp(int(std::lround(-g.noteX(periodStart) * ratio)), 0, still.rows.width() - shownWidth);
    }
    const QRectF target(0, 0, shownWidth / ratio, still.rows.height() / ratio);
    const QRectF source(from, 0, shownWidth, still.rows.height());
    if (qAlpha(m_background) == 255) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target, still.rows, source);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawImage(target, still.rows, source);
    }

    // 3. The chord windows of a harmony exercise.
    if (st.harmonyPlan && st.harmony)
        paintHarmonyWindows(painter, g, *st.harmonyPlan, *st.harmony, family);

    // 4. Notes.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QString lastSyllable;
    double lastSyllableEnd = -std::numeric_limits<double>::infinity();
    bool haveLastSyllable = false;
    for (std::size_t i = 0; i < st.notes.size(); ++i) {
        const NoteEvent& note = st.notes[i];
        if (note.end < g.windowStart || note.start > g.windowEnd)
            continue;
        const bool target = !note.notSung && &note == st.targetNote;
        const bool hitNow = !note.notSung && st.hitLatch && &note == st.hitNote;
        const NoteVerdict verdict = i < st.verdicts.size() ? st.verdicts[i] : NoteVerdict::none;
        const bool passed = !note.notSung && !target && g.tc >= note.end &&
                            (verdict == NoteVerdict::provisionalPass || verdict == NoteVerdict::finalPass);
        const double xs = g.noteX(note.start);
        const double xe = g.noteX(note.end);
        const double y = g.y(note.midi);
        const QRectF capsule(xs, y - g.h, xe - xs, 2 * g.h);
        if (note.silent) {
            if (hitNow || passed) {
                painter.setBrush(hitNow ? QColor::fromRgba(kHit) : withAlpha(kHit, 0.8));
                const QRectF inner = capsule.adjusted(2, 2, -2, -2);
                const double radius = std::max(0.0, g.h - 2);
                if (inner.width() > 0 && inner.height() > 0)
                    painter.drawRoundedRect(inner, radius, radius);
            } else if (target) {
                painter.setBrush(QColor::fromRgba(kSilentTarget));
                painter.drawRoundedRect(capsule, g.h, g.h);
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(kLabelAmber), 2));
            painter.drawRoundedRect(capsule, g.h, g.h);
            painter.setPen(Qt::NoPen);
        } else if (hitNow) {
            const QRectF grown = capsule.adjusted(-kGlowGrow, -kGlowGrow, kGlowGrow, kGlowGrow);
            const Glow& glow = cachedGlow(grown.size(), std::max(0.0, g.h + kGlowGrow));
            painter.drawImage(
                QPointF(std::round(grown.left() - glow.margin), std::round(grown.top() - glow.margin)),
                glow.image);
            fillCapsule(painter, capsule, g.h, QColor::fromRgba(kHit));
        } else {
            QColor fill = QColor::fromRgba(kNote);
            if (note.notSung)
                fill = QColor::fromRgba(kNotSung);
            else if (passed)
                fill = withAlpha(kHit, 0.8);
            else if (target)
                fill = QColor::fromRgba(kTarget);
            fillCapsule(painter, capsule, g.h, fill);
        }

        if (note.notSung)
            continue;
        const bool isSyllable = note.syllable.has_value();
        if (!isSyllable && !st.showNoteNames)
            continue;
        const QString label = isSyllable ? *note.syllable : noteName(note.midi);
        const double fontSize = st.noteNameFontSize + (isSyllable ? 4 : 0);
        const QColor color = note.silent ? QColor::fromRgba(kLabelAmber) : target ? white(1) : white(0.70);
        const QString key = QStringLiteral("lb|") + label + QLatin1Char('|') + QString::number(int(target)) +
                            QLatin1Char('|') + QString::number(int(note.silent)) + QLatin1Char('|') +
                            oneDecimal(fontSize);
        const LaidOutText& text = cachedText(family, key, label, color, isSyllable ? 800 : 600, fontSize);
        const double tw = text.size.width();
        double lx;
        if (xs >= g.e) {
            lx = std::max(std::min(xs, g.W - tw - 2), g.e);
        } else {
            if (xe - tw < g.e)
                continue;
            lx = g.e;
        }
        if (isSyllable && haveLastSyllable && label == lastSyllable && lx < lastSyllableEnd + 4)
            continue;
        drawText(painter, text, QPointF(lx, y - g.h - 2 - text.size.height()));
        painter.setPen(Qt::NoPen);
        if (isSyllable) {
            lastSyllable = label;
            lastSyllableEnd = lx + tw;
            haveLastSyllable = true;
        }
    }

    // 5. Intervals; a harmony exercise names degrees instead.
    if (st.showIntervals && !st.harmonyPlan) {
        const double size = st.intervalFontSize;
        const double q = 0.22 * size;
        const NoteEvent* previous = nullptr;
        for (const NoteEvent& note : st.notes) {
            if (note.notSung) {
                previous = nullptr;
                continue;
            }
            if (previous && note.start >= g.windowStart && note.start <= g.windowEnd &&
                note.start >= (previous->start + previous->end) / 2) {
                const QString name = intervalName(note.midi - previous->midi);
                if (!name.isEmpty()) {
                    const LaidOutText& text =
                        cachedText(family, QStringLiteral("iv|") + name + QLatin1Char('|') + oneDecimal(size),
                                   name, white(1), 700, size);
                    const double tw = text.size.width();
                    const double th = text.size.height();
                    const double left =
                        std::max(std::min(g.noteX(note.start) - tw - 4, g.W - tw - 4), g.e + q);
                    const double top = (g.y(previous->midi) + g.y(note.midi)) / 2 - th / 2;
                    drawBoxedText(painter, text, QPointF(left, top), q);
                }
            }
            previous = &note;
        }
    }

    // 6. Where the notes stood with the song's own offset, while the offset is being nudged.
    const double shiftPx = (st.noteOffsetSec / g.s - st.defaultChartOffsetSec) * pxPerSec;
    if (st.offsetPreview && std::abs(shiftPx) >= 0.5) {
        const double tcd = st.position - st.defaultChartOffsetSec;
        const double from = tcd - g.x0 / pxPerSec;
        const double to = tcd + (g.W - g.x0) / pxPerSec;
        const QPen pen(white(0.70), 1.5);
        for (const NoteEvent& note : st.notes) {
            if (note.end < from || note.start > to)
                continue;
            const double xs = (note.start - tcd) * pxPerSec + g.x0;
            const double xe = (note.end - tcd) * pxPerSec + g.x0;
            const double y = g.y(note.midi);
            paintDashedPill(painter, QRectF(xs, y - g.h, xe - xs, 2 * g.h), pen, g.W);
        }
    }

    // 7. Markers; 8. the playhead; 9. the offset bracket.
    painter.setRenderHint(QPainter::Antialiasing, false);
    marker(painter, size, st.markerA, QStringLiteral("A"), QColor::fromRgba(kMarkerA), st.position);
    marker(painter, size, st.markerB, QStringLiteral("B"), QColor::fromRgba(kMarkerB), st.position);
    drawStrip(painter, g.x0 - 1, 2, g.H, kPlayhead, 2);
    if (st.offsetPreview)
        offsetBracket(painter, size, g.x0, shiftPx, g.e, st);

    // 10. The live pitch.
    std::optional<double> v;
    if (st.livePitch)
        v = st.smoothPitch ? st.smoothPitch : st.displayPitch ? st.displayPitch : st.livePitch;

    // 11. Octave folding of the trail.
    const std::span<const PitchSample> samples = st.recentSamples;
    if (st.smartOctave) {
        if (m_foldBuffer.size() < samples.size())
            m_foldBuffer.assign(samples.size() + 32, 0);
        st.smartOctave->foldTrail(samples, m_foldBuffer, st.noteOffsetSec / g.s);
    }
    const auto sampleMidi = [&](std::size_t i) {
        return st.smartOctave ? samples[i].midi - 12.0 * m_foldBuffer[i] : samples[i].midi;
    };
    const auto runX = [&](double t) { return (t - st.position) * pxPerSec + g.x0; };

    // 12. The trail.
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (st.trailAsLine) {
        m_trail.begin(QRectF(0, 0, g.x0, g.H));
        bool any = false;
        double lastT = 0;
        QPointF last;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = runX(samples[i].time);
            if (x < 0 || x > g.x0)
                continue;
            const QPointF point(x, g.y(sampleMidi(i)));
            if (any && !voiceLineBreaks(lastT, samples[i].time))
                m_trail.segment(last, point);
            else
                m_trail.segment(point, point);
            any = true;
            lastT = samples[i].time;
            last = point;
        }
        if (any && v && !voiceLineBreaks(lastT, st.liveSampleT))
            m_trail.segment(last, QPointF(g.x0, g.y(*v)));
        if (any)
            m_trail.drawOnto(painter, QColor::fromRgba(kTrailLine), ratio);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kTrailDot));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = runX(samples[i].time);
            if (x < 0 || x > g.x0)
                continue;
            painter.drawEllipse(QPointF(x, g.y(sampleMidi(i))), 2.4, 2.4);
        }
    }

    // 13. The live cursor.
    if (v) {
        const QPointF at(g.x0, g.y(*v));
        const QRgb color = st.onPitch ? kHit : kOffPitch;
        if (rasterTarget(painter)) {
            const QImage& sprite = cursorSprite(color, deviceRatio(painter));
            blitSprite(painter, sprite, at - QPointF(kCursorReach, kCursorReach));
        } else {
            paintCursor(painter, at, color);
        }
        if (st.degreeLabel) {
            const QString key =
                QStringLiteral("dg|") + *st.degreeLabel + QLatin1Char('|') + QString::number(int(st.onPitch));
            const LaidOutText& text =
                cachedText(family, key, *st.degreeLabel, QColor::fromRgba(color), 700, 14);
            drawText(painter, text, QPointF(at.x() + 16, at.y() - text.size.height() / 2));
        }
    }

    // 14. The key column.
    if (g.keyColumn && !still.keyColumn.isNull())
        painter.drawImage(QPointF(0, 0), still.keyColumn);
    painter.restore();
}

void TimelinePainter::marker(QPainter& painter, const QSizeF& size, const std::optional<double>& time,
                             const QString& letter, const QColor& color, double position) {
    if (!time)
        return;
    const double x = playheadFrac * size.width() + (*time - position) * pxPerSec;
    if (x < -30 || x > size.width() + 30)
        return;
    drawStrip(painter, x - 1, 2, size.height(), color.rgba(), 2);
    const LaidOutText& text =
        cachedText(painter.font().family(), QStringLiteral("mk|") + letter, letter, white(1), 700, 12);
    const double tw = text.size.width();
    const double th = text.size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(x - (tw + 10) / 2, 2, tw + 10, th + 6), 4, 4);
    painter.restore();
    drawText(painter, text, QPointF(x - tw / 2, 5));
}

void TimelinePainter::offsetBracket(QPainter& painter, const QSizeF& size, double x0, double shiftPx,
                                    double e, const NoteFieldState& st) {
    const double W = size.width();
    const double yb = size.height() - 10;
    const double x1 = std::clamp(x0 + shiftPx, e + 2, std::max(e + 2, W - 4));
    const QColor amber = QColor::fromRgba(kBracket);
    if (std::abs(x1 - x0) >= 0.5) {
        painter.fillRect(QRectF(std::min(x0, x1), yb - 1, std::abs(x1 - x0), 2), amber);
        painter.fillRect(QRectF(x0 - 1, yb - 5, 2, 10), amber);
        painter.fillRect(QRectF(x1 - 1, yb - 5, 2, 10), amber);
    }
    const int ms = int(roundToInt((st.noteOffsetSec - st.defaultNoteOffsetSec) * 1000));
    const LaidOutText& text = offsetLabel(painter.font().family(), shiftWords(ms));
    const double tw = text.size.width();
    const double th = text.size.height();
    const double a = ms != 0 ? 11 : 0;
    const double b = tw + a;
    const double lx = std::clamp((x0 + x1) / 2 - b / 2, e + 2, std::max(e + 2, W - 4 - b));
    const double ty = yb - 9 - th;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kBracketBox));
    painter.drawRoundedRect(QRectF(lx - 4, ty - 2, b + 8, th + 4), 4, 4);
    painter.restore();
    const double arrowTop = ty + th / 2 - 4.5;
    if (ms < 0) {
        paintShiftArrow(painter, QRectF(lx, arrowTop, 7, 9), true, amber);
        drawText(painter, text, QPointF(lx + 11, ty));
    } else {
        drawText(painter, text, QPointF(lx, ty));
        if (ms > 0)
            paintShiftArrow(painter, QRectF(lx + tw + 4, arrowTop, 7, 9), false, amber);
    }
}

void paintDashedPill(QPainter& painter, const QRectF& rect, const QPen& pen, double width) {
    const double d = std::min(rect.height(), rect.width());
    if (!(d > 0))
        return;
    const double left = rect.left() + d / 2;
    const double right = rect.right() - d / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    constexpr double kDash = 5;
    constexpr double kStep = 9;
    double start = left;
    if (start < 0)
        start = left + std::floor(-left / kStep) * kStep;
    const double stop = std::min(width, right);
    QPainterPath edges;
    for (; start < stop; start += kStep) {
        const double end = std::min(start + kDash, right);
        edges.moveTo(start, rect.top());
        edges.lineTo(end, rect.top());
        edges.moveTo(start, rect.bottom());
        edges.lineTo(end, rect.bottom());
    }
    // The caps' arcs: angles are clockwise from the positive x axis on a canvas whose y points
    // down, so in Qt's counter-clockwise degrees they are negated.
    const auto arc = [&](double cx, double baseAngle) {
        const QRectF square(cx - d / 2, rect.center().y() - d / 2, d, d);
        for (const double from :
             {baseAngle + std::numbers::pi / 20, baseAngle + 13 * std::numbers::pi / 20}) {
            const double startDeg = -from * 180 / std::numbers::pi;
            const double sweepDeg = -0.3 * 180;
            edges.arcMoveTo(square, startDeg);
            edges.arcTo(square, startDeg, sweepDeg);
        }
    };
    arc(left, std::numbers::pi / 2);
    arc(right, -std::numbers::pi / 2);
    painter.drawPath(edges);
    painter.restore();
}

} // namespace kiv
