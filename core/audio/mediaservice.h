#pragma once

#include "core/base/usererror.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

// Decoding, conversion and probing of audio files: any supported file to 16-bit PCM WAV, WAV to
// AAC in MP4 (m4a), and the facts of a file. The real one is FfmpegMediaService
// (platform/media); the tests of its users script a fake.
//
// Safety: only an absolute path of an existing regular file is opened, and only as a file: a
// path never reaches a network protocol, a playlist or a second file named inside the first.
//
// Threads: the operations are called on the UI thread and return at once; the work runs off the
// event loop and cannot be cancelled once started. A failure throws MediaError.
namespace kiv {

// A file that cannot be probed, decoded, converted or written. The message is short, lower-case
// Russian without a final full stop, read after a lead-in ("Не удалось прочитать дорожку: ...").
class MediaError : public UserError {
public:
    using UserError::UserError;
};

// The facts of an audio file, from its first audio stream.
struct MediaInfo {
    // The length as the file states it (its header, index or timestamps) or, where FFmpeg could
    // only guess it from the bit rate (an mp3 without a Xing header, or with junk after its
    // frames), as its packets add up; never that guess. 0 when the file does not tell.
    std::int64_t durationUs = 0;
    int sampleRate = 0; // Hz
    int channels = 0;
    std::int64_t bitRate = 0; // bits per second; 0 when unknown
    QString format;           // the demuxer's name: "mp3", "wav", "mov,mp4,m4a,3gp,3g2,mj2", ...
};

class MediaService {
public:
    virtual ~MediaService() = default;

    virtual QCoro::Task<MediaInfo> probe(QString path) = 0;

    // Decodes `input` into `output` as 16-bit PCM WAV at `sampleRate` Hz with `channels`
    // channels, each the source's own when not given. Answers `output` once the file is complete;
    // on failure no output is left. A source without samples gives a WAV without frames.
    virtual QCoro::Task<QString> convertToWav(QString input, QString output,
                                              std::optional<int> sampleRate = {},
                                              std::optional<int> channels = {}) = 0;

    // Encodes `input` (a WAV file, or anything convertToWav reads) as AAC-LC at 128 kbit/s in an
    // MP4 file at `output`, keeping its sample rate and channels. Answers `output`; on failure no
    // output is left.
    virtual QCoro::Task<QString> convertToM4a(QString input, QString output) = 0;
};

} // namespace kiv
