// The practice engine on real libmpv players (ao=null), a microphone fed from a WAV file and the
// machine's clock. Real time is involved: every wait is generous, and no assertion depends on how
// fast it went.
#include "core/audio/wavformat.h"
#include "core/settings/appsettings.h"
#include "features/song/practicecontroller.h"
#include "platform/mpv/mpvplayerfactory.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kiv {
namespace {

// Upper bound for every wait on real time; each wait ends as soon as its condition holds, so a
// long limit costs nothing on a fast machine and only keeps a slow one from failing.
constexpr int kPatienceMs = 15000;

// A player whose output starts its sound `delayMs` after it is told to play, as a sound device
// with a long buffer does: the unpause reaches libmpv only then.
class LateOutput final : public AudioPlayer {
public:
    LateOutput(std::shared_ptr<AudioPlayer> player, int delayMs)
        : m_player(std::move(player)), m_delayMs(delayMs) {
        // Each stream of the wrapped player is relayed into this wrapper's own streams, so
        // listeners see the inner player's positions, durations, states, playback events and
        // errors unchanged; the subscriptions in m_relays keep the relays alive exactly as long as
        // the wrapper.
        m_relays.push_back(m_player->positions().listen([this](double p) { m_positions.send(p); }));
        m_relays.push_back(m_player->durations().listen([this](const auto& d) { m_durations.send(d); }));
        m_relays.push_back(m_player->states().listen([this](const PlayerState& s) { m_states.send(s); }));
        m_relays.push_back(
            m_player->playbackEvents().listen([this](const auto& e) { m_playbackEvents.send(e); }));
        m_relays.push_back(m_player->errors().listen([this](const PlayerError& e) { m_errors.send(e); }));
    }

