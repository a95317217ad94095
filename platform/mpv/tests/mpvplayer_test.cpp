/*
 * Drives real libmpv players from a factory fixed to the null audio output, on tone files written
 * into a temporary directory, and checks both what the player reports and what libmpv itself reads
 * back. Each test blocks on the player's tasks with waitFor and on its streams with qWaitFor, so
 * events are delivered through the Qt event loop between checks. The fixture sets the factory's
 * title before any player is made, since a player takes the title when it is created. The tests
 * cover startup options, loading, playback and seeking, end of file, volume, speed and pitch,
 * filter chains, refused paths, disposal while operations wait, and outputs that fail to start.
 */
#include "platform/mpv/mpvplayerfactory.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace kiv {
namespace {

// Real time is involved: every wait is generous, and no assertion depends on how fast it went.
constexpr int kPatienceMs = 8000;

// A mono 16-bit PCM WAV of a 440 Hz tone, its 44-byte header written out here.
QByteArray toneWav(double seconds, int sampleRate = 22050) {
    // The frame count is truncated: 1.0 s at 22050 Hz gives 22050 frames, so 44100 data bytes.
    const auto frames = static_cast<quint32>(seconds * sampleRate);
    QByteArray bytes;
    // Appends the value lowest byte first, keeping only `size` bytes: put(44100, 4) appends 0x44
    // 0xAC 0x00 0x00.
    const auto put = [&bytes](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    bytes.append("RIFF");
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // samples, 44136 for a 1 s tone.
    put(36 + frames * 2, 4);
    bytes.append("WAVEfmt ");
    put(16, 4); // size of the format chunk
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(static_cast<quint32>(sampleRate), 4);
    // Two bytes per mono 16-bit frame: 22050 Hz gives 44100 bytes per second.
    put(static_cast<quint32>(sampleRate) * 2, 4); // bytes per second
    put(2, 2);                                    // bytes per frame
    put(16, 2);                                   // bits per sample
    bytes.append("data");
    put(frames * 2, 4);
    for (quint32 i = 0; i < frames; ++i) {
        // An amplitude of 8000 is about a quarter of the 16-bit range, so rounding never leaves
        // it.
        const double sample = 8000 * std::sin(2 * std::numbers::pi * 440 * i / sampleRate);
        // The signed sample is cast to unsigned 16 bits so that put writes its two's-complement
        // bytes: -1 goes out as 0xff 0xff.
        put(static_cast<quint16>(static_cast<qint16>(std::lround(sample))), 2);
    }
    return bytes;
}

class MpvPlayerTest : public ::testing::Test {
protected:
    // The title is stored in the factory and read by createPlayer, so it must be set before any
    // test makes a player.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        factory.setMediaTitle(QStringLiteral("kiv-editor test"));
    }

    // The QFile closes when it goes out of scope at the return, so the contents are on disk before
    // the caller uses the path; a failed open fails the test but still returns the path.
    QString file(const QString& name, const QByteArray& contents) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
        return path;
    }
    QString tone(const QString& name, double seconds) { return file(name, toneWav(seconds)); }
    QString dirPath() const { return m_dir.path(); }

    // A failing read throws out of waitFor, which the check on an unknown property relies on.
    static QString read(AudioPlayer& player, const char* name) {
        return testing::waitFor(player.property(QString::fromLatin1(name))).trimmed();
    }
    static double readNumber(AudioPlayer& player, const char* name) { return read(player, name).toDouble(); }

    // With the null output every player runs without a sound device.
    MpvPlayerFactory factory{MpvLibrary::defaultFileName(), QStringLiteral("null")};

private:
    QTemporaryDir m_dir;
};

