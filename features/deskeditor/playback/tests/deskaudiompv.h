#pragma once

#include "core/audio/audioplayer.h"
#include "core/audio/wavwriter.h"
#include "platform/mpv/mpvplayerfactory.h"

#include <QString>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// For running the playback engine on real libmpv players: tone files to play, and players made
// with the null output that the caller can look at.
namespace kiv::testing {

// A mono 16-bit WAV file of a sine at `hz`.
inline void writeTone(const QString& path, double seconds, double hz = 440, int sampleRate = 22050) {
    std::vector<std::vector<float>> channels(1);
    const auto frames = static_cast<std::int64_t>(seconds * sampleRate);
    channels[0].resize(size_t(frames));
    for (std::int64_t i = 0; i < frames; ++i)
        channels[0][size_t(i)] = float(0.25 * std::sin(2 * std::numbers::pi * hz * double(i) / sampleRate));
    WavWriter writer = WavWriter::open(path, 1, sampleRate);
    writer.writeFrames(channels, 0, frames);
    writer.close();
}

// libmpv players on the null output ("ao=null"), every one kept in `made`: an engine's guide
// player first.
class WatchedMpvPlayers final : public AudioPlayerFactory {
public:
    void setMediaTitle(const QString& title) override { m_mpv.setMediaTitle(title); }
    void load() override { m_mpv.load(); }
    std::shared_ptr<AudioPlayer> createPlayer() override {
        made.push_back(m_mpv.createPlayer());
        return made.back();
    }

    std::vector<std::shared_ptr<AudioPlayer>> made;

private:
    MpvPlayerFactory m_mpv{MpvLibrary::defaultFileName(), QStringLiteral("null")};
};

} // namespace kiv::testing
