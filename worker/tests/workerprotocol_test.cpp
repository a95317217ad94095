/*
 * Tests Reporter with a manual clock and a marker path in a temporary directory, collecting its
 * messages into a vector instead of standard output. Each test builds a reporter in one AtEnd
 * mode, moves the clock by hand and checks which fractions went out.
 */
#include "testsupport/manualclock.h"
#include "worker/workerprotocol.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <vector>

namespace kiv::worker {
namespace {

class ReporterTest : public ::testing::Test {
protected:
    Reporter reporter(Reporter::AtEnd atEnd) {
        // The Send lambda captures the fixture, which outlives every reporter made in a test.
        return Reporter(
            clock, marker, [this](const Json& message) { sent.push_back(message); }, atEnd);
    }
    std::vector<double> fractions() const {
        std::vector<double> out;
        for (const Json& m : sent)
            out.push_back(m[1].get<double>());
        return out;
    }

    testing::ManualClock clock;
    QTemporaryDir dir;
    QString marker = dir.filePath("desk_export_1.cancel");
    std::vector<Json> sent;
};

// Trace: 0.0 goes out because the last report counts as one second ago; 0.1 is 199 999 µs after it
// and is dropped; 0.2 is exactly 200 000 µs after it and goes out; 1.0 comes 0 µs later and is
// dropped in onTime mode.
TEST_F(ReporterTest, reportsAtOnceThenAtMostEvery200Ms) {
    Reporter r = reporter(Reporter::AtEnd::onTime);
    r.report(0.0);
    clock.advanceTo(clock.nowUs() + 199'999);
    r.report(0.1);
    clock.advanceTo(clock.nowUs() + 1);
    r.report(0.2);
    r.report(1.0); // no exception for the end here
    EXPECT_EQ(fractions(), (std::vector<double>{0.0, 0.2}));
    EXPECT_EQ(sent.front(), Json::array({"p", 0.0}));
}

TEST_F(ReporterTest, thePackagesReporterAlsoReportsTheEnd) {
    Reporter r = reporter(Reporter::AtEnd::always);
    r.report(0.5);
    r.report(0.7);
    r.report(1.0);
    EXPECT_EQ(fractions(), (std::vector<double>{0.5, 1.0}));
}

TEST_F(ReporterTest, looksForTheMarkerOnlyAtAReportingMoment) {
    Reporter r = reporter(Reporter::AtEnd::onTime);
    r.report(0.1);
    QFile(marker).open(QIODevice::WriteOnly);
    EXPECT_NO_THROW(r.report(0.2)); // not due: the marker is not looked at
    clock.advanceTo(clock.nowUs() + 200'000);
    EXPECT_THROW(r.report(0.3), WorkerCancelled);
    EXPECT_EQ(fractions(), (std::vector<double>{0.1}));
}

} // namespace
} // namespace kiv::worker