TEST_F(MpvPlayerTest, startsAudioOnlyWithItsFactorysTitleAndOutputAndNothingFromOutside) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    // Each entry pairs a property with the text libmpv reads back: the first two come from the
    // fixture's title and the factory's output, and the options/ prefix reads the option as set.
    const struct {
        const char* property;
        const char* expected;
    } settings[] = {
        {"audio-client-name", "kiv-editor test"},
        {"options/ao", "null"},
        {"keep-open", "yes"},
        {"idle", "yes"},
        {"options/vid", "no"},
        {"audio-display", "no"},
        {"options/config", "no"},
        {"options/load-scripts", "no"},
        {"options/ytdl", "no"},
        {"options/input-default-bindings", "no"},
        {"options/terminal", "no"},
        {"options/access-references", "no"},
        {"options/autoload-files", "no"},
    };
    // The streamed name tells which setting failed.
    for (const auto& setting : settings)
        EXPECT_EQ(read(*player, setting.property), setting.expected) << setting.property;
}

TEST_F(MpvPlayerTest, loadsAFilePausedAndAnswersItsLength) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    std::vector<std::optional<double>> durations;
    // Listening starts before the load, so the durations announced while loading are all recorded.
    const PlayerSubscription listening =
        player->durations().listen([&](const auto& d) { durations.push_back(d); });
    EXPECT_EQ(read(*player, "duration"), ""); // unavailable without a file

    // The load answers with the file's length once it is open: a 1.0 s tone gives 22050 frames,
    // about 1.0 s.
    const std::optional<double> length = testing::waitFor(player->load(tone("a.wav", 1.0)));

    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 1.0, 0.01);
    // A loaded file is ready but not playing until play is called.
    EXPECT_EQ(player->state(), (PlayerState{false, ProcessingState::ready}));
    EXPECT_EQ(read(*player, "pause"), "yes");
    EXPECT_NEAR(readNumber(*player, "duration"), 1.0, 0.01);
    EXPECT_EQ(read(*player, "idle-active"), "no");
    // The duration stream may lag behind the load's answer, so the test waits for a non-empty
    // latest value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !durations.empty() && durations.back(); }, kPatienceMs));
    EXPECT_NEAR(*durations.back(), 1.0, 0.01);
    // An unknown property fails the read with a PlayerException rather than answering an empty
    // string.
    EXPECT_THROW(testing::waitFor(player->property(QStringLiteral("no-such-property"))), PlayerException);
}

TEST_F(MpvPlayerTest, playsWithAdvancingPositionsThenPausesAndSeeks) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    std::vector<PlaybackEvent> events;
    const PlayerSubscription listening =
        player->playbackEvents().listen([&](const auto& e) { events.push_back(e); });
    testing::waitFor(player->load(tone("a.wav", 4.0)));

    testing::waitFor(player->play());
    // Playing for 0.3 s gives libmpv time to send several position events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->positionSec() > 0.3; }, kPatienceMs));
    EXPECT_TRUE(player->state().playing);
    // The events of a playing file carry positions that move forward with their wall time.
    std::vector<PlaybackEvent> moving;
    // Events at position 0 are skipped, keeping only those of a file that is running.
    for (const PlaybackEvent& event : events)
        if (event.updatePositionSec > 0)
            moving.push_back(event);
    ASSERT_GE(moving.size(), 2u);
    EXPECT_GT(moving.back().updatePositionSec, moving.front().updatePositionSec);
    EXPECT_GT(moving.back().updateTimeSec, moving.front().updateTimeSec);

    testing::waitFor(player->pause());
    EXPECT_EQ(read(*player, "pause"), "yes");
    // Right after the pause libmpv may still settle its reading by a few milliseconds; playing on,
    // it would have moved 0.3 s.
    const double stoppedAt = readNumber(*player, "time-pos");
    QTest::qWait(300);
    EXPECT_NEAR(readNumber(*player, "time-pos"), stoppedAt, 0.05);

    // The seek may return before libmpv has finished it, and polling seeking waits until it has.
    testing::waitFor(player->seek(2.5));
    // Each poll is itself a property read through the worker, awaited inside qWaitFor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(*player, "seeking") != "yes"; }, kPatienceMs));
    std::vector<double> positions;
    // The subscription starts only after the seek has settled, so positions from before it cannot
    // lower the minimum.
    const PlayerSubscription afterSeek =
        player->positions().listen([&](double p) { positions.push_back(p); });
    testing::waitFor(player->play());
    // 2.7 s is 0.2 s past the seek target, so the positions from the start of playback are
    // recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->positionSec() > 2.7; }, kPatienceMs));
    // While paused after a seek libmpv counts its output buffer (0.2 s with ao=null) as not yet
    // played; the sound itself starts at the target.
    EXPECT_GE(*std::min_element(positions.begin(), positions.end()), 2.25);
}

