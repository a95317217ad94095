#pragma once

#include <QColor>
#include <QIcon>

namespace kiv {

// The glyphs of the practice run's buttons and notes.
enum class PracticeGlyph {
    play,
    pause,
    stop,
    download,
    microphone,
    microphoneOff,
    volume,
    restore,
    help,
    piano,
    refresh,
    check,
    warning,
    info,
    back,
    // The practice screen's: its app bar, seek bar, panels and lyrics.
    tune,
    lyrics,
    swap,
    hourglass,
    fastForward,
    headphones,
    swipe,
    musicLibrary,
    unfold,
    sync,
    syncOff,
    edit,
    replay,
    playCircle,
    close,
};

// A glyph drawn as lines on a 24-unit grid, sharp at every size, in `color` (at 38 % when
// disabled).
QIcon practiceIcon(PracticeGlyph glyph, const QColor& color = QColor(255, 255, 255, 222));

} // namespace kiv
