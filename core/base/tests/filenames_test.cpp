#include "core/base/filenames.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(FileNames, refusesWhatWindowsRefusesAndNothingElse) {
    for (const QChar c : QStringLiteral("<>:\"/\\|?*\u0001\u001F") + QChar(0))
        EXPECT_TRUE(isRefusedInFileName(c)) << int(c.unicode());
    // DEL, the space, dots and letters of any script are a name's own.
    for (const QChar c : QStringLiteral("\u007F .aZ09-_яЁ\u00A0'"))
        EXPECT_FALSE(isRefusedInFileName(c)) << int(c.unicode());
    EXPECT_EQ(replaceRefusedInFileName(QStringLiteral("a:b/c\td\u007F")), QStringLiteral("a_b_c_d\u007F"));
}

} // namespace
} // namespace kiv