TEST_F(MpvPlayerTest, reportsTheEndOfTheFileAsCompleted) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    std::vector<PlayerState> states;
    const PlayerSubscription listening = player->states().listen([&](const auto& s) { states.push_back(s); });
    // The 0.3 s tone makes its end arrive soon after play.
    testing::waitFor(player->load(tone("short.wav", 0.3)));

    testing::waitFor(player->play());

    // keep-open, checked in the startup test, keeps the file loaded at its end, which is why
    // eof-reached still reads yes afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->state().processingState == ProcessingState::completed; },
                                kPatienceMs));
    // The state stream, not only the getter, must have delivered completed as its latest value.
    EXPECT_EQ(states.back().processingState, ProcessingState::completed);
    EXPECT_EQ(read(*player, "eof-reached"), "yes");
}

TEST_F(MpvPlayerTest, setsVolumeAndSpeedAndRefusesARateOfZeroOrLess) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    testing::waitFor(player->load(tone("a.wav", 1.0)));
    // Volume is given as a fraction and libmpv shows percent: 0.5 reads 50, while 1.7 and -0.2 are
    // clamped to 100 and 0.
    const struct {
        std::function<QCoro::Task<void>(AudioPlayer&)> change;
        const char* property;
        double expected;
    } cases[] = {
        {[](AudioPlayer& p) { return p.setVolume(0.5); }, "volume", 50},
        {[](AudioPlayer& p) { return p.setVolume(1.7); }, "volume", 100},
        {[](AudioPlayer& p) { return p.setVolume(-0.2); }, "volume", 0},
        {[](AudioPlayer& p) { return p.setSpeed(0.75); }, "speed", 0.75},
        {[](AudioPlayer& p) { return p.setSpeed(1.5); }, "speed", 1.5},
    };
    // Each change is awaited before the read, so the read sees it.
    for (const auto& c : cases) {
        testing::waitFor(c.change(*player));
        EXPECT_DOUBLE_EQ(readNumber(*player, c.property), c.expected) << c.property;
    }
    // Zero, a negative rate and NaN are each refused with a PlayerException.
    for (const double rate : {0.0, -1.0, std::nan("")})
        EXPECT_THROW(testing::waitFor(player->setSpeed(rate)), PlayerException) << rate;
    // The refused rates leave the last accepted speed, 1.5, in place.
    EXPECT_DOUBLE_EQ(readNumber(*player, "speed"), 1.5);
}

TEST_F(MpvPlayerTest, shiftsTheKeyWithRubberbandWhilePlayingAtItsRate) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    testing::waitFor(player->load(tone("a.wav", 4.0)));
    testing::waitFor(player->setSpeed(0.8));

    // 2^(2/12), about 1.122, raises the key by two semitones; setPitch reports that the rubberband
    // filter carries it.
    EXPECT_EQ(testing::waitFor(player->setPitch(std::pow(2.0, 2.0 / 12))), PitchMethod::rubberband);
    EXPECT_TRUE(read(*player, "af").startsWith("rubberband"));
    // Pitch correction stays on and the speed keeps its 0.8, so key and rate stay independent of
    // each other.
    EXPECT_EQ(read(*player, "audio-pitch-correction"), "yes");
    EXPECT_DOUBLE_EQ(readNumber(*player, "speed"), 0.8);
    testing::waitFor(player->play());
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->positionSec() > 0.2; }, kPatienceMs));

    // A ratio of 1.0 needs no filter: the chain is cleared and the method is unshifted.
    EXPECT_EQ(testing::waitFor(player->setPitch(1.0)), PitchMethod::unshifted);
    EXPECT_EQ(read(*player, "af"), "");
}

