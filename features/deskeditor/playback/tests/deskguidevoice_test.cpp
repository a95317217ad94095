// The guide as it plays: its file, its length and its volume.
#include "features/deskeditor/playback/deskguidevoice.h"
#include "testsupport/fakeplayer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace kiv {
namespace {

// install gives back the previously installed path for the caller to delete, or none the first
// time; a voice exists only once a duration is set, and current tells whether a voice belongs to
// the guide now installed.
TEST(DeskGuideVoice, handsBackTheFileToDeleteAndPlaysOnlyWithALength) {
    const DeskPlayer player = std::make_shared<testing::FakePlayer>();
    DeskGuideVoice guide(player);
    EXPECT_FALSE(guide.voice()) << "no guide yet";

    EXPECT_EQ(guide.install(QStringLiteral("/tmp/a.wav")), std::nullopt);
    EXPECT_FALSE(guide.voice()) << "not loaded yet";
    guide.setDurationSec(4.3);
    const std::optional<DeskVoice> voice = guide.voice();
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->player, player);
    EXPECT_EQ(voice->offsetSec, 0.0) << "the guide has no offset";
    EXPECT_EQ(voice->durationSec, 4.3);
    EXPECT_TRUE(voice->clockable);
    EXPECT_TRUE(guide.current(*voice));

    // The next guide: the old file is the one to delete, and until it loads there is no guide.
    EXPECT_EQ(guide.install(QStringLiteral("/tmp/b.wav")), QStringLiteral("/tmp/a.wav"));
    EXPECT_FALSE(guide.voice());
    EXPECT_FALSE(guide.current(*voice));
    guide.setDurationSec(5.3);
    EXPECT_FALSE(guide.current(*voice)) << "a voice of the guide before";

    // remove hands back the path and clears it, so a second remove gives none.
    EXPECT_EQ(guide.remove(), QStringLiteral("/tmp/b.wav"));
    EXPECT_FALSE(guide.voice());
    EXPECT_EQ(guide.path(), std::nullopt);
    EXPECT_EQ(guide.remove(), std::nullopt);
}

// The empty file is created here; the guide's destructor deletes the file it holds when it goes
// out of scope.
TEST(DeskGuideVoice, deletesTheFileItHasOpenWhenItGoes) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("desk_guide_1.wav"));
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    {
        DeskGuideVoice guide(std::make_shared<testing::FakePlayer>());
        guide.install(path);
        guide.setDurationSec(1.0);
    }
    EXPECT_FALSE(QFile::exists(path));
}

// The volume starts at 1 and is clamped into 0 to 1; NaN is kept as 0.
TEST(DeskGuideVoice, keepsItsVolumeWithin0And1) {
    const struct {
        double asked;
        double kept;
    } cases[] = {{0.4, 0.4}, {1.5, 1.0}, {-0.2, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const auto& c : cases) {
        DeskGuideVoice guide(std::make_shared<testing::FakePlayer>());
        EXPECT_EQ(guide.volume(), 1.0);
        guide.setVolume(c.asked);
        EXPECT_EQ(guide.volume(), c.kept) << c.asked;
    }
}

} // namespace
} // namespace kiv
