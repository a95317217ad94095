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

} // namespace
} // namespace kiv
