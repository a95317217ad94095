/*
 * Keeps two fixed dark colour schemes and turns a Theme into a QPalette and into settings on a
 * widget. applyTo stores a shared copy of the theme as a dynamic property on a widget, and
 * Theme::of walks from a widget up through its parents to the nearest such property, falling back
 * to rootTheme when none is found. rootTheme builds its theme once, on the first call, while
 * buildAppTheme builds a new practice theme on every call. buildAppTheme starts from the practice
 * scheme, overrides its primary, surface, outline and error roles, and registers the bundled font
 * faces before naming their family.
 */
#include "theme.h"

#include <QFontDatabase>
#include <QVariant>
#include <QWidget>

#include <memory>

// Registers the shared pointer type with Qt's meta-type system, which QVariant::fromValue in
// applyTo and value<> in of need before they can store and read it as a property.
Q_DECLARE_METATYPE(std::shared_ptr<const kiv::Theme>)

namespace kiv {

namespace {

// The dynamic property under which a themed widget keeps its theme.
constexpr const char* kThemeProperty = "kivTheme";

// Derived once by tools/theme/derive.mjs (HCT tonal palettes, tonal-spot variant, dark).
// kRootScheme: seed 0xFF3B5BDB
const ColorScheme kRootScheme = {
    .primary = QColor::fromRgba(0xFFB8C3FF),
    .onPrimary = QColor::fromRgba(0xFF202C61),
    .primaryContainer = QColor::fromRgba(0xFF374379),
    .onPrimaryContainer = QColor::fromRgba(0xFFDDE1FF),
    .secondary = QColor::fromRgba(0xFFC3C5DD),
    .onSecondary = QColor::fromRgba(0xFF2C2F42),
    .secondaryContainer = QColor::fromRgba(0xFF424659),
    .onSecondaryContainer = QColor::fromRgba(0xFFDFE1F9),
    .tertiary = QColor::fromRgba(0xFFE4BAD9),
    .onTertiary = QColor::fromRgba(0xFF44273E),
    .tertiaryContainer = QColor::fromRgba(0xFF5C3D56),
    .onTertiaryContainer = QColor::fromRgba(0xFFFFD7F3),
    .error = QColor::fromRgba(0xFFFFB4AB),
    .onError = QColor::fromRgba(0xFF690005),
    .errorContainer = QColor::fromRgba(0xFF93000A),
    .onErrorContainer = QColor::fromRgba(0xFFFFDAD6),
    .surface = QColor::fromRgba(0xFF121318),
    .onSurface = QColor::fromRgba(0xFFE3E1E9),
    .surfaceVariant = QColor::fromRgba(0xFF45464F),
    .onSurfaceVariant = QColor::fromRgba(0xFFC6C5D0),
    .surfaceContainerLowest = QColor::fromRgba(0xFF0D0E13),
    .surfaceContainerLow = QColor::fromRgba(0xFF1B1B21),
    .surfaceContainer = QColor::fromRgba(0xFF1F1F25),
    .surfaceContainerHigh = QColor::fromRgba(0xFF292A2F),
    .surfaceContainerHighest = QColor::fromRgba(0xFF34343A),
    .outline = QColor::fromRgba(0xFF90909A),
    .outlineVariant = QColor::fromRgba(0xFF45464F),
    .shadow = QColor::fromRgba(0xFF000000),
    .scrim = QColor::fromRgba(0xFF000000),
    .inverseSurface = QColor::fromRgba(0xFFE3E1E9),
    .inverseOnSurface = QColor::fromRgba(0xFF303036),
    .inversePrimary = QColor::fromRgba(0xFF4F5B92),
};

// kPracticeScheme: seed 0xFF7C95FF
const ColorScheme kPracticeScheme = {
    .primary = QColor::fromRgba(0xFFB8C4FF),
    .onPrimary = QColor::fromRgba(0xFF1F2C61),
    .primaryContainer = QColor::fromRgba(0xFF374379),
    .onPrimaryContainer = QColor::fromRgba(0xFFDDE1FF),
    .secondary = QColor::fromRgba(0xFFC2C5DD),
    .onSecondary = QColor::fromRgba(0xFF2C2F42),
    .secondaryContainer = QColor::fromRgba(0xFF424659),
    .onSecondaryContainer = QColor::fromRgba(0xFFDFE1F9),
    .tertiary = QColor::fromRgba(0xFFE4BAD9),
    .onTertiary = QColor::fromRgba(0xFF44273F),
    .tertiaryContainer = QColor::fromRgba(0xFF5C3D56),
    .onTertiaryContainer = QColor::fromRgba(0xFFFFD7F4),
    .error = QColor::fromRgba(0xFFFFB4AB),
    .onError = QColor::fromRgba(0xFF690005),
    .errorContainer = QColor::fromRgba(0xFF93000A),
    .onErrorContainer = QColor::fromRgba(0xFFFFDAD6),
    .surface = QColor::fromRgba(0xFF121318),
    .onSurface = QColor::fromRgba(0xFFE3E1E9),
    .surfaceVariant = QColor::fromRgba(0xFF45464F),
    .onSurfaceVariant = QColor::fromRgba(0xFFC6C5D0),
    .surfaceContainerLowest = QColor::fromRgba(0xFF0D0E13),
    .surfaceContainerLow = QColor::fromRgba(0xFF1B1B21),
    .surfaceContainer = QColor::fromRgba(0xFF1F1F25),
    .surfaceContainerHigh = QColor::fromRgba(0xFF292A2F),
    .surfaceContainerHighest = QColor::fromRgba(0xFF34343A),
    .outline = QColor::fromRgba(0xFF90909A),
    .outlineVariant = QColor::fromRgba(0xFF45464F),
    .shadow = QColor::fromRgba(0xFF000000),
    .scrim = QColor::fromRgba(0xFF000000),
    .inverseSurface = QColor::fromRgba(0xFFE3E1E9),
    .inverseOnSurface = QColor::fromRgba(0xFF2F3036),
    .inversePrimary = QColor::fromRgba(0xFF4F5B92),
};

// The function-local static runs the lambda only on the first call, and C++ makes that first run
// happen once even under concurrent calls. Later calls do nothing. The font ids returned by
// addApplicationFont are not kept.
void registerManropeOnce() {
    static const bool registered = [] {
        // Each face is loaded from the Qt resource path with its name filled in, for example
        // ":/fonts/Manrope-SemiBold.ttf".
        for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "ExtraBold"})
            QFontDatabase::addApplicationFont(
                QStringLiteral(":/fonts/Manrope-%1.ttf").arg(QLatin1String(face)));
        return true;
    }();
    (void)registered;
}

} // namespace

