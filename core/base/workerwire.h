#pragma once

#include "core/base/json.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// The messages between the editor's long jobs and kiv-worker, defined once for both sides. The
// job writes one JSON line [kind, arguments...]; the worker answers with JSON lines: any number of
// ["p", fraction], then one final ["done", ...], ["err", text] or ["cancelled"]. An uncaught
// failure in the worker is one line on standard error holding kErrorMarker and [error, stack].
// The readers here check every value's type: a message of another shape is none, and an argument
// of another type throws std::invalid_argument naming its position. Any thread.
namespace kiv::WorkerWire {

// Marks the line on standard error that carries an uncaught failure.
inline constexpr const char* kErrorMarker = "kiv-worker-error: ";

Json progress(double fraction);
// The fraction of a ["p", number] message.
std::optional<double> progressOf(const Json& message);

Json done();
// Only ["done"] itself: the send's success carries nothing.
bool isDone(const Json& message);

Json failed(const QString& text);
// The text of an ["err", text] message.
std::optional<QString> failureOf(const Json& message);

Json cancelled();
bool isCancelled(const Json& message);

// The marked line of an uncaught failure, without its line break.
QByteArray errorLine(const QString& error);
// The failure's text when `line` holds the marker: the first element of the pair after it, or
// the raw text after it when that is not a pair. The marker need not begin the line, since a
// library may have left an unfinished line of its own on standard error just before.
std::optional<QString> errorFromLine(const QByteArray& line);

// The job's arguments by position, each checked for its type.
QString stringArgument(const Json& arguments, std::size_t index);
std::int64_t integerArgument(const Json& arguments, std::size_t index);
double numberArgument(const Json& arguments, std::size_t index);
const Json& objectArgument(const Json& arguments, std::size_t index);
const Json& arrayArgument(const Json& arguments, std::size_t index);

// The arguments of an "export" job: stretch `input` (a 16-bit WAV) by the tempo and key into the
// WAV `output`, looking for the cancel marker at `marker`.
struct ExportRequest {
    QString input;
    QString output;
    int semitones = 0;
    double tempo = 1;
    QString marker;

    Json toJson() const;
    static ExportRequest fromJson(const Json& arguments);

    friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};

// The "done" of an export: by how many dB the level was lowered against clipping (0 when it was
// not), and the output's frames, sample rate and channels.
struct ExportReply {
    double gainDb = 0;
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;

    Json toJson() const;
    static std::optional<ExportReply> fromJson(const Json& message);

    friend bool operator==(const ExportReply&, const ExportReply&) = default;
};

} // namespace kiv::WorkerWire
