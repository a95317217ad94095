#pragma once

#include "features/deskeditor/document/desktrial.h"
#include "features/song/screen/songscreen.h"

#include <qcoro/qcorotask.h>

class QWidget;

// The trial run's place in the program: the practice screen of a trial, opened over the editor
// in the practice theme with a screen stack of its own, and closed back to the editor in one
// step. UI thread only.
namespace kiv {

// The practice screen of `trial`, at the level "Средне", with the song's own note offset as its
// default and the trial's backing track.
SongScreenFields deskTrialScreenFields(const DeskTrial& trial);
SongScreen* deskTrialScreen(const DeskTrial& trial, const SongScreenServices& services);

// Pushes one page onto the navigator of `context`: the practice theme around a navigator of its
// own, whose home is an exit page under the trial's practice screen. When the practice screen is
// popped, the exit page closes the outer page after the current work of the event loop; when the
// screen replaces itself (new settings), the trial stays. Completes when the outer page is closed,
// at once when `context` has no navigator.
QCoro::Task<void> openDeskTrial(QWidget* context, DeskTrial trial, SongScreenServices services);

} // namespace kiv
