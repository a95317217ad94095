/*
 * Runs the export job. It reads the input WAV's format and stretches every channel in memory, with
 * progress scaled into the first 92 %. It then encodes the result in blocks on helper threads and
 * writes them in order, reporting the last 8 % block by block. Any failure aborts an opened output
 * and answers cancelled or failed instead.
 */
#include "exportworker.h"

#include "core/audio/aheadinorder.h"
#include "core/audio/audiostretch.h"
#include "core/audio/stretchcrew.h"
#include "core/audio/wavformat.h"
#include "core/audio/wavreader.h"
#include "core/audio/wavwriter.h"
#include "core/base/clocksource.h"
#include "worker/freedmemory.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kiv::worker {

namespace {

// The stretch is the first 92 % of the work, writing the rest.
constexpr double kStretchShare = 0.92;
// Frames written between two progress reports: 6 s at 44.1 kHz.
constexpr std::int64_t kBlockFrames = 262144;

} // namespace

void exportWorker(const Json& arguments, const Send& send) {
    const WorkerWire::ExportRequest request = WorkerWire::ExportRequest::fromJson(arguments);
    const QString& in = request.input;
    const QString& out = request.output;
    // Comes before the whole-track arrays are allocated, so their freed pages stay for the next
    // ones.
    keepFreedMemory();

    Reporter reporter(*systemClockSource(), request.marker, send, Reporter::AtEnd::onTime);
    std::optional<WavWriter> writer;
    try {
        const WavInfo info = WavReader::readInfo(in);
        if (info.frames() == 0)
            throw WavFormatException(QStringLiteral("В дорожке нет звука"));
        const StretchResult result = AudioStretch::process(
            info.channels, info.frames(),
            [&reporter](double fraction) { reporter.report(kStretchShare * fraction); },
            StretchPlan(request.semitones, request.tempo),
            [&in, &info](int channel, std::int64_t first, std::span<float> into) {
                WavReader::readInto(in, info, channel, first, into);
            },
            info.sampleRate);

        const std::vector<std::vector<float>>& channels = result.channels();
        const std::int64_t n = channels.empty() ? 0 : static_cast<std::int64_t>(channels[0].size());
        writer.emplace(WavWriter::open(out, info.channels, info.sampleRate));
        // The blocks' bytes are made ahead on threads of their own, one per core, while this thread
        // writes them in order: making them takes several times longer than writing them.
        makeAheadInOrder<std::vector<char>>(
            (n + kBlockFrames - 1) / kBlockFrames, StretchCrew::usableCores(),
            [&channels, n](std::int64_t block, std::vector<char>& into) {
                const std::int64_t first = block * kBlockFrames;
                // The last block is short: for n = 600000 there are (600000 + 262143) / 262144 = 3
                // blocks, and block 2 starts at 524288 with 75712 frames.
                WavWriter::encodeFrames(channels, first, std::min(kBlockFrames, n - first), into);
            },
            [&](std::int64_t block, const std::vector<char>& bytes) {
                writer->writeEncoded(bytes);
                const std::int64_t written = std::min(n, (block + 1) * kBlockFrames);
                // After block 0 of that example, written = 262144 and progress = 0.92 + 0.08 ×
                // 262144 / 600000 ≈ 0.955.
                reporter.report(kStretchShare + (1 - kStretchShare) * double(written) / double(n));
            });
        writer->close();
        // A gain at or above 1 reports 0 dB; below 1 it gives the attenuation as a positive
        // number, so a gain of 0.5 gives about 6.02.
        const double gainDb = result.gain() >= 1 ? 0.0 : -20 * std::log10(result.gain());
        send(WorkerWire::ExportReply{gainDb, n, info.sampleRate, info.channels}.toJson());
    } catch (const WorkerCancelled&) {
        // The writer exists only once the output was opened, so a failure while reading or
        // stretching has nothing to abort.
        if (writer)
            writer->abort();
        send(WorkerWire::cancelled());
    } catch (const UserError& error) {
        if (writer)
            writer->abort();
        send(WorkerWire::failed(error.message()));
    } catch (const std::exception& error) {
        if (writer)
            writer->abort();
        send(WorkerWire::failed(failureText(error)));
    }
}

} // namespace kiv::worker
