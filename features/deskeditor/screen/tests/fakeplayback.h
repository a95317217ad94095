#pragma once

#include "features/deskeditor/playback/deskplayback.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kiv::testing {

// A playback engine that plays nothing: the test sets its position and end, and reads what the
// screen asked of it. Every operation completes at once and takes effect at the call.
class FakePlayback : public DeskPlayback {
public:
    QCoro::Task<void> setTracks(DeskTracks tracks) override {
        calls << "setTracks";
        trackCount = static_cast<int>(tracks.size());
        this->tracks = tracks;
        co_return;
    }
    QCoro::Task<void> setGuideNotes(QList<NoteEvent> notes) override {
        calls << "setGuideNotes";
        guideNotes = notes;
        co_return;
    }
    void scheduleGuide(QList<NoteEvent> notes) override {
        calls << "scheduleGuide";
        guideNotes = notes;
    }
    QCoro::Task<void> setSpeed(double factor) override {
        calls << "setSpeed";
        m_speed = std::clamp(factor, 0.1, 2.0);
        co_return;
    }
    QCoro::Task<void> setTranspose(int semitones) override {
        calls << "setTranspose";
        m_transpose = std::clamp(semitones, -12, 12);
        co_return;
    }
    QCoro::Task<void> setTrackOffset(double seconds) override {
        calls << "setTrackOffset";
        trackOffsetSec = seconds;
        co_return;
    }
    // Like the engine, it writes volume and mute into the track it holds at `index`.
    QCoro::Task<void> setTrackVolume(int index, double volume, std::optional<bool> muted) override {
        const QString mute = !muted   ? QString()
                             : *muted ? QStringLiteral(" muted")
                                      : QStringLiteral(" unmuted");
        calls << QStringLiteral("setTrackVolume %1 %2%3").arg(index).arg(volume).arg(mute);
        if (index < 0 || index >= tracks.size())
            co_return;
        tracks[index]->volume = std::clamp(volume, 0.0, 1.0);
        if (muted)
            tracks[index]->muted = *muted;
        co_return;
    }
    QCoro::Task<void> setGuideVolume(double volume) override {
        calls << QStringLiteral("setGuideVolume %1").arg(volume);
        co_return;
    }
    QCoro::Task<void> play() override {
        calls << "play";
        m_playing = true;
        co_return;
    }
    QCoro::Task<void> pause() override {
        calls << "pause";
        m_playing = false;
        co_return;
    }
    QCoro::Task<void> toggle() override {
        calls << "toggle";
        m_playing = !m_playing;
        co_return;
    }
    QCoro::Task<void> seek(double seconds) override {
        calls << QStringLiteral("seek %1").arg(seconds);
        position = seconds;
        co_return;
    }
    void dispose() override {
        calls << "dispose";
        m_playing = false;
    }

    bool playing() const override { return m_playing; }
    double speed() const override { return m_speed; }
    int transpose() const override { return m_transpose; }
    QStringList pitchStatus() const override { return pitch; }
    bool pitchFiltersOk() const override { return filtersOk; }
    double positionSec() const override { return position; }
    double tracksEndSec() const override { return tracksEnd; }

    QStringList calls;
    QList<NoteEvent> guideNotes;
    DeskTracks tracks; // as the last setTracks handed them over
    int trackCount = 0;
    QStringList pitch;     // the status per track, as the test sets it
    bool filtersOk = true; // false: a track refused both key filters
    double trackOffsetSec = 0;
    double position = 0;
    double tracksEnd = 0;

private:
    bool m_playing = false;
    double m_speed = 1;
    int m_transpose = 0;
};

} // namespace kiv::testing
