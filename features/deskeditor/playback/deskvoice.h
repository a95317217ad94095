#pragma once

#include "core/audio/audioplayer.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kiv {

// A player of the editor's playback engine: the guide's or a track's.
using DeskPlayer = std::shared_ptr<AudioPlayer>;

// One player to keep in step, as the engine sees it at one moment: its position is the editor
// position + `offsetSec` (0 for the guide, the track offset for tracks). A short-lived value.
struct DeskVoice {
    DeskPlayer player;
    double offsetSec = 0;
    double durationSec = 0; // the length of its file, seconds
    bool clockable = false; // its reported position may set the clock and judge drift
};

// A volume of the engine, 0..1; not a number is 0.
inline double clampedVolume(double volume) {
    return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
}

} // namespace kiv