TEST_F(MpvPlayerTest, tellsWhetherAFilterChainTook) {
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    testing::waitFor(player->load(tone("a.wav", 1.0)));
    // The cases run in order on one player, and `takes` is the answer trySetAudioFilter must give
    // for each chain.
    const struct {
        const char* chain;
        bool takes;
    } cases[] = {
        {"rubberband=pitch-scale=1.189207", true},
        {"scaletempo:scale=0.630672", true}, // libmpv reads it back as "scaletempo=scale=..."
        {"no-such-filter=x=1", false},
        {"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::waitFor(player->trySetAudioFilter(QString::fromLatin1(c.chain))), c.takes)
            << c.chain;
        // After the unknown filter is refused, af reads empty rather than the scaletempo chain
        // that took just before it.
        if (!c.takes) {
            EXPECT_EQ(read(*player, "af"), "") << c.chain;
        }
    }
}

TEST_F(MpvPlayerTest, failsToLoadWhatIsNotSoundAndFollowsNoReferences) {
    const QString sound = tone("a.wav", 1.0);
    // Text and an empty file are not sound, while the playlist, EDL and cue sheet each point at a
    // valid tone, so a successful load would mean a reference was followed.
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        {"text.wav", "this is not a sound"},
        {"empty.wav", ""},
        {"list.m3u", "#EXTM3U\n" + sound.toUtf8() + "\n"},
        {"cut.edl", "# mpv EDL v0\n" + sound.toUtf8() + ",0,1\n"},
        {"sheet.cue", "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
    };
    for (const auto& c : cases) {
        // A fresh player for each case keeps one failure's state out of the next.
        const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
        std::vector<PlayerError> errors;
        const PlayerSubscription listening =
            player->errors().listen([&](const auto& e) { errors.push_back(e); });

        // The load itself rejects with a PlayerException.
        EXPECT_THROW(testing::waitFor(player->load(file(c.name, c.contents))), PlayerException) << c.name;

        // The error stream also gets the failure, with a negative code and a non-empty message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kPatienceMs)) << c.name;
        EXPECT_LT(errors.front().code, 0) << c.name;
        EXPECT_FALSE(errors.front().message.isEmpty()) << c.name;
        // After a failure the player goes back to idle and libmpv reports no duration.
        EXPECT_TRUE(QTest::qWaitFor([&] { return player->state().processingState == ProcessingState::idle; },
                                    kPatienceMs))
            << c.name;
        EXPECT_EQ(read(*player, "duration"), "") << c.name;
    }
}

TEST_F(MpvPlayerTest, givesLibmpvOnlyPathsOfExistingLocalFiles) {
    const QString sound = tone("a.wav", 1.0);
    ASSERT_TRUE(QFile::link(sound, dirPath() + "/link.wav"));
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    // Refused: a relative name, an http and an av URL, a file URL of an existing file, a
    // directory, a missing file, a device node and the empty string.
    const QString refused[] = {
        QStringLiteral("a.wav"),
        QStringLiteral("http://127.0.0.1:9/a.wav"),
        QStringLiteral("file://") + sound,
        QStringLiteral("av://lavfi:sine"),
        dirPath(),
        dirPath() + "/missing.wav",
        QStringLiteral("/dev/null"),
        QString(),
    };
    for (const QString& path : refused) {
        // Both open and load must refuse each path.
        EXPECT_THROW(testing::waitFor(player->open(path)), PlayerException) << path.toStdString();
        EXPECT_THROW(testing::waitFor(player->load(path)), PlayerException) << path.toStdString();
    }
    // A raw loadfile command is refused as well, even with a valid path.
    const QStringList loadfile{QStringLiteral("loadfile"), sound};
    EXPECT_THROW(testing::waitFor(player->command(loadfile)), PlayerException);
    EXPECT_EQ(read(*player, "playlist-count"), "0"); // nothing reached libmpv

    // A link is followed to the file it names.
    EXPECT_TRUE(testing::waitFor(player->load(dirPath() + "/link.wav")).has_value());
    // libmpv is given the canonical path, with the link resolved to the tone it names.
    EXPECT_EQ(read(*player, "path"), QFileInfo(sound).canonicalFilePath());
}

TEST_F(MpvPlayerTest, disposesSafelyWhileOperationsWait) {
    const QString sound = tone("a.wav", 1.0);
    const std::shared_ptr<AudioPlayer> player = factory.createPlayer();
    // All three operations are made back to back before any is awaited, so dispose begins while
    // the load and the read still wait.
    auto loading = player->load(sound);
    auto reading = player->property(QStringLiteral("duration"));
    auto disposing = player->dispose();
    // The operations that waited fail with a PlayerException instead of being left unfinished.
    EXPECT_THROW(testing::waitFor(loading), PlayerException);
    EXPECT_THROW(testing::waitFor(reading), PlayerException);
    testing::waitFor(disposing);
    EXPECT_TRUE(player->disposed());
    // After disposal a new operation throws.
    EXPECT_THROW(testing::waitFor(player->play()), PlayerException);
    testing::waitFor(player->dispose()); // a second time does nothing

    // An owner may let go of a player while its operations wait, even from inside a listener.
    std::shared_ptr<AudioPlayer> owner = factory.createPlayer();
    // The listener drops the test's pointer to the player as soon as its state turns ready, which
    // happens during the load.
    PlayerSubscription dropOnReady = owner->states().listen([&owner](const PlayerState& state) {
        if (state.processingState == ProcessingState::ready)
            owner.reset();
    });
    // The play is made before the load has finished, so it waits behind it.
    auto orphanLoad = owner->load(sound);
    auto orphanPlay = owner->play();
    EXPECT_TRUE(testing::waitFor(orphanLoad).has_value());
    testing::waitFor(orphanPlay);
    // The pointer was reset inside the listener while both operations were still pending, and both
    // still finished.
    EXPECT_EQ(owner, nullptr);

    // The other players go on.
    const std::shared_ptr<AudioPlayer> other = factory.createPlayer();
    // A player made afterwards loads normally, so the shared worker still serves the other
    // players.
    EXPECT_TRUE(testing::waitFor(other->load(sound)).has_value());
}

TEST_F(MpvPlayerTest, reportsAnAudioOutputThatCannotStart) {
    const QString sound = tone("a.wav", 1.0);
    const struct {
        const char* output;
        const char* reason;
    } cases[] = {
        {"null=no-such-option=1", "проигрыватель не запустился"}, // refused before the player starts
        {"no-such-output", "звуковой вывод не открылся"},         // tried once a file plays
    };
    for (const auto& c : cases) {
        // The output is fixed per factory, so each case needs its own.
        MpvPlayerFactory broken(MpvLibrary::defaultFileName(), QString::fromLatin1(c.output));
        const std::shared_ptr<AudioPlayer> player = broken.createPlayer();
        std::vector<PlayerError> errors;
        const PlayerSubscription listening =
            player->errors().listen([&](const auto& e) { errors.push_back(e); });
        // Depending on where startup failed, either the load or the play throws; the exception is
        // ignored, and the error stream is what is checked.
        try {
            testing::waitFor(player->load(sound));
            testing::waitFor(player->play());
        } catch (const PlayerException&) {
        }
        // The expected reason is the start of the first error's message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kPatienceMs)) << c.output;
        EXPECT_TRUE(errors.front().message.startsWith(QString::fromUtf8(c.reason)))
            << errors.front().message.toStdString();
        // After either failure the player ends up idle.
        EXPECT_TRUE(QTest::qWaitFor([&] { return player->state().processingState == ProcessingState::idle; },
                                    kPatienceMs))
            << c.output;
    }
}

} // namespace
} // namespace kiv
