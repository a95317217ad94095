#pragma once

#include <optional>

namespace kiv {

// Decides when a held run clock may start: when the guide player's own playback events show that
// its audio position really advances with the wall clock. An audio output starts its sound some
// variable time after it is told to play, so the clock waits for two consistent events in a row
// and then runs from the second one's position.
//
// Times: `wall` in seconds since the epoch (the stamp the player puts on its events), positions
// in seconds on the guide file. A plain value; UI thread.
struct AudioClockGate {
    bool armed = false;  // waiting for the guide's audio
    double armWall = 0;  // wall time when armed
    double armPos = 0;   // the run position asked for when armed
    double lastWall = 0; // wall time of the last event taken into account
    double lastPos = 0;  // position of that event
    int streak = 0;      // consistent events in a row

    // Starts waiting for the audio at `pos`.
    void arm(double wall, double pos);

    // One playback event: answers the position to run the clock from once the second consistent
    // event in a row arrives (and disarms), otherwise nothing. An event is consistent when its
    // position advanced at the wall clock's pace (within a quarter of the step plus 25 ms), in a
    // step of at most 0.4 s, and lies between 50 ms before the asked position and 100 ms beyond
    // where the audio could have got since arming. An event that is not newer than the last one,
    // or repeats its position, changes nothing.
    std::optional<double> feed(double wall, double pos);

    // The position to run from when no usable events came in time: the last reported position
    // when it is plausible and not behind the asked one, otherwise the asked one. Disarms.
    double fallback(double wall);

    void disarm() { armed = false; }
};

} // namespace kiv
