/*
 * Checks that the font license list yields exactly Manrope, then Unbounded, each with one package.
 * Each text carries the SIL OFL 1.1 heading and names its package. Leaving the loop after the
 * first entry ends the iteration after one entry.
 */
#include "core/app/fontlicenses.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(FontLicenses, yieldsManropeThenUnboundedWithTheirOflTexts) {
    QStringList names;
    for (const LicenseEntry& entry : fontLicenses()) {
        ASSERT_EQ(entry.packages.size(), 1);
        names.append(entry.packages.front());
        EXPECT_TRUE(entry.text.contains("SIL OPEN FONT LICENSE Version 1.1"));
        EXPECT_TRUE(entry.text.contains(entry.packages.front()));
    }
    EXPECT_EQ(names, QStringList({"Manrope", "Unbounded"}));
}

TEST(FontLicenses, stopsWhenTheListenerStops) {
    int seen = 0;
    for (const LicenseEntry& entry : fontLicenses()) {
        ++seen;
        if (entry.packages.front() == "Manrope")
            break;
    }
    EXPECT_EQ(seen, 1);
}

} // namespace
} // namespace kiv
