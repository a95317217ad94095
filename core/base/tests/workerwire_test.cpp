/*
 * Checks the worker message helpers. An export request and its reply come back unchanged after a
 * dump and parse. The readers refuse messages of another shape or type, and arguments are read by
 * position. An error line is found on standard error even after a library's unfinished line.
 */
#include "core/base/workerwire.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kiv::WorkerWire {
namespace {

TEST(WorkerWire, anExportRequestAndItsReplyComeBackAsTheyWent) {
    const ExportRequest request{"/tmp/desk_export_1_in.wav", "/tmp/desk_export_1_out.wav", -3, 0.85,
                                "/tmp/desk_export_1.cancel"};
    const Json sent = request.toJson();
    EXPECT_EQ(sent, Json::parse(R"(["/tmp/desk_export_1_in.wav", "/tmp/desk_export_1_out.wav", -3, 0.85,
                                    "/tmp/desk_export_1.cancel"])"));
    EXPECT_EQ(ExportRequest::fromJson(*parseJson(dumpJson(sent))), request);

    // 5 292 000 000 frames lies beyond 32 bits, so the frame count must come back as a 64-bit
    // integer.
    const ExportReply reply{1.25, 5'292'000'000, 48000, 2};
    const Json answer = reply.toJson();
    EXPECT_EQ(answer, Json::parse(R"(["done", 1.25, 5292000000, 48000, 2])"));
    EXPECT_EQ(ExportReply::fromJson(*parseJson(dumpJson(answer))), reply);
}

TEST(WorkerWire, refusesMessagesAndArgumentsOfAnotherShape) {
    // These replies are refused: too short, too long, gain as text, fractional frames, channels
    // beyond int, and a foreign tag.
    for (const char* text : {R"(["done"])", R"(["done", 0, 10, 44100])", R"(["done", 0, 10, 44100, 2, 0])",
                             R"(["done", "0", 10, 44100, 2])", R"(["done", 0, 1.5, 44100, 2])",
                             R"(["done", 0, 10, 44100, 9999999999])", R"(["err", 0, 10, 44100, 2])"})
        EXPECT_FALSE(ExportReply::fromJson(Json::parse(text))) << text;
    // These requests throw instead: fractional semitones, tempo as text, a missing marker,
    // semitones beyond int, and an object in place of a list.
    for (const char* text :
         {R"(["/a", "/b", 2.5, 1, "/m"])", R"(["/a", "/b", 2, "1", "/m"])", R"(["/a", "/b", 2, 1])",
          R"(["/a", "/b", 9999999999, 1, "/m"])", R"({"input": "/a"})"})
        EXPECT_THROW(ExportRequest::fromJson(Json::parse(text)), std::invalid_argument) << text;

    EXPECT_TRUE(isDone(done()));
    EXPECT_TRUE(isCancelled(cancelled()));
    // An extra element spoils an exact match. A non-array or empty message is no tagged message at
    // all.
    for (const char* text :
         {R"(["done", "x"])", R"(["cancelled", 0])", R"(["bogus"])", "[]", "{}", R"("done")"}) {
        EXPECT_FALSE(isDone(Json::parse(text))) << text;
        EXPECT_FALSE(isCancelled(Json::parse(text))) << text;
        EXPECT_FALSE(failureOf(Json::parse(text))) << text;
    }
    EXPECT_EQ(failureOf(failed("нет места")), "нет места");
    EXPECT_FALSE(failureOf(Json::parse(R"(["err"])")));
    EXPECT_EQ(progressOf(progress(0.25)), 0.25);
    EXPECT_FALSE(progressOf(Json::parse(R"(["p", "x"])")));
}

TEST(WorkerWire, argumentsAreCheckedByPositionAndType) {
    const Json arguments = Json::array({"/in.wav", 3, 0.9, Json::object(), Json::array()});
    EXPECT_EQ(stringArgument(arguments, 0), "/in.wav");
    EXPECT_EQ(integerArgument(arguments, 1), 3);
    // An integer is read as a number, but 0.9 is no integer, and index 5 lies past the five
    // arguments.
    EXPECT_EQ(numberArgument(arguments, 1), 3.0);
    EXPECT_EQ(numberArgument(arguments, 2), 0.9);
    EXPECT_NO_THROW(objectArgument(arguments, 3));
    EXPECT_NO_THROW(arrayArgument(arguments, 4));
    EXPECT_THROW(stringArgument(arguments, 1), std::invalid_argument);
    EXPECT_THROW(integerArgument(arguments, 2), std::invalid_argument);
    EXPECT_THROW(numberArgument(arguments, 0), std::invalid_argument);
    EXPECT_THROW(stringArgument(arguments, 5), std::invalid_argument);
}

TEST(WorkerWire, findsTheErrorLineAlsoAfterAnUnfinishedLineOfALibrary) {
    const QByteArray line = errorLine("сломалось внутри");
    EXPECT_EQ(errorFromLine(line), "сломалось внутри");
    EXPECT_EQ(errorFromLine("[mp3 @ 0x55] header missing" + line), "сломалось внутри");
    // Text after the marker that is not a JSON pair comes back as it stands.
    EXPECT_EQ(errorFromLine(QByteArray(kErrorMarker) + "not a pair"), "not a pair");
    EXPECT_FALSE(errorFromLine("warning: something harmless"));
}

} // namespace
} // namespace kiv::WorkerWire
