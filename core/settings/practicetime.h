#pragma once

#include <QList>

#include <cstdint>

namespace kiv {

// Days and seconds of practice.
namespace PracticeTime {

// The local calendar date of an instant as days since 1970-01-01.
int dayKey(std::int64_t msSinceEpoch);

// Estimated seconds sung before practice time was counted, from the end times of the stored runs
// (ascending): 60 s for the first run, then each gap up to 300 s, a gap above 1800 s starting a new
// period worth 60 s; the sum rounded down to a multiple of 300.
int legacySecFrom(const QList<std::int64_t>& sortedRunTimesMs);

} // namespace PracticeTime

// Counts the seconds actually sung in a run from the run positions it is stepped with, ignoring
// jumps (seeks, loops) of half a second or more. UI thread.
class SungClock {
public:
    void begin(double t);
    void step(double t);
    void reset();
    // Moves the last time without counting the step (a skip or a seek that is not sung).
    void setLast(double t) { m_last = t; }

    double total() const { return m_total; }
    double last() const { return m_last; }

private:
    double m_total = 0;
    double m_last = 0;
};

} // namespace kiv
