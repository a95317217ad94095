#pragma once

#include <QColor>
#include <QIcon>

namespace kiv {

// The glyphs of the editor's menus and buttons.
enum class DeskGlyph {
    plus,
    folder,
    folderOpen,
    save,
    saveAs,
    phone,
    microphone,
    exit,
    undo,
    redo,
    selectAll,
    copy,
    paste,
    trash,
    arrowUp,
    arrowDown,
    waveform,
    pencil,
    lyrics,
    piano,
    audioFile,
    zoomIn,
    zoomOut,
    zoomReset,
    info,
    play,
    pause,
    toStart,
    lockClosed,
    lockOpen,
    target,
    speaker,
    speakerMuted,
    exportFile,
    close,
    check,
    expandMore,
    expandLess,
    shorter,
    longer,
};

// A glyph drawn as lines on a 24-unit grid, sharp at every size and pixel ratio, in `color`
// (at 38 % for the disabled state).
QIcon deskIcon(DeskGlyph glyph, const QColor& color);

} // namespace kiv
