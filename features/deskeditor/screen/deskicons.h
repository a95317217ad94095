#pragma once

#include <QColor>
#include <QIcon>
#include <QToolButton>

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

// A button that shows an icon and no text. Its tooltip is also its accessible name, kept in step
// whenever the tooltip changes (play and pause, mute and unmute), so that a screen reader says
// what the button does rather than "button". UI thread only.
class DeskIconButton : public QToolButton {
public:
    explicit DeskIconButton(QWidget* parent = nullptr) : QToolButton(parent) {}

protected:
    bool event(QEvent* event) override;
};

} // namespace kiv