    QCoro::Task<void> setProperty(QString name, QString value) override {
        // Holding a shared reference to itself keeps the wrapper alive while the delayed unpause
        // is suspended in the sleep below.
        const std::shared_ptr<AudioPlayer> self = shared_from_this();
        // Only the unpause waits; pausing and every other property pass through at once, so only
        // the start of sound is late.
        if (name == QLatin1String("pause") && value == QLatin1String("no")) {
            SleepAwaiter late = sleepFor(*systemClockSource(), std::chrono::milliseconds(m_delayMs));
            co_await std::move(late);
        }
        co_await m_player->setProperty(name, value);
    }
    // The remaining calls forward to the wrapped player untouched.
    QCoro::Task<QString> property(QString name) override { return m_player->property(name); }
    QCoro::Task<void> command(QStringList args) override { return m_player->command(args); }
    QCoro::Task<void> open(QString path) override { return m_player->open(path); }
    QCoro::Task<std::optional<double>> load(QString path) override { return m_player->load(path); }
    QCoro::Task<void> dispose() override { return m_player->dispose(); }
    bool disposed() const override { return m_player->disposed(); }
    PlayerState state() const override { return m_player->state(); }
    double positionSec() const override { return m_player->positionSec(); }
    std::optional<double> durationSec() const override { return m_player->durationSec(); }

private:
    std::shared_ptr<AudioPlayer> m_player;
    int m_delayMs;
    std::vector<PlayerSubscription> m_relays;
};

class Players final : public AudioPlayerFactory {
public:
    void setMediaTitle(const QString& title) override { m_mpv.setMediaTitle(title); }
    void load() override { m_mpv.load(); }
    // The delay wrapper is added only for a positive outputDelayMs; with the default 0 every
    // player is the plain libmpv one.
    std::shared_ptr<AudioPlayer> createPlayer() override {
        std::shared_ptr<AudioPlayer> player = m_mpv.createPlayer();
        if (outputDelayMs > 0)
            player = std::make_shared<LateOutput>(player, outputDelayMs);
        return player;
    }
    // Must be set before the engine creates its players, as the late-output test does with 300 ms.
    int outputDelayMs = 0;

private:
    // The null audio output lets the real players run without a sound device.
    MpvPlayerFactory m_mpv{MpvLibrary::defaultFileName(), QStringLiteral("null")};
};

// Notes every 0.5 s, each 0.45 s long, cycling through MIDI 60 to 66, added only while a note ends
// by `seconds`; for 1.5 s that gives notes ending at 0.45, 0.95 and 1.45 s, since a fourth would
// end at 1.95 s.
QList<NoteEvent> melody(double seconds) {
    QList<NoteEvent> notes;
    for (int i = 0; 0.5 * i + 0.45 <= seconds; ++i) {
        NoteEvent note;
        note.midi = 60 + i % 7;
        note.start = 0.5 * i;
        note.end = note.start + 0.45;
        notes.append(note);
    }
    return notes;
}

class PracticeMpvTest : public ::testing::Test {
protected:
    // The microphone hears a tone that never starts on a zero sample.
    void SetUp() override {
        QByteArray pcm;
        // Twenty seconds of 44.1 kHz mono samples of a 330 Hz cosine at amplitude 8000; the cosine
        // is 8000 at sample 0, so every leading zero in a take is silence the engine put there.
        for (int i = 0; i < 44100 * 20; ++i) {
            const auto value =
                std::int16_t(std::lround(8000 * std::cos(2 * std::numbers::pi * 330 * i / 44100.0)));
            // Low byte first, the little-endian order of 16-bit PCM in WAV.
            pcm.append(char(value & 0xFF));
            pcm.append(char((value >> 8) & 0xFF));
        }
        const QString path = QDir(folders.root()).filePath(QStringLiteral("mic.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Header for one channel at 44100 Hz, with the data size in bytes.
        const auto header = pcm16WavHeader(1, 44100, pcm.size());
        file.write(header.data(), qint64(header.size()));
        file.write(pcm);
        file.close();
        mic = std::make_shared<testing::FileMicRecorder>(clock, path);
    }
    void TearDown() override {
        // The ticker is dropped first so no tick reaches an engine being disposed; the 200 ms wait
        // lets the real players' asynchronous work run out before the fixture goes.
        ticker.reset();
        if (engine)
            engine->dispose();
        QTest::qWait(200);
    }

    PracticeController& make(double seconds) {
        engine = PracticeController::create(PracticeEnvironment{players, folders, mic, clock, settings},
                                            Difficulty::medium(), 66, 60, melody(seconds), 0, 1.0);
        return *engine;
    }
    void startTicks() {
        // About 60 ticks a second: 16 667 µs apart.
        ticker = clock->startTimer(std::chrono::microseconds(16'667), TimerMode::repeating,
                                   [this] { engine->tick(); });
    }

    std::shared_ptr<ClockSource> clock = systemClockSource();
    testing::FakeKnownFolders folders;
    AppSettings settings;
    Players players;
    std::shared_ptr<testing::FileMicRecorder> mic;
    std::shared_ptr<PracticeController> engine;
    std::unique_ptr<ClockTimer> ticker;
};

TEST_F(PracticeMpvTest, aLateOutputOpensTheClockByItsEventsAndTheTakeStartsWithThatSilence) {
    // Every unpause reaches libmpv 300 ms after the engine asks for it.
    players.outputDelayMs = 300;
    PracticeController& run = make(10.0);
    testing::waitFor(run.prepare());
    ASSERT_EQ(run.errorText(), std::nullopt);
    startTicks();
    ASSERT_TRUE(testing::waitFor(run.start()));
    QElapsedTimer held;
    held.start();
    // The time held is counted from the moment start() returned, the last thing it does being to
    // hold the clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.clockHeld(); }, kPatienceMs));
    // The fallback comes only 2 s after the clock was held, which the start did last.
    EXPECT_LT(held.elapsed(), 1900) << "opened by the guide's events";
    const double opening = run.clockBaseSec();
    // The clock opens later on the run's time line than the run start, by roughly the output's
    // delay.
    EXPECT_GT(opening, run.runStartSec());

    QTest::qWait(1000);
    testing::waitFor(run.stopEarly());
    ASSERT_TRUE(run.voicePath());
    QFile take(*run.voicePath());
    ASSERT_TRUE(take.open(QIODevice::ReadOnly));
    // Skips the 44-byte WAV header, then counts leading zero samples two bytes at a time.
    const QByteArray pcm = take.readAll().mid(44);
    qsizetype zeros = 0;
    while (zeros + 1 < pcm.size() && pcm[zeros] == 0 && pcm[zeros + 1] == 0)
        zeros += 2;
    const double leadingSec = double(zeros / 2) / 44100;
    // The tolerance of 2048 samples is about 46 ms.
    EXPECT_NEAR(leadingSec, opening - run.runStartSec(), 2048.0 / 44100) << "the silence of the late start";
}

TEST_F(PracticeMpvTest, keepsTheClockWithTheGuidesAudioWhenTheOutputRunsFast) {
    PracticeController& run = make(12.0);
    // ao-null-speed 1.03 makes the null output use up its audio 3 % faster than real time.
    testing::waitFor(run.guidePlayer()->setProperty(QStringLiteral("ao-null-speed"), QStringLiteral("1.03")));
    testing::waitFor(run.prepare());
    startTicks();
    ASSERT_TRUE(testing::waitFor(run.start()));
    QElapsedTimer wall;
    // Measuring begins only at 2 s, past the start-up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.position() >= 2.0; }, kPatienceMs));
    wall.start();
    const double from = run.position();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.position() >= 8.0; }, kPatienceMs));
    // Clock seconds per wall second: a clock following the wall would give about 1.0, one
    // following the output about 1.03.
    const double rate = (run.position() - from) / (double(wall.elapsed()) / 1000);
    EXPECT_GT(rate, 1.015) << "the clock runs with the fast output, not with the wall";
    // Read between two looks at the clock: the property's answer takes time of its own.
    double before = 0, guide = 0, after = 0;
    // Retries until one reading of the guide's time-pos falls between the two clock readings, with
    // 0.1 s of slack either side.
    const bool inStep = QTest::qWaitFor(
        [&] {
            before = run.position();
            guide = testing::waitFor(run.guidePlayer()->property(QStringLiteral("time-pos"))).toDouble();
            after = run.position();
            return guide >= before - 0.1 && guide <= after + 0.1;
        },
        kPatienceMs);
    EXPECT_TRUE(inStep) << "guide at " << guide << " s, clock between " << before << " and " << after;
}

TEST_F(PracticeMpvTest, theGuidesEndEndsTheRun) {
    // Three notes, the last ending at 1.45 s.
    PracticeController& run = make(1.5);
    testing::waitFor(run.prepare());
    startTicks();
    ASSERT_TRUE(testing::waitFor(run.start()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.phase() == PracticePhase::finished; }, kPatienceMs));
    EXPECT_TRUE(run.guideEnded());
    EXPECT_TRUE(run.isFullRun());
    ASSERT_TRUE(run.result());
    EXPECT_EQ(run.result()->judged, 3);
    // libmpv tells the end once the file is decoded, with some of the tail still in its output.
    EXPECT_GT(run.position(), 1.45);
    // Upper bound: the last note's end, the 0.8 s tail and 0.25 s of slack.
    EXPECT_LT(run.position(), 1.45 + 0.8 + 0.25);
}

} // namespace
} // namespace kiv
