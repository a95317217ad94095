#include "features/song/audioclockgate.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// Events further apart than this say too little about the pace of the audio.
constexpr double kMaxStepSec = 0.4;
// How far the audio's step may differ from the wall clock's: a quarter of the step, plus the
// jitter of the event stamps.
constexpr double kPaceShare = 0.25;
constexpr double kPaceSlackSec = 0.025;
// The audio may start a little before the asked position (a seek lands on a block boundary), and
// may be at most this far beyond where it could have got since arming.
constexpr double kBehindSec = 0.05;
constexpr double kAheadSec = 0.1;
// A position that moved less than this is a repeat of the last report.
constexpr double kRepeatSec = 0.0001;
constexpr int kStreakToOpen = 2;

} // namespace

void AudioClockGate::arm(double wall, double pos) {
    armed = true;
    armWall = lastWall = wall;
    armPos = lastPos = pos;
    streak = 0;
}

std::optional<double> AudioClockGate::feed(double wall, double pos) {
    // A stamp or position that is not a number says nothing, and must not become the last one.
    if (!armed || !std::isfinite(wall) || !std::isfinite(pos))
        return std::nullopt;
    const double dw = wall - lastWall;
    if (!(dw > 0))
        return std::nullopt;
    const double dp = pos - lastPos;
    if (std::abs(dp) < kRepeatSec)
        return std::nullopt;
    const bool consistent = dp > 0 && dw <= kMaxStepSec &&
                            std::abs(dp - dw) <= kPaceShare * dw + kPaceSlackSec &&
                            pos >= armPos - kBehindSec && pos <= armPos + (wall - armWall) + kAheadSec;
    lastWall = wall;
    lastPos = pos;
    streak = consistent ? streak + 1 : 0;
    if (streak >= kStreakToOpen) {
        armed = false;
        return pos;
    }
    return std::nullopt;
}

double AudioClockGate::fallback(double wall) {
    armed = false;
    if (lastPos >= armPos - kBehindSec && lastPos <= armPos + (wall - armWall) + kAheadSec)
        return std::max(armPos, lastPos);
    return armPos;
}

} // namespace kiv
