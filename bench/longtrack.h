#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

// The long audio files that the media, export, send and package benchmarks work on, each made
// once for the run in a temporary folder of its own. A file that cannot be made ends the run.
namespace kiv::bench {

constexpr double kMp3Sec = 240;
constexpr qint64 kBigTrackBytes = 250'000'000;

// A 4-minute stereo mp3 at 44.1 kHz and 192 kbit/s, made by the ffmpeg program: a chord with some
// noise, so that the encoder has real work and the decoder sees every kind of frame.
inline void writeFourMinuteMp3(const QString& path) {
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*(random(0)-0.5)|"
                               "0.3*sin(2*PI*277*t)+0.2*sin(2*PI*440*t):s=44100:d=%1")
                    .arg(kMp3Sec),
                "-c:a", "libmp3lame", "-b:a", "192k", path});
    if (!make.waitForFinished(-1) || make.exitCode() != 0)
        std::abort();
}

// A 250 MB track of one repeated byte under an mp3's name. Hashing, CRC and copying cost the same
// whatever the bytes; only compression would care, and a package stores its audio. Written once,
// it stays in the page cache, as a track does that the user has just played.
inline void writeBigTrack(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    const QByteArray chunk(1 << 20, '\x5a');
    for (qint64 done = 0; done < kBigTrackBytes; done += chunk.size())
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), kBigTrackBytes - done));
}

// One of the files above in a temporary folder of its own, which the benchmark also writes in.
struct LongTrack {
    QTemporaryDir dir;
    QString audio = dir.filePath(QStringLiteral("minus.mp3"));

    explicit LongTrack(void (*write)(const QString& path)) { write(audio); }
    QString file(const QString& name) const { return dir.filePath(name); }
};

inline const LongTrack& fourMinuteMp3() {
    static const LongTrack track(writeFourMinuteMp3);
    return track;
}

inline const LongTrack& bigTrack() {
    static const LongTrack track(writeBigTrack);
    return track;
}

} // namespace kiv::bench
