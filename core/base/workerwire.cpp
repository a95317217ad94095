/*
 * Builds and reads the JSON messages between editor jobs and the worker. A message is an array
 * whose first element is a string tag, checked by tagged. Job arguments are a positional array
 * read through argumentAt, which throws std::invalid_argument naming the index when an argument is
 * missing or of the wrong type. ExportRequest and ExportReply write their fields in a fixed order
 * that their fromJson readers expect index by index.
 */
#include "workerwire.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace kiv::WorkerWire {

namespace {

// A non-array, an empty array and a non-string first element all fail before the tag is compared.
bool tagged(const Json& message, const char* tag) {
    return message.is_array() && !message.empty() && message[0].is_string() && message[0] == tag;
}

const Json& argumentAt(const Json& arguments, std::size_t index) {
    // Arguments that are no array report as missing rather than mistyped.
    if (!arguments.is_array() || index >= arguments.size())
        throw std::invalid_argument("missing argument " + std::to_string(index));
    return arguments[index];
}

[[noreturn]] void mistyped(std::size_t index, const char* expected) {
    throw std::invalid_argument("argument " + std::to_string(index) + " is not " + expected);
}

bool isInt(const Json& value) {
    if (!value.is_number_integer())
        return false;
    // An unsigned value is compared as uint64, so one above the int64 range is not wrapped into a
    // negative number before the check. 9999999999 fails either way, being above 2147483647.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max());
    const std::int64_t n = value.get<std::int64_t>();
    return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
}

// Unlike integerArgument, this refuses any integer outside int before get<int> reads it.
int intArgument(const Json& arguments, std::size_t index) {
    if (!isInt(argumentAt(arguments, index)))
        mistyped(index, "a small integer");
    return arguments[index].get<int>();
}

} // namespace

Json progress(double fraction) {
    return Json::array({"p", fraction});
}

std::optional<double> progressOf(const Json& message) {
    // Any number counts as the fraction, an integer such as 1 included.
    if (!tagged(message, "p") || message.size() < 2 || !message[1].is_number())
        return std::nullopt;
    return message[1].get<double>();
}

Json done() {
    return Json::array({"done"});
}

bool isDone(const Json& message) {
    // Compares the whole message, so "done" with any further element is not done, an export reply
    // included.
    return message == done();
}

Json failed(const QString& text) {
    return Json::array({"err", toJsonString(text)});
}

std::optional<QString> failureOf(const Json& message) {
    if (!tagged(message, "err") || message.size() < 2 || !message[1].is_string())
        return std::nullopt;
    return fromJsonString(message[1].get<std::string>());
}

Json cancelled() {
    return Json::array({"cancelled"});
}

bool isCancelled(const Json& message) {
    return message == cancelled();
}

QByteArray errorLine(const QString& error) {
    const Json pair = Json::array({toJsonString(error), ""});
    return QByteArray(kErrorMarker) + dumpJson(pair);
}

std::optional<QString> errorFromLine(const QByteArray& line) {
    const QByteArray marker(kErrorMarker);
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    // Whatever follows the first marker is the payload. Bytes before it, such as a library's
    // unfinished line, are skipped.
    const QByteArray rest = line.mid(at + marker.size());
    const std::optional<Json> pair = parseJson(rest);
    if (!pair || !pair->is_array() || pair->empty())
        return QString::fromUtf8(rest);
    const Json& error = (*pair)[0];
    // A first element that is no string comes back as its JSON text.
    return error.is_string() ? fromJsonString(error.get<std::string>()) : QString::fromUtf8(dumpJson(error));
}

QString stringArgument(const Json& arguments, std::size_t index) {
    const Json& value = argumentAt(arguments, index);
    if (!value.is_string())
        mistyped(index, "a string");
    return fromJsonString(value.get<std::string>());
}

std::int64_t integerArgument(const Json& arguments, std::size_t index) {
    const Json& value = argumentAt(arguments, index);
    if (!value.is_number_integer())
        mistyped(index, "an integer");
    return value.get<std::int64_t>();
}

double numberArgument(const Json& arguments, std::size_t index) {
    const Json& value = argumentAt(arguments, index);
    if (!value.is_number())
        mistyped(index, "a number");
    return value.get<double>();
}

const Json& objectArgument(const Json& arguments, std::size_t index) {
    const Json& value = argumentAt(arguments, index);
    if (!value.is_object())
        mistyped(index, "an object");
    return value;
}

const Json& arrayArgument(const Json& arguments, std::size_t index) {
    const Json& value = argumentAt(arguments, index);
    if (!value.is_array())
        mistyped(index, "a list");
    return value;
}

Json ExportRequest::toJson() const {
    // The order here is the index order fromJson reads: input 0, output 1, semitones 2, tempo 3,
    // marker 4.
    return Json::array({toJsonString(input), toJsonString(output), semitones, tempo, toJsonString(marker)});
}

ExportRequest ExportRequest::fromJson(const Json& arguments) {
    // Reading stops at the first bad argument with std::invalid_argument. Elements after index 4
    // are not looked at.
    ExportRequest request;
    request.input = stringArgument(arguments, 0);
    request.output = stringArgument(arguments, 1);
    request.semitones = intArgument(arguments, 2);
    request.tempo = numberArgument(arguments, 3);
    request.marker = stringArgument(arguments, 4);
    return request;
}

Json ExportReply::toJson() const {
    return Json::array({"done", gainDb, frames, sampleRate, channels});
}

std::optional<ExportReply> ExportReply::fromJson(const Json& message) {
    // The reply needs exactly five elements. Gain may be any number and frames any integer, while
    // sample rate and channels must fit int.
    if (!tagged(message, "done") || message.size() != 5 || !message[1].is_number() ||
        !message[2].is_number_integer() || !isInt(message[3]) || !isInt(message[4]))
        return std::nullopt;
    ExportReply reply;
    reply.gainDb = message[1].get<double>();
    reply.frames = message[2].get<std::int64_t>();
    reply.sampleRate = message[3].get<int>();
    reply.channels = message[4].get<int>();
    return reply;
}

} // namespace kiv::WorkerWire
