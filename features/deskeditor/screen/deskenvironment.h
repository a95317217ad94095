#pragma once

#include "core/base/clocksource.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/jobs/deskoctavecheck.h"
#include "features/deskeditor/playback/deskplayback.h"
#include "features/song/screen/songscreen.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kiv {

class FileDialogs;
class KnownFolders;
class MediaService;

// Makes the playback engine of one editor screen.
using DeskPlaybackFactory = std::function<std::shared_ptr<DeskPlayback>()>;
using DeskOctaveFactory = std::function<std::unique_ptr<DeskOctaveWatch>()>;
// The send-to-phone flow on an opened project, with the screen's widget as its context.
using DeskSendFlow = std::function<QCoro::Task<void>(QWidget* context, std::shared_ptr<DeskProject> project)>;
// Saves one track with the editor's tempo and key baked in: the screen's widget as context, the
// paths of all the project's tracks in order, the track, the engine's semitones and speed.
using DeskExportFlow = std::function<QCoro::Task<void>(
    QWidget* context, QStringList trackPaths, std::shared_ptr<DeskTrack> track, int semitones, double tempo)>;
// Prepares a trial run of the project at the engine's key (semitones) and speed, as
// DeskTrial::fromProject does. Throws the readers' errors (FormatException) when the phone could
// not read the part.
using DeskTrialPreparation =
    std::function<DeskTrial(const DeskProject& project, int transpose, double speed)>;
// Opens the practice screen of a trial over the screen of `context`; completes when it is closed.
using DeskTrialOpener = std::function<QCoro::Task<void>(QWidget* context, DeskTrial trial)>;
// The editor's leave question: true when the screen may be left.
using DeskGuard = std::function<QCoro::Task<bool>()>;

// What the editor's screens need from outside, handed down from the app's entry. Cheap to copy;
// the pointed-to services outlive every screen. Absent parts are the features not yet in the
// program: the screens then disable what needs them.
struct DeskEnvironment {
    FileDialogs* fileDialogs = nullptr;
    KnownFolders* folders = nullptr;
    // Probes the tracks' files, so that the tracks panel marks those that hold no sound; none:
    // no track is marked.
    MediaService* media = nullptr;
    DeskPlaybackFactory makePlayback;
    DeskOctaveFactory makeOctaveCheck; // none: DeskNoOctaveCheck
    DeskSendFlow sendToPhone;          // none: the send items and buttons are disabled
    DeskExportFlow exportTrack;        // none: the tracks' export buttons are disabled
    DeskTrialPreparation prepareTrial; // none, or no openTrial: the trial items and button are disabled
    DeskTrialOpener openTrial;
    // What the trial's practice screen plays, records and stores with.
    SongScreenServices practice;
    // Whether a long job's progress dialog holds the window open (it then shows why).
    std::function<bool()> exportHoldsExit = [] { return false; };
    // Ends the program with exit code 0, asking no exit hook.
    std::function<void()> endApplication;
    // Where the screens take their time and timers from (the double click, the ruler's scrub
    // throttle); never null.
    std::shared_ptr<ClockSource> clock = systemClockSource();
    // How the saves put each song file and project.json in place (on the thread pool); never
    // null. Tests hold a save here while they act on the screen.
    DeskFileWriter writeSavedFile = deskWriteFileReplacing;
};

} // namespace kiv
