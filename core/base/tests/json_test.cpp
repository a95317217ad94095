/*
 * Checks the JSON helpers. dumpJson keeps keys in insertion order and writes a whole double with
 * its fraction, so a round trip keeps integers and floats apart. parseJson gives nothing for
 * malformed text or for nesting beyond kMaxJsonDepth.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Json, keepsKeyOrderIntegersAndWholeDoubles) {
    Json value;
    value["z"] = 1;
    value["a"] = 120.0;
    value["m"] = "текст";
    EXPECT_EQ(dumpJson(value), QByteArray("{\"z\":1,\"a\":120.0,\"m\":\"текст\"}"));
    const auto back = parseJson(dumpJson(value));
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)["z"].is_number_integer());
    EXPECT_TRUE((*back)["a"].is_number_float());
}

TEST(Json, answersNothingForTextThatIsNotJson) {
    EXPECT_FALSE(parseJson("{not json"));
    EXPECT_FALSE(parseJson(""));
    EXPECT_FALSE(parseJson("\xff\xfe"));
}

// Each level is one open and one close bracket, so depth 3 gives "[[[]]]".
QByteArray nestedArrays(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Deep nesting is refused before anything copies the value: at 200 000 levels a copy would
// overflow the stack.
TEST(Json, refusesValuesNestedDeeperThanTheBound) {
    EXPECT_TRUE(parseJson(nestedArrays(kMaxJsonDepth)));
    // An enclosing object counts as one level, so the bound admits one array fewer inside it.
    EXPECT_TRUE(parseJson("{\"a\":" + nestedArrays(kMaxJsonDepth - 1) + "}"));
    EXPECT_FALSE(parseJson(nestedArrays(kMaxJsonDepth + 1)));
    EXPECT_FALSE(parseJson("{\"a\":" + nestedArrays(kMaxJsonDepth) + "}"));
    EXPECT_FALSE(parseJson(nestedArrays(200'000)));
    EXPECT_FALSE(parseJson(QByteArray(200'000, '[')));
}

} // namespace
} // namespace kiv
