/*
 * Runs one job per process. It reads a single line from standard input, parses it as [kind,
 * arguments...] and calls the matching entry, which writes its messages to standard output as
 * flushed JSON lines. Any exception that escapes becomes one marked line on standard error and
 * exit code 1. Once the line is read, a detached thread keeps reading standard input and ends the
 * process with code 3 when it closes. Reporter limits progress messages with a stopwatch and
 * checks for the marker only at the moments when it reports.
 */
#include "workerprotocol.h"

#include "core/base/usererror.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace kiv::worker {

namespace {

// The first report always goes out: the last one counts as long ago.
constexpr std::int64_t kNeverReportedUs = -1'000'000;
// The comparison is >=, so a report exactly 200 000 µs after the last one is due.
constexpr std::int64_t kReportIntervalUs = 200'000;

void writeLine(std::FILE* stream, const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream);
    std::fputc('\n', stream);
    // Flushing after each line lets the editor read each message as soon as it is written.
    std::fflush(stream);
}

void sendToOutput(const Json& message) {
    writeLine(stdout, dumpJson(message));
}

void reportUncaught(const QString& error) {
    writeLine(stderr, WorkerWire::errorLine(error));
}

// Standard input stays open for as long as the editor runs; its end means that the editor has
// gone, and a worker must not outlive it.
void watchInput() {
    std::thread([] {
        while (std::fgetc(stdin) != EOF) {
        }
        // _Exit ends the process at once, without running destructors or exit handlers.
        std::_Exit(3);
    }).detach();
}

} // namespace

Reporter::Reporter(const ClockSource& clock, QString markerPath, Send send, AtEnd atEnd)
    : m_watch(clock), m_lastUs(kNeverReportedUs), m_markerPath(std::move(markerPath)),
      m_send(std::move(send)), m_atEnd(atEnd) {
    // Elapsed time starts at construction, so a first report at 0 µs gives 0 − (−1 000 000) ≥ 200
    // 000 and is due.
    m_watch.restart();
}

void Reporter::report(double fraction) {
    const std::int64_t nowUs = m_watch.elapsedUs();
    // In AtEnd::always mode, a fraction of 1 or more is due whatever the time.
    const bool due = nowUs - m_lastUs >= kReportIntervalUs || (m_atEnd == AtEnd::always && fraction >= 1);
    if (!due)
        return;
    m_lastUs = nowUs;
    if (QFileInfo::exists(m_markerPath))
        throw WorkerCancelled();
    m_send(WorkerWire::progress(fraction));
}

JobLine parseJobLine(const QByteArray& line) {
    const std::optional<Json> job = parseJson(line);
    if (!job || !job->is_array() || job->empty() || !(*job)[0].is_string())
        throw std::invalid_argument("the job line is not [kind, arguments...]");
    // The arguments are a new array of everything after the kind; a line like ["send"] gives an
    // empty array.
    return {(*job)[0].get<std::string>(), Json(job->begin() + 1, job->end())};
}

int runWorkerProgram(const std::map<std::string, Entry>& entries) {
    try {
        std::string line;
        // The line ends at the first newline or at end of input. The watch starts only afterwards,
        // so its thread cannot take bytes of the job line.
        for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
            line.push_back(static_cast<char>(c));
        watchInput();
        const JobLine job = parseJobLine(QByteArray::fromStdString(line));
        const auto entry = entries.find(job.kind);
        if (entry == entries.end())
            throw std::invalid_argument("unknown job kind " + Json(job.kind).dump());
        // Returns 0 even when the entry answered with a failure message; only an escaping
        // exception gives 1.
        entry->second(job.arguments, &sendToOutput);
        return 0;
    } catch (const UserError& error) {
        reportUncaught(error.message());
    } catch (const std::exception& error) {
        reportUncaught(failureText(error));
    } catch (...) {
        reportUncaught(QStringLiteral("unknown failure"));
    }
    return 1;
}

} // namespace kiv::worker
