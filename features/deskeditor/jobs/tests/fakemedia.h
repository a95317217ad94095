#pragma once

#include "core/audio/mediaservice.h"
#include "core/audio/wavreader.h"
#include "core/audio/wavwriter.h"
#include "core/ui/completion.h"

#include <QFile>
#include <QMap>

#include <cmath>
#include <vector>

namespace kiv::testing {

// A media service that knows its files by path: `probe` answers the facts it was given, and
// `convertToWav` writes a 440 Hz sine of that length at the asked rate and channels and
// `amplitude` (after `wavGate`, unless `wavFailure`). `convertToM4a` copies the WAV (or fails with
// `m4aFailure`), and probing the copy answers the WAV's own length (plus `m4aExtraUs`).
class FakeMediaService : public MediaService {
public:
    QCoro::Task<MediaInfo> probe(QString path) override {
        if (m4as.contains(path))
            co_return m4as.value(path);
        if (!known.contains(path))
            throw MediaError(QStringLiteral("формат файла не распознан"));
        co_return known.value(path);
    }

    QCoro::Task<QString> convertToWav(QString input, QString output, std::optional<int> sampleRate,
                                      std::optional<int> channels) override {
        if (!known.contains(input))
            throw MediaError(QStringLiteral("формат файла не распознан"));
        const MediaInfo info = known.value(input);
        if (wavGate) {
            QCoro::Task<bool> opened = kiv::detail::awaitCompletion(wavGate);
            co_await opened;
        }
        if (wavFailure)
            throw MediaError(*wavFailure);
        const int rate = sampleRate.value_or(info.sampleRate);
        const int count = channels.value_or(info.channels);
        decodedAs << QStringLiteral("%1/%2").arg(rate).arg(count);
        const std::int64_t frames = info.durationUs * rate / 1'000'000;
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(count), std::vector<float>(frames));
        for (auto& plane : planes)
            for (std::int64_t i = 0; i < frames; ++i)
                plane[i] = float(amplitude * std::sin(2 * M_PI * 440.0 * double(i) / rate));
        WavWriter writer = WavWriter::open(output, count, rate);
        writer.writeFrames(planes, 0, frames);
        writer.close();
        co_return output;
    }

    QCoro::Task<QString> convertToM4a(QString input, QString output) override {
        ++m4aCalls;
        if (m4aGate) {
            QCoro::Task<bool> opened = kiv::detail::awaitCompletion(m4aGate);
            co_await opened;
        }
        if (m4aFailure)
            throw MediaError(*m4aFailure);
        const WavInfo info = WavReader::readInfo(input);
        QFile::copy(input, output);
        MediaInfo made;
        made.durationUs = info.frames() * 1'000'000 / info.sampleRate + m4aExtraUs;
        made.sampleRate = info.sampleRate;
        made.channels = info.channels;
        m4as.insert(output, made);
        co_return output;
    }

    QMap<QString, MediaInfo> known;
    QMap<QString, MediaInfo> m4as;
    double amplitude = 0.5;
    std::optional<QString> m4aFailure;
    std::int64_t m4aExtraUs = 0;
    QStringList decodedAs;
    int m4aCalls = 0;
    // When set, compressing waits until it completes.
    std::shared_ptr<kiv::detail::Completion<bool>> m4aGate;
    // When set, decoding waits until it completes, and then fails with `wavFailure` when that is set.
    std::shared_ptr<kiv::detail::Completion<bool>> wavGate;
    std::optional<QString> wavFailure;
};

} // namespace kiv::testing
