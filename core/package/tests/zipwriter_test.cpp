/*
 * Checks that ZipWriter clamps the modification time into what a DOS date and time can hold. Each
 * case writes one empty stored and one empty deflated entry, then unzip tests the archive and the
 * Python report reads back every entry's time.
 */
#include "core/package/zipwriter.h"
#include "zipreport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ZipWriter, keepsTheDosTimeWithinWhatTheFormatHolds) {
    struct Case {
        const char* label;
        QDateTime modified;
        Json dateTime;
    };
    // Seconds are stored in 2-second steps: 37 becomes 18 steps, read back as 36. The upper clamp
    // holds 29 steps, so 58.
    const Case cases[] = {
        {"an odd second rounds down", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 37)),
         Json::array({2024, 3, 5, 14, 7, 36})},
        {"before 1980", QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)),
         Json::array({1980, 1, 1, 0, 0, 0})},
        {"after 2107", QDateTime(QDate(2108, 1, 1), QTime(0, 0)), Json::array({2107, 12, 31, 23, 59, 58})},
        {"no time at all", QDateTime(), Json::array({1980, 1, 1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.zip");
        {
            ZipWriter zip(path, c.modified);
            // Empty entries of both methods: the smallest data a reader must still accept.
            zip.beginEntry("stored", ZipWriter::Method::stored, 0, 0);
            // True because zero is the CRC-32 of no bytes, matching the announced CRC and size.
            EXPECT_TRUE(zip.endEntry());
            zip.beginEntry("deflated", ZipWriter::Method::deflated, 0, 0);
            EXPECT_TRUE(zip.endEntry());
            zip.finish();
        }
        EXPECT_TRUE(testing::unzipTestPasses(path));
        const Json report = testing::zipReport(path);
        // Null here means Python could not read the archive.
        ASSERT_TRUE(report.is_object());
        ASSERT_EQ(report["entries"].size(), 2u);
        for (const Json& entry : report["entries"])
            EXPECT_EQ(entry["dateTime"], c.dateTime);
    }
}

} // namespace
} // namespace kiv
