#pragma once

#include "core/music/noteevent.h"
#include "features/deskeditor/document/deskproject.h"

#include <QList>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kiv {

// What the editor screen asks of its playback engine: a guide of the drawn notes and one player per
// audio track on one clock, with tempo, key, offset and volumes. `DeskAudio` is the real engine;
// the screen's tests use a fake. Held by `std::shared_ptr`: a flow that waits keeps the engine
// alive, and after `dispose` every operation returns at once without doing anything. UI thread
// only. Positions are editor seconds (tick 0 of the part is 0 s; a track plays at editor time +
// the track offset).
class DeskPlayback {
public:
    virtual ~DeskPlayback() = default;

    // Replaces every track player by new ones for these tracks (the project's own objects: the
    // engine writes volume and mute back into them).
    virtual QCoro::Task<void> setTracks(DeskTracks tracks) = 0;
    // Renders and loads a new guide now; an empty list removes the guide.
    virtual QCoro::Task<void> setGuideNotes(QList<NoteEvent> notes) = 0;
    // The debounced form of setGuideNotes for editing: notes that sound like the current guide
    // are never rendered again.
    virtual void scheduleGuide(QList<NoteEvent> notes) = 0;

    virtual QCoro::Task<void> setSpeed(double factor) = 0;     // clamped to 0.1..2.0
    virtual QCoro::Task<void> setTranspose(int semitones) = 0; // clamped to -12..12
    virtual QCoro::Task<void> setTrackOffset(double seconds) = 0;
    // Volume 0..1 of the track at `index` (nothing for an index outside the tracks).
    virtual QCoro::Task<void> setTrackVolume(int index, double volume, std::optional<bool> muted = {}) = 0;
    virtual QCoro::Task<void> setGuideVolume(double volume) = 0;

    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> toggle() = 0;
    virtual QCoro::Task<void> seek(double seconds) = 0;

    // Stops everything and releases the players and the guide file; the engine is inert after it.
    virtual void dispose() = 0;

    virtual bool playing() const = 0;
    virtual double speed() const = 0;
    virtual int transpose() const = 0;
    // One status text per track player ("" when the key is not shifted).
    virtual QStringList pitchStatus() const = 0;
    // False when a track refused both key filters while the key is shifted.
    virtual bool pitchFiltersOk() const = 0;
    // The editor position, read on every frame while playing.
    virtual double positionSec() const = 0;
    // Where the unmuted tracks end, in editor seconds; infinite while tracks are being set up.
    virtual double tracksEndSec() const = 0;
};

} // namespace kiv
