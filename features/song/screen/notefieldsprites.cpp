/*
 * Keeps pre-rendered images for the note field's painter: laid-out texts and their sprites,
 * rounded capsules, blurred glows, cursors, solid colour strips and the still background layers.
 * On a raster target whose transform is at most a scale and a shift, each draw finds or builds a
 * matching image and copies it onto whole device pixels; on any other target it paints the shape
 * directly. Every cache is looked up by value and bounded by its kMax limit: some drop their
 * oldest entry when full, others start afresh. clear() empties them all, and sizes() reports their
 * counts.
 */
#include "notefieldsprites.h"

#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kiv {

namespace {

constexpr QRgb kCursorRing = 0xE6FFFFFF;
// The cursor's halo reaches 13 px; its sprite is a square of twice this around the centre.
constexpr double kCursorReach = 14;

// The pixel size is rounded and kept at least 1. The static text is prepared with the identity
// transform so its layout is cached, and `size` is read only after that.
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

// The sprite of `text`, made for this device ratio (with its box when `box` is not 0).
const QImage& spriteOf(const LaidOutText& text, double ratio, double q, QRgb box) {
    // One sprite is kept per text, so a hit needs the same ratio, padding and box; asking for the
    // same text with other values redraws it and replaces the earlier sprite.
    if (!text.sprite.isNull() && text.spriteRatio == ratio && text.spriteBox == box && text.spriteQ == q)
        return text.sprite;
    // The text gets q of padding left and right and q/2 above and below, plus 2 px of slack. For a
    // 40 x 12 text with q = 3 that is 48 x 17 logical, or 96 x 34 device pixels at ratio 2.
    const QSizeF logical(text.size.width() + 2 * q + 2, text.size.height() + q + 2);
    QImage sprite((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(ratio);
    sprite.fill(Qt::transparent);
    {
        QPainter p(&sprite);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (box != 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(box));
            p.drawRoundedRect(QRectF(0, 0, text.size.width() + 2 * q, text.size.height() + q), 4, 4);
        }
        p.setFont(text.font);
        p.setPen(text.color);
        // The text sits at (q, q/2) inside the sprite, which is why drawBoxedText shifts its
        // target back by the same amounts.
        p.drawStaticText(QPointF(q, q / 2), text.text);
    }
    // The sprite and its keys are stored on the text itself, so the entry held by the text table
    // or the changing slot carries its own image.
    text.sprite = std::move(sprite);
    text.spriteRatio = ratio;
    text.spriteBox = box;
    text.spriteQ = q;
    return text.sprite;
}

// Draws a sprite with its top left at `at`, on whole device pixels, so that the copy is exact.
void blitSprite(QPainter& painter, const QImage& sprite, const QPointF& at) {
    const double ratio = sprite.devicePixelRatio();
    // Both coordinates are snapped to device pixels. For example, x = 10.3 at ratio 2 gives
    // round(20.6) = 21, which is drawn at 10.5.
    painter.drawImage(QPointF(std::round(at.x() * ratio) / ratio, std::round(at.y() * ratio) / ratio),
                      sprite);
}

// Draws a solid disc of radius 9, a halo of radius 13 at a quarter of the alpha, and a 2 px ring
// over the disc's edge. save/restore leaves the caller's painter as it was.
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

// One pass of a Gaussian blur along rows (`horizontal`) or columns of an 8-bit mask.
void blurPass(const QImage& in, QImage& out, const std::vector<float>& kernel, bool horizontal) {
    // `out` must have the size of `in`. Samples that fall outside the image are skipped without
    // renormalising, and each result is rounded and clamped to 0..255.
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

// The glow of a rounded rectangle of `size`, blurred, with its margin around it.
QImage makeGlow(const QSizeF& size, double radius, const QColor& color, double sigma, int margin) {
    // The mask gets `margin` pixels on every side, which gives the blur room to spread before it
    // reaches the edges.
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
    // The kernel has 2 * margin + 1 taps and is normalised to sum to 1, so a fully covered area
    // stays at 255.
    std::vector<float> kernel(std::size_t(2 * margin + 1));
    float total = 0;
    for (int k = -margin; k <= margin; ++k) {
        const float v = float(std::exp(-double(k * k) / (2 * sigma * sigma)));
        kernel[std::size_t(k + margin)] = v;
        total += v;
    }
    for (float& v : kernel)
        v /= total;
    QImage across(w, h, QImage::Format_Alpha8);
    // The blur is done as two separable passes: along rows into `across`, then along columns back
    // into `mask`.
    blurPass(mask, across, kernel, true);
    blurPass(across, mask, kernel, false);

    QImage glow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const uchar* a = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Coverage is scaled by the colour's alpha. For example, full coverage with alpha 0.5
            // gives lround(127.5) = 128 before premultiplying.
            const double cover = a[x] / 255.0 * color.alphaF();
            out[x] =
                qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(cover * 255))));
        }
    }
    return glow;
}

} // namespace

