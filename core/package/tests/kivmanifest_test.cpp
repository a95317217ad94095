/*
 * Tests two KivManifest behaviours: how safeStem reduces a name to a usable file base name, and
 * which head values toJson omits.
 */
#include "core/package/kivmanifest.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(KivManifest, safeStemKeepsAFileSystemSafeBaseName) {
    struct Case {
        std::optional<QString> name;
        QString stem;
    };
    // Separators keep only the last non-blank segment, reserved characters become underscores, and
    // control characters are dropped before trimming. More than 60 characters, a dot segment, or
    // nothing left falls back to song.
    const Case cases[] = {
        {QStringLiteral("C:\\Songs\\My:Song"), QStringLiteral("My_Song")},
        {QStringLiteral("a<b>c\"d|e?f*g"), QStringLiteral("a_b_c_d_e_f_g")},
        {QStringLiteral("/home/me/Песня/ \t/"), QStringLiteral("Песня")}, // trailing blank segments
        {QStringLiteral("  Ко\x01ш\x7F ка \n"), QStringLiteral("Кош ка")},
        {QString(60, QLatin1Char('x')), QString(60, QLatin1Char('x'))},
        {QString(61, QLatin1Char('x')), QStringLiteral("song")},
        {QStringLiteral(".."), QStringLiteral("song")},
        {QStringLiteral("dir/."), QStringLiteral("song")},
        {QStringLiteral("\x01\x02"), QStringLiteral("song")},
        {QString(), QStringLiteral("song")},
        {std::nullopt, QStringLiteral("song")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KivManifest::safeStem(c.name), c.stem)
            << c.name.value_or(QStringLiteral("(none)")).toStdString();
    }
}

TEST(KivManifest, leavesAbsentHeadValuesOutOfTheJson) {
    KivManifest head;
    head.artist = QStringLiteral("Артист");
    head.title = QStringLiteral("T");
    head.stem = QStringLiteral("song");
    // v and offsetMs are written at their defaults, while app, editor, uid, rev and bpm are left
    // unset and do not appear.
    EXPECT_EQ(
        dumpJson(head.toJson()),
        QByteArray(
            R"({"format":"kiv","v":1,"artist":"Артист","title":"T","offsetMs":0,"stem":"song","files":[]})"));
}

} // namespace
} // namespace kiv