// Gives the Active and Inactive groups the same colours, so a window that loses focus keeps its
// look. Roles set nowhere here keep QPalette's defaults. The Disabled group overrides only the
// roles set below it.
QPalette Theme::palette() const {
    const ColorScheme& c = colors;
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c.surface);
        p.setColor(group, QPalette::WindowText, c.onSurface);
        p.setColor(group, QPalette::Base, c.surfaceContainerHighest);
        p.setColor(group, QPalette::AlternateBase, c.surfaceContainerHigh);
        p.setColor(group, QPalette::Text, c.onSurface);
        p.setColor(group, QPalette::PlaceholderText, c.onSurfaceVariant);
        p.setColor(group, QPalette::Button, c.surfaceContainerHigh);
        // Button labels use the primary colour, the same ink a text-look ThemedButton uses.
        p.setColor(group, QPalette::ButtonText, c.primary);
        p.setColor(group, QPalette::BrightText, c.error);
        p.setColor(group, QPalette::Highlight, c.primary);
        p.setColor(group, QPalette::HighlightedText, c.onPrimary);
        // Tooltips use the inverse roles, so they stand out against the dark surfaces.
        p.setColor(group, QPalette::ToolTipBase, c.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, c.inverseOnSurface);
        p.setColor(group, QPalette::Link, c.primary);
        p.setColor(group, QPalette::Light, c.surfaceContainerHighest);
        p.setColor(group, QPalette::Midlight, c.surfaceContainerHigh);
        p.setColor(group, QPalette::Mid, c.outlineVariant);
        p.setColor(group, QPalette::Dark, c.surfaceContainerLowest);
        p.setColor(group, QPalette::Shadow, c.shadow);
    }
    // Disabled controls: on-surface at 38 %, as the design system of the schemes prescribes.
    QColor disabled = c.onSurface;
    // 0.38 × 255 ≈ 97, so disabled ink is onSurface at about 97 of 255 alpha.
    disabled.setAlphaF(0.38f);
    // A disabled window keeps its surface colour. Base and Button each drop one container step
    // below their enabled colours.
    p.setColor(QPalette::Disabled, QPalette::Window, c.surface);
    p.setColor(QPalette::Disabled, QPalette::Base, c.surfaceContainerHigh);
    p.setColor(QPalette::Disabled, QPalette::Button, c.surfaceContainer);
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// Stores a heap copy of the theme, so the widget's property keeps the theme alive on its own,
// without depending on this object. It then sets the palette and the font family on the widget,
// and of() on the widget or any of its children finds this theme.
void Theme::applyTo(QWidget* widget) const {
    widget->setProperty(kThemeProperty, QVariant::fromValue(std::make_shared<const Theme>(*this)));
    widget->setPalette(palette());
    // Without auto-fill, the widget would not paint its background with the palette's Window
    // colour.
    widget->setAutoFillBackground(true);
    // An empty family keeps the toolkit's font. Otherwise only the family changes, and the
    // widget's current size and weight are kept.
    if (!fontFamily.isEmpty()) {
        QFont font = widget->font();
        font.setFamily(fontFamily);
        widget->setFont(font);
    }
}

