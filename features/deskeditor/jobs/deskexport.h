#pragma once

#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/jobs/deskjobservices.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QWidget;

namespace kiv {

// Saves `track` with the editor's current key (`semitones`) and tempo factor baked in, as m4a or
// WAV at a place the user chooses. `trackPaths` are the files of all the project's tracks, which
// the result must not overwrite. Does nothing at key 0 and tempo exactly 1, or while another
// export runs. Completes when the flow has ended, after its last message has been closed; every
// problem is told in a dialog of the screen of `context`. UI thread only.
QCoro::Task<void> exportTrackAs(QWidget* context, DeskJobServices services, QStringList trackPaths, DeskTrack track,
                                int semitones, double tempo);

} // namespace kiv
