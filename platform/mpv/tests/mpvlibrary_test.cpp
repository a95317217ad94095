/*
 * Checks that the default libmpv loads with the headers' major client API version, and that a
 * missing library fails with a UserError that names the file over several lines.
 */
#include "core/base/usererror.h"
#include "platform/mpv/mpvplayerfactory.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(MpvLibrary, loadsTheInstalledLibrary) {
    MpvPlayerFactory factory;
    ASSERT_NO_THROW(factory.load());
    // Shifting by 16 keeps only the major version, so a newer minor release still passes.
    EXPECT_EQ(factory.library().client_api_version() >> 16, MPV_CLIENT_API_VERSION >> 16);
}

TEST(MpvLibrary, explainsOnSeveralLinesWhyALibraryCannotBeLoaded) {
    MpvPlayerFactory factory("libmpv-missing.so.9");
    try {
        factory.load();
        FAIL() << "loaded a library that does not exist";
    } catch (const UserError& error) {
        EXPECT_TRUE(error.message().startsWith("Не удалось загрузить библиотеку проигрывателя libmpv."));
        EXPECT_TRUE(error.message().contains("libmpv-missing.so.9"));
        EXPECT_GE(error.message().count('\n'), 2);
    }
}

} // namespace
} // namespace kiv