// Only the pixel size and weight are set on a default QFont. When such a font is set on a widget,
// Qt takes the unset family from the parent's font, which applyTo may have set.
QFont pixelFont(int pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The first valid property found going upward wins and is returned as a copy. For example, a
// button inside a page that had applyTo called on it gets the page's theme. A null widget skips
// the loop and gets the root theme.
Theme Theme::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kThemeProperty);
        if (value.isValid())
            return *value.value<std::shared_ptr<const Theme>>();
    }
    return rootTheme();
}

// The theme is built once, on the first call. Its font family stays empty, and its shape fields
// keep Theme's defaults (12 px cards, an 80 px navigation bar).
const Theme& rootTheme() {
    static const Theme theme = [] {
        Theme t;
        t.colors = kRootScheme;
        t.navigationSelectedColor = kRootScheme.onSecondaryContainer;
        t.navigationUnselectedColor = kRootScheme.onSurfaceVariant;
        return t;
    }();
    return theme;
}

// Fonts are registered first, so that the "Manrope" family set below can resolve. The secondary,
// tertiary, container and inverse roles stay as in the practice scheme.
Theme buildAppTheme() {
    registerManropeOnce();
    Theme t;
    t.colors = kPracticeScheme;
    t.colors.primary = QColor::fromRgba(0xFF7C95FF); // the seed is also the primary colour
    // onPrimary is overridden together with primary, to stay readable on the new primary fill.
    t.colors.onPrimary = QColor::fromRgba(0xFF0B1233);
    // Dark blue-greys for the surfaces of the practice screen.
    t.colors.surface = QColor::fromRgba(0xFF0F1322);
    // The container steps run from darkest to lightest. palette() uses the Lowest, High and
    // Highest steps for Dark, Button and Base.
    t.colors.surfaceContainerLowest = QColor::fromRgba(0xFF0A0D18);
    t.colors.surfaceContainerLow = QColor::fromRgba(0xFF141929);
    t.colors.surfaceContainer = QColor::fromRgba(0xFF181E30);
    t.colors.surfaceContainerHigh = QColor::fromRgba(0xFF1F2639);
    t.colors.surfaceContainerHighest = QColor::fromRgba(0xFF272F45);
    t.colors.surfaceVariant = QColor::fromRgba(0xFF2A3148);
    // onSurface also sets the disabled ink: palette() and ThemedButton derive it from this colour
    // at reduced alpha.
    t.colors.onSurface = QColor::fromRgba(0xFFE6E9F5);
    t.colors.onSurfaceVariant = QColor::fromRgba(0xFFA8B0C8);
    t.colors.outline = QColor::fromRgba(0xFF5B6583);
    t.colors.outlineVariant = QColor::fromRgba(0xFF323A54);
    t.colors.error = QColor::fromRgba(0xFFFF6B6B);
    t.fontFamily = QStringLiteral("Manrope");
    t.cardRadius = 16;
    t.flatCards = true;
    t.flatAppBars = true;
    t.navigationBarHeight = 68;
    t.navigationIconSize = 24;
    t.navigationLabelSize = 11;
    // The weights are on the 100 to 900 scale, so the selected label (700) is one step bolder than
    // the others (600).
    t.navigationLabelWeight = 600;
    t.navigationSelectedLabelWeight = 700;
    t.navigationSelectedColor = QColor::fromRgba(0xFFB8C4FF); // a lighter accent than the seed
    // This must come after the overrides above, so the unselected colour is the overridden
    // onSurfaceVariant and not the scheme's.
    t.navigationUnselectedColor = t.colors.onSurfaceVariant;
    return t;
}

} // namespace kiv
