#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

namespace kiv {

// The colour roles of a dark scheme derived from a seed colour (tools/theme derives them).
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
};

// A dark theme: its colours, its font and the few shapes that screens take from it.
struct Theme {
    ColorScheme colors;
    QString fontFamily;       // empty: the toolkit's font
    int cardRadius = 12;      // px
    bool flatCards = false;   // no elevation, no tint
    bool flatAppBars = false; // app bars share the page background
    int navigationBarHeight = 80;
    int navigationIconSize = 24;
    int navigationLabelSize = 12;
    int navigationLabelWeight = 500; // CSS-like weights, 100..900
    int navigationSelectedLabelWeight = 500;
    QColor navigationSelectedColor;
    QColor navigationUnselectedColor;

    QPalette palette() const;
    // Palette and font onto a widget tree, which then answers this theme to of().
    void applyTo(QWidget* widget) const;

    // The theme of the nearest themed widget among `widget` and its parents, like a build
    // context's; the root theme where none is themed. Kit widgets paint with the roles that the
    // palette lacks (outline, containers, inverse surface) from here.
    static Theme of(const QWidget* widget);
};

// A text size of the kit's widgets: only the pixel size and the weight are set, so that the family
// still comes from the theme of the widget's place.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal);

// The root view's theme: dark, from the seed 0xFF3B5BDB. The editor's screens use it.
const Theme& rootTheme();

// A new practice theme on every call: dark, from the seed 0xFF7C95FF (also its primary colour),
// Manrope for all text, flat 16 px cards, flat app bars, a flat 68 px navigation bar whose
// selected label is bolder and lighter.
Theme buildAppTheme();

// Colours with a meaning, shared by the editor and the practice screens, as numbers for the
// painters that keep their colours so.
namespace MeaningRgb {
inline constexpr QRgb amber = 0xFFFFB020;    // a selected note; a changed value; the sung trail
inline constexpr QRgb green = 0xFF2FBF71;    // the playhead; a count that matches; a note sung
inline constexpr QRgb red = 0xFFFF6B6B;      // a count that is too high
inline constexpr QRgb noteBlue = 0xFF6C8CFF; // notes not selected, not the target; a chord name
inline constexpr QRgb coral = 0xFFFF7043;    // the voice off the note; the loop's end marker
inline constexpr QRgb gold = 0xFFFFC53D;     // the syllable to sing now; a silent note; a target

// `rgb` with its alpha replaced by `alpha` (0 to 255).
constexpr QRgb withAlpha(QRgb rgb, int alpha) {
    return (rgb & 0x00FFFFFFu) | (QRgb(alpha) << 24);
}
} // namespace MeaningRgb

// `color` with its alpha replaced by `alpha` (0 to 1): the state layers and dimmed inks of the
// buttons.
inline QColor withAlphaF(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

namespace MeaningColors {
inline const QColor amber = QColor::fromRgba(MeaningRgb::amber);
inline const QColor green = QColor::fromRgba(MeaningRgb::green);
inline const QColor red = QColor::fromRgba(MeaningRgb::red);
inline const QColor noteBlue = QColor::fromRgba(MeaningRgb::noteBlue);
inline const QColor coral = QColor::fromRgba(MeaningRgb::coral);
inline const QColor gold = QColor::fromRgba(MeaningRgb::gold);
} // namespace MeaningColors

} // namespace kiv