// Sprites are copied pixel for pixel, so they are used only on the raster engine with a transform
// no more complex than scale plus translation. Rotated or sheared painters, and other engines,
// paint directly.
bool rasterTarget(const QPainter& painter) {
    const QPaintEngine* engine = painter.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster && painter.transform().isAffine() &&
           painter.transform().type() <= QTransform::TxScale;
}

// Falls back to 1.0 when the painter has no device.
double deviceRatio(const QPainter& painter) {
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// --- Texts ---------------------------------------------------------------------------------------

const LaidOutText& NoteFieldSprites::text(const QString& family, const QString& key, const QString& text,
                                          const QColor& color, int weight, double size) {
    // Only the caller's key and the family identify an entry. A later call with the same key gets
    // the first layout even if its text, colour, weight or size differ, so the key must include
    // whatever can vary.
    const QString fullKey = key + QLatin1Char('|') + family;
    auto found = m_texts.find(fullKey);
    if (found != m_texts.end())
        return found->second;
    // Starting the table afresh is rare (a song has far fewer texts) and keeps it simple: the
    // texts of the next frames come back at once.
    if (m_texts.size() >= kMaxTexts)
        m_texts.clear();
    return m_texts.emplace(fullKey, layOut(family, text, color, weight, size)).first->second;
}

const LaidOutText& NoteFieldSprites::changingText(const QString& family, const QString& text,
                                                  const QColor& color, int weight, double size) {
    // Unlike text(), this key includes every input. A single slot holds the last layout, and a
    // call with any different input rebuilds it in place.
    const QString key = text + QLatin1Char('|') + family + QLatin1Char('|') + QString::number(color.rgba()) +
                        QLatin1Char('|') + QString::number(weight) + QLatin1Char('|') + QString::number(size);
    if (!m_changing || m_changingKey != key) {
        m_changing = layOut(family, text, color, weight, size);
        m_changingKey = key;
    }
    return *m_changing;
}

// Setting the font and pen only when they differ avoids state changes on each call.
void NoteFieldSprites::drawText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft) {
    if (rasterTarget(painter)) {
        blitSprite(painter, spriteOf(text, deviceRatio(painter), 0, 0), topLeft);
        return;
    }
    if (painter.font() != text.font)
        painter.setFont(text.font);
    if (painter.pen().color() != text.color || painter.pen().style() != Qt::SolidLine)
        painter.setPen(text.color);
    painter.drawStaticText(topLeft, text.text);
}

// On raster targets the sprite already holds the box. Otherwise the same box is painted under the
// text, padded by q across and q/2 down, with 4 px corners.
void NoteFieldSprites::drawBoxedText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft,
                                     double q, QRgb box) {
    if (rasterTarget(painter)) {
        blitSprite(painter, spriteOf(text, deviceRatio(painter), q, box),
                   QPointF(topLeft.x() - q, topLeft.y() - q / 2));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(box));
    painter.drawRoundedRect(
        QRectF(topLeft.x() - q, topLeft.y() - q / 2, text.size.width() + 2 * q, text.size.height() + q), 4,
        4);
    drawText(painter, text, topLeft);
}

// --- Shapes --------------------------------------------------------------------------------------

void NoteFieldSprites::fillCapsule(QPainter& painter, const QRectF& capsule, double radius,
                                   const QColor& color) {
    // On raster targets the capsule's left and right edges are rounded to device pixels, and the
    // width in device pixels is part of the key. For example, at ratio 2, left 10.2 and right 30.7
    // give 20 and 61, a width of 41.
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
    const QRgb rgba = color.rgba();
    const double height = capsule.height();
    const Capsule* found = nullptr;
    for (const Capsule& entry : m_capsules)
        if (entry.width == width && entry.color == rgba && entry.height == height && entry.radius == radius &&
            entry.ratio == ratio) {
            found = &entry;
            break;
        }
    if (!found) {
        // New images go to the front and a full list loses its back. Hits are not moved forward,
        // so this drops the oldest one built.
        if (m_capsules.size() == kMaxCapsules)
            m_capsules.pop_back();
        // The height gets one extra device row beyond the rounded-up capsule height.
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
        m_capsules.push_front({rgba, width, height, radius, ratio, std::move(image)});
        found = &m_capsules.front();
    }
    painter.drawImage(QPointF(left / ratio, top / ratio), found->image);
}

void NoteFieldSprites::drawGlow(QPainter& painter, const QRectF& area, double radius, const QColor& color,
                                double sigma) {
    // Kept by whole sizes: a note sung right now glows on every frame, and the notes of one song
    // come in a handful of lengths.
    const int w = int(std::lround(area.width()));
    const int h = int(std::lround(area.height()));
    const int r = int(std::lround(radius));
    const QRgb rgba = color.rgba();
    const Glow* found = nullptr;
    for (const Glow& entry : m_glows)
        if (entry.w == w && entry.h == h && entry.r == r && entry.color == rgba && entry.sigma == sigma) {
            found = &entry;
            break;
        }
    if (!found) {
        if (m_glows.size() == kMaxGlows)
            m_glows.pop_back();
        // The margin is ceil(3 sigma). For example, sigma 4 gives a 12 px margin on each side and
        // a 25-tap kernel.
        const int margin = int(std::ceil(3 * sigma));
        m_glows.push_front(
            {w, h, r, rgba, sigma, makeGlow(QSizeF(w, h), r, color, sigma, margin), double(margin)});
        found = &m_glows.front();
    }
    painter.drawImage(
        QPointF(std::round(area.left() - found->margin), std::round(area.top() - found->margin)),
        found->image);
}

