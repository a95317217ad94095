// A stand-in for kiv-worker that the job tests start as a real process: the kind "script", whose
// first argument names the behaviour, then the marker and the output path; and "export" and
// "send" with the real worker's arguments.
#include "core/audio/wavreader.h"
#include "core/audio/wavwriter.h"
#include "core/base/clocksource.h"
#include "worker/workerprotocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

using kiv::Json;
using namespace kiv::worker;
using namespace kiv::WorkerWire;

void script(const Json& arguments, const Send& send) {
    const QString mode = stringArgument(arguments, 0);
    const QString marker = stringArgument(arguments, 1);
    const QString output = stringArgument(arguments, 2);
    QFile partial(output);
    if (!partial.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the output");
    partial.write("partial");
    partial.close();

    if (mode == "honest") {
        // Works for up to a minute, reporting every 20 ms, and stops on the marker.
        Reporter reporter(*kiv::systemClockSource(), marker, send, Reporter::AtEnd::onTime);
        try {
            for (int step = 0; step < 3000; ++step) {
                reporter.report(step / 3000.0);
                QThread::msleep(20);
            }
        } catch (const WorkerCancelled&) {
            QFile::remove(output);
            send(Json::array({"cancelled"}));
            return;
        }
        send(Json::array({"done", 1}));
    } else if (mode == "deaf") {
        // Never looks at the marker and never ends by itself.
        send(Json::array({"p", 0.1}));
        for (;;)
            QThread::sleep(1);
    } else if (mode == "silent") {
        send(Json::array({"p", 0.5}));
    } else if (mode == "done") {
        send(Json::array({"p", 0.5}));
        send(Json::array({"done", 42}));
    } else if (mode == "late") {
        // The final message comes after a progress report that the job must ignore.
        send(Json::array({"done", 7}));
        send(Json::array({"p", 0.9}));
    } else if (mode == "crash") {
        throw std::runtime_error("сломалось внутри");
    } else if (mode == "noisy crash") {
        // A library's unfinished line just before the failure.
        std::fputs("[mp3 @ 0x5a] header missing", stderr);
        std::fflush(stderr);
        throw std::runtime_error("сломалось внутри");
    } else if (mode == "noise") {
        std::fputs("warning: something harmless\npartial line without", stderr);
        std::fflush(stderr);
        std::fputs(" its end\n", stderr);
        std::fflush(stderr);
        send(Json::array({"done", 5}));
    } else {
        throw std::invalid_argument("unknown mode");
    }
}

// "export" in the real worker's shape without its stretcher: copies the input, takes 100 ms per
// second of sound reporting every 20 ms, and lowers a peak above 0.99 as the stretcher would.
void exportCopy(const Json& arguments, const Send& send) {
    const ExportRequest request = ExportRequest::fromJson(arguments);
    const QString& in = request.input;
    const QString& out = request.output;
    const kiv::WavInfo info = kiv::WavReader::readInfo(in);
    if (info.frames() == 0) {
        send(Json::array({"err", "В дорожке нет звука"}));
        return;
    }
    std::vector<std::vector<float>> channels;
    float peak = 0;
    for (int c = 0; c < info.channels; ++c) {
        channels.push_back(kiv::WavReader::readChannel(in, info, c));
        for (float x : channels.back())
            peak = std::max(peak, std::abs(x));
    }
    const double gain = peak > 0.99f ? 0.99 / peak : 1.0;
    Reporter reporter(*kiv::systemClockSource(), request.marker, send, Reporter::AtEnd::onTime);
    const qint64 workMs = info.frames() * 100 / info.sampleRate;
    std::optional<kiv::WavWriter> writer;
    try {
        for (qint64 ms = 0; ms < workMs; ms += 20) {
            reporter.report(0.92 * double(ms) / double(workMs));
            QThread::msleep(20);
        }
        writer.emplace(kiv::WavWriter::open(out, info.channels, info.sampleRate));
        for (auto& channel : channels)
            for (float& x : channel)
                x = float(x * gain);
        writer->writeFrames(channels, 0, info.frames());
        writer->close();
    } catch (const WorkerCancelled&) {
        if (writer)
            writer->abort();
        send(Json::array({"cancelled"}));
        return;
    }
    send(ExportReply{gain < 1 ? -20 * std::log10(gain) : 0.0, info.frames(), info.sampleRate, info.channels}
             .toJson());
}

// "send" in the real worker's shape: writes a partial package at the output, then does what the
// song's title says. "crash" dies there as a killed worker would; any other title is the final
// message that it answers, as JSON text.
void sendScripted(const Json& arguments, const Send& send) {
    const QString output = stringArgument(arguments, 0);
    const std::string title = objectArgument(arguments, 2).value("title", "");
    QFile partial(output);
    if (!partial.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the output");
    partial.write("PK\x03\x04 partial");
    partial.close();
    send(progress(0.5));
    if (title == "crash")
        std::raise(SIGKILL);
    const std::optional<Json> answer = kiv::parseJson(QByteArray::fromStdString(title));
    if (!answer)
        throw std::invalid_argument("the title is not a message");
    send(*answer);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::map<std::string, Entry> entries = {
        {"script", &script}, {"export", &exportCopy}, {"send", &sendScripted}};
    return runWorkerProgram(entries);
}
