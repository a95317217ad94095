#pragma once

#include "core/audio/wavformat.h"
#include "testsupport/tones.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

// What the tests feed a microphone: 16-bit mono PCM at 44100 Hz, and WAV files of it.
namespace kiv::testing {

// A sine at a MIDI pitch, `amplitude` of full scale.
inline QByteArray tonePcm(double seconds, double midi, double amplitude = 0.4) {
    const auto samples = std::int64_t(std::llround(seconds * 44100));
    QByteArray out;
    out.reserve(qsizetype(2 * samples));
    const double hz = midiHz(midi);
    for (std::int64_t i = 0; i < samples; ++i) {
        const auto value =
            std::int16_t(std::lround(amplitude * 32767 * std::sin(kTwoPi * hz * double(i) / 44100)));
        out.append(char(value & 0xFF));
        out.append(char((value >> 8) & 0xFF));
    }
    return out;
}

inline QByteArray silencePcm(double seconds) {
    return QByteArray(qsizetype(2 * std::llround(seconds * 44100)), '\0');
}

// `pcm` as a WAV file at `path`; answers the path.
inline QString writeWav(const QString& path, const QByteArray& pcm) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    const auto header = pcm16WavHeader(1, 44100, pcm.size());
    file.write(header.data(), qint64(header.size()));
    file.write(pcm);
    return path;
}

} // namespace kiv::testing
