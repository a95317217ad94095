#pragma once

#include "core/audio/mediaservice.h"

namespace kiv {

// The media service on FFmpeg's libraries (libavformat, libavcodec, libswresample). Each call
// works on the global thread pool with contexts of its own, so calls may overlap; the decoding of
// an mp3 spreads over threads of its own, one per core (Mp3Runs). Inputs are
// opened only as "file:" URLs under a protocol whitelist of "file" and a whitelist of audio
// demuxers: no network, no playlist, concat or image demuxer, nothing that reads a second file.
// FFmpeg's own log is silenced; failures are MediaError.
class FfmpegMediaService : public MediaService {
public:
    FfmpegMediaService();

    QCoro::Task<MediaInfo> probe(QString path) override;
    QCoro::Task<QString> convertToWav(QString input, QString output, std::optional<int> sampleRate = {},
                                      std::optional<int> channels = {}) override;
    QCoro::Task<QString> convertToM4a(QString input, QString output) override;

    // The same work on the calling thread, for background code and benchmarks.
    static MediaInfo probeSync(const QString& path);
    static void convertToWavSync(const QString& input, const QString& output, std::optional<int> sampleRate,
                                 std::optional<int> channels);
    static void convertToM4aSync(const QString& input, const QString& output);

    // How convertToWavSync spreads the decoding of an mp3 at its own sample rate: runs of
    // `packets` packets on up to `threads` threads (0: one per core; 1: one pass, as any other
    // file), each run's decoder starting on a lead of at least `leadFrames` frames before it that
    // gave samples, at least `leadBytes` bytes of them. The file is the same whatever they are:
    // the one pass's, which is the ffmpeg program's decoding of the whole stream; the tests shorten
    // the runs to put many run boundaries in a short file.
    struct Mp3Runs {
        int threads = 0;
        int packets = 256;
        int leadFrames = 8;
        int leadBytes = 4096;
    };
    static void convertToWavSync(const QString& input, const QString& output, std::optional<int> sampleRate,
                                 std::optional<int> channels, const Mp3Runs& runs);
};

} // namespace kiv