// A cursor sprite is looked up by colour and ratio. It is 2 * kCursorReach logical pixels square,
// centred on `at`, and a full list is emptied.
void NoteFieldSprites::drawCursor(QPainter& painter, const QPointF& at, QRgb color) {
    if (!rasterTarget(painter)) {
        paintCursor(painter, at, color);
        return;
    }
    const double ratio = deviceRatio(painter);
    const Cursor* found = nullptr;
    for (const Cursor& entry : m_cursors)
        if (entry.color == color && entry.ratio == ratio) {
            found = &entry;
            break;
        }
    if (!found) {
        if (m_cursors.size() == kMaxCursors)
            m_cursors.clear();
        const int side = int(std::ceil(2 * kCursorReach * ratio));
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            paintCursor(p, QPointF(kCursorReach, kCursorReach), color);
        }
        m_cursors.push_back({color, ratio, std::move(image)});
        found = &m_cursors.back();
    }
    blitSprite(painter, found->image, at - QPointF(kCursorReach, kCursorReach));
}

// The raster engine hands every fill taller than about a hundred lines to its thread pool, and a
// frame has a few of them (the playhead, the markers): waking the pool for each would cost more
// than the drawing. A strip is therefore blitted from an image of its colour, which the engine
// copies on the calling thread.
void NoteFieldSprites::drawStrip(QPainter& painter, double left, double width, double height, QRgb color,
                                 int fullWidth) {
    if (width <= 0)
        return;
    const double ratio = deviceRatio(painter);
    const int x0 = int(std::lround(left * ratio));
    // x1 is at least x0 + 1, so even a hairline covers one device pixel.
    const int x1 = std::max(x0 + 1, int(std::lround((left + width) * ratio)));
    // Strips span the field's height: one of another height belongs to a resized field, and the
    // strips of the old size will not be asked for again.
    const int deviceHeight = std::max(1, int(std::ceil(height * ratio)));
    const int deviceWidth = std::max(1, int(std::ceil(fullWidth * ratio)));
    // A new height or ratio empties the strips, since each is built at the height that was
    // current.
    if (deviceHeight != m_stripHeight || ratio != m_stripRatio) {
        m_strips.clear();
        m_stripHeight = deviceHeight;
        m_stripRatio = ratio;
    }
    const Strip* found = nullptr;
    for (const Strip& strip : m_strips)
        if (strip.color == color && strip.width == deviceWidth) {
            found = &strip;
            break;
        }
    if (!found) {
        if (m_strips.size() == kMaxStrips)
            m_strips.clear();
        QImage image(deviceWidth, deviceHeight, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor::fromRgba(color));
        m_strips.push_back({color, deviceWidth, std::move(image)});
        found = &m_strips.back();
    }
    const QImage& image = found->image;
    // For example, left 39.3 and width 2 at ratio 2 give x0 79 and x1 83: four device columns
    // drawn from x = 39.5, down from the top to the image's height.
    painter.drawImage(QRectF(x0 / ratio, 0, (x1 - x0) / ratio, image.height() / ratio), image,
                      QRectF(0, 0, std::min(x1 - x0, image.width()), image.height()));
}

// --- The still background ------------------------------------------------------------------------

const StillLayers* NoteFieldSprites::stillLayers(const StillLayers::Look& look) const {
    // Looks for layers with an equal look by linear search and gives nullptr when there are none.
    // The caller then builds the layers and hands them to keep().
    for (const StillLayers& layers : m_still)
        if (layers.look == look)
            return &layers;
    return nullptr;
}

// The newest layers go to the front and the oldest are dropped when full. The returned reference
// points to the stored entry.
const StillLayers& NoteFieldSprites::keep(StillLayers layers) {
    if (m_still.size() == kMaxStillLayers)
        m_still.pop_back();
    m_still.push_front(std::move(layers));
    return m_still.front();
}

void NoteFieldSprites::clear() {
    m_texts.clear();
    m_changing.reset();
    m_changingKey.clear();
    m_capsules.clear();
    m_glows.clear();
    m_cursors.clear();
    m_strips.clear();
    // Zeroing the strip height and ratio means the next drawStrip takes its own values afresh.
    m_stripHeight = 0;
    m_stripRatio = 0;
    m_still.clear();
}

// The counts come in the order texts, capsules, glows, cursors, strips and still layers. The
// changing-text slot is not counted.
NoteFieldSprites::Sizes NoteFieldSprites::sizes() const {
    return {m_texts.size(),   m_capsules.size(), m_glows.size(),
            m_cursors.size(), m_strips.size(),   m_still.size()};
}

} // namespace kiv
