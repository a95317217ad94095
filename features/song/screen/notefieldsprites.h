#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>
#include <QString>

#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

namespace kiv {

// One line of text laid out once, left to right, in its font and colour.
struct LaidOutText {
    QStaticText text;
    QFont font;
    QColor color;
    QSizeF size;
    // The text drawn once for raster targets, at `spriteRatio` device pixels a pixel; with a box
    // of `spriteBox` around it for interval labels (0: none).
    mutable QImage sprite;
    mutable double spriteRatio = 0;
    mutable QRgb spriteBox = 0;
    mutable double spriteQ = 0;
};

// The background of the note field that stands still between frames, for one size and look:
// rows and beat grid from a period's start, and the key column. Made by the painter, kept here.
struct StillLayers {
    struct Look {
        int w = 0, h = 0; // px, the field's size rounded up
        double lo = 0, hi = 0, r = 0, p = 0;
        double beatPx = 0; // 0: no grid
        QString family;
        QRgb background = 0;
        double ratio = 1; // device pixels a pixel
        bool operator==(const Look&) const = default;
    };
    Look look;
    QImage rows;      // transparent without a background
    QImage keyColumn; // empty when the rows are too low for it
};

// The note field's drawings kept from frame to frame: laid-out texts, the last offset label, and
// for painters that draw into pixels the sprites of texts, capsules, the live cursor, the glow
// of a note sung right now and the full-height strips, and the still background. A copy of a
// sprite costs far less than drawing it again (the raster engine hands tall fills and long paths
// to other threads), and a kept drawing always equals a fresh one. Every kind has a bound; the
// strips and the background follow the field's current size. Owned by one painter; UI thread only.
class NoteFieldSprites {
public:
    // How many of each kind are kept at most. Texts are keyed by what they say, so a song's
    // syllables and names fit many times over; capsules come in a few colours and lengths a song.
    static constexpr std::size_t kMaxTexts = 2048;
    static constexpr std::size_t kMaxCapsules = 512;
    static constexpr std::size_t kMaxGlows = 16;
    static constexpr std::size_t kMaxCursors = 4;
    static constexpr std::size_t kMaxStrips = 8;
    static constexpr std::size_t kMaxStillLayers = 4;

    // The layout of `text` under `key`, made on first use. A key starts with its kind ("lb|",
    // "iv|", ...) and holds everything else that decides the look; the font family is added here,
    // so that a field in another theme does not get this one's drawings.
    const LaidOutText& text(const QString& family, const QString& key, const QString& text,
                            const QColor& color, int weight, double size);
    // One text that changes now and then (the offset bracket's words): laid out again only when
    // it changes.
    const LaidOutText& changingText(const QString& family, const QString& text, const QColor& color,
                                    int weight, double size);

    // Draws `text` with its top left at `topLeft`: a sprite on pixels, the text itself on other
    // devices (pictures, printers).
    void drawText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft);
    // The same inside a box of `box` reaching `q` beyond the text left and right and q/2 above
    // and below, corner radius 4.
    void drawBoxedText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft, double q,
                       QRgb box);
    // A fully rounded capsule in one colour; on pixels it stands on whole device pixels.
    void fillCapsule(QPainter& painter, const QRectF& capsule, double radius, const QColor& color);
    // The glow of a rounded rectangle, `color` blurred with sigma `sigma` around it.
    void drawGlow(QPainter& painter, const QRectF& area, double radius, const QColor& color, double sigma);
    // The live cursor at `at`: a dot of radius 9, a halo of 13 in its colour at 25 %, a 2 px ring.
    void drawCursor(QPainter& painter, const QPointF& at, QRgb color);
    // Fills the columns from `left` to `left + width` over `height` from the top, as a fill of that
    // rectangle without antialiasing would (whole device pixels, rounded). `fullWidth` is the
    // widest such strip of this colour on the field, so that one image serves all of them.
    void drawStrip(QPainter& painter, double left, double width, double height, QRgb color, int fullWidth);

    // The still background for `look`, or null when none is kept; `keep` stores one.
    const StillLayers* stillLayers(const StillLayers::Look& look) const;
    const StillLayers& keep(StillLayers layers);

    // Forgets every drawing.
    void clear();

    struct Sizes {
        std::size_t texts = 0, capsules = 0, glows = 0, cursors = 0, strips = 0, stillLayers = 0;
    };
    Sizes sizes() const;

private:
    struct Capsule {
        QRgb color;
        int width;
        double height, radius, ratio;
        QImage image;
    };
    struct Glow {
        int w, h, r;
        QRgb color;
        double sigma;
        QImage image;
        double margin;
    };
    struct Cursor {
        QRgb color;
        double ratio;
        QImage image;
    };
    struct Strip {
        QRgb color;
        int width;
        QImage image;
    };

    std::unordered_map<QString, LaidOutText> m_texts;
    QString m_changingKey;
    std::optional<LaidOutText> m_changing;
    std::deque<Capsule> m_capsules;
    std::deque<Glow> m_glows;
    std::vector<Cursor> m_cursors;
    // The strips of the current field height and device ratio only.
    int m_stripHeight = 0;
    double m_stripRatio = 0;
    std::vector<Strip> m_strips;
    std::deque<StillLayers> m_still;
};

// Whether the painter draws into pixels (an unrotated raster device), where sprites are copied.
bool rasterTarget(const QPainter& painter);
// Device pixels a pixel of the painter's device.
double deviceRatio(const QPainter& painter);

} // namespace kiv
