/*
 * Checks the two themes: the app theme from buildAppTheme with its fixed primary colour, font
 * family, heights, radius and label weights, and the dark root theme, whose primary keeps its
 * seed's hue within 15 degrees.
 */
#include "core/ui/theme.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Theme, practiceThemeUsesItsSeedAsPrimaryAndManrope) {
    const Theme practice = buildAppTheme();
    EXPECT_EQ(practice.colors.primary.rgba(), 0xFF7C95FFu);
    EXPECT_EQ(practice.fontFamily, "Manrope");
    // The theme's font family must also be registered in the font database.
    EXPECT_TRUE(QFontDatabase::families().contains("Manrope"));
    EXPECT_EQ(practice.navigationBarHeight, 68);
    EXPECT_EQ(practice.cardRadius, 16);
    EXPECT_GT(practice.navigationSelectedLabelWeight, practice.navigationLabelWeight);
}

TEST(Theme, rootThemeIsDarkFromItsSeed) {
    const Theme& root = rootTheme();
    EXPECT_LT(root.colors.surface.lightness(), 40);
    EXPECT_GT(root.colors.onSurface.lightness(), 200);
    // The tonal palette of 0xFF3B5BDB keeps its hue in the primary colour.
    EXPECT_NEAR(root.colors.primary.hslHue(), QColor::fromRgba(0xFF3B5BDB).hslHue(), 15);
}

} // namespace
} // namespace kiv
