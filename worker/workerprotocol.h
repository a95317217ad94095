#pragma once

#include "core/base/clocksource.h"
#include "core/base/json.h"
#include "core/base/usererror.h"
#include "core/base/workerwire.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

// The worker side of the job protocol (its messages in core/base/workerwire.h, the job side in
// features/deskeditor/jobs/deskworkerjob.h): one JSON line in, [kind, arguments...]; JSON lines
// out, ["p", fraction] and one final message; an uncaught failure as one marked line on standard
// error and a non-zero exit. The only signal from the editor into a running worker is the cancel
// marker file, which the reporter looks for at its reporting moments. Single-threaded apart from
// the watch on standard input.
namespace kiv::worker {

// Where an entry sends its messages: standard output in the program, a list in tests.
using Send = std::function<void(const Json& message)>;

// The work of one kind: reads its arguments (the line after the kind) and sends its messages.
// Anything it throws is an uncaught failure.
using Entry = std::function<void(const Json& arguments, const Send& send)>;

// Thrown by Reporter::report when the cancel marker exists.
class WorkerCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Sends progress at most every 200 ms (the first report at once) and, with `reportAtEnd`, also
// whenever the fraction has reached 1. Before each report it looks for the marker file and throws
// WorkerCancelled instead when it is there; cancelling is seen only at reporting moments.
class Reporter {
public:
    enum class AtEnd { onTime, always };

    Reporter(const ClockSource& clock, QString markerPath, Send send, AtEnd atEnd);

    void report(double fraction);

private:
    Stopwatch m_watch;
    std::int64_t m_lastUs;
    QString m_markerPath;
    Send m_send;
    AtEnd m_atEnd;
};

// One job line as read: its kind and the arguments after it.
struct JobLine {
    std::string kind;
    Json arguments;
};

// Reads a job line, [kind, arguments...]; throws std::invalid_argument when it is not one.
JobLine parseJobLine(const QByteArray& line);

// The program: reads the job line from standard input, runs the entry of its kind with messages
// on standard output, and ends with 0. Ends at once (code 3) when standard input closes, since
// the editor that started it has gone. An uncaught failure ends with 1 after its marked line.
int runWorkerProgram(const std::map<std::string, Entry>& entries);

} // namespace kiv::worker
