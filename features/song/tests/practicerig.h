#pragma once

#include "core/audio/wavformat.h"
#include "core/settings/appsettings.h"
#include "features/song/practicecontroller.h"
#include "testsupport/clockplayer.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/manualclock.h"
#include "testsupport/testtasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <optional>

namespace kiv {

// Reaches into the engine where the tests need what only a later step of the run provides.
struct PracticeControllerProbe {
    // A backing whose file the backing player has loaded.
    static void setBackingPath(PracticeController& engine, const QString& path) {
        engine.m_backing.m_path = path;
    }
    // Backing through the concert channel, which nothing in the program turns on.
    static void setConcertMode(PracticeController& engine, bool on) { engine.m_backing.m_concertMode = on; }
};

namespace testing {

// The engine's players: WAVs that it writes load with the length of their samples.
using RigPlayer = ClockPlayer;
using RigPlayerFactory = ClockPlayerFactory;

// Awaits `task` and keeps its answer in `out`.
template <typename T>
QCoro::Task<void> answerInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await task);
}

constexpr double kFrameSec = 2048.0 / 44100.0;

inline double hzOf(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12);
}

// 16-bit mono PCM at 44100 Hz: a sine at a MIDI pitch, or silence.
inline QByteArray tonePcm(double seconds, double midi, double amplitude = 0.4) {
    const auto samples = std::int64_t(std::llround(seconds * 44100));
    QByteArray out;
    out.reserve(qsizetype(2 * samples));
    const double hz = hzOf(midi);
    for (std::int64_t i = 0; i < samples; ++i) {
        const auto value = std::int16_t(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(i) / 44100)));
        out.append(char(value & 0xFF));
        out.append(char((value >> 8) & 0xFF));
    }
    return out;
}

inline QByteArray silencePcm(double seconds) {
    return QByteArray(qsizetype(2 * std::llround(seconds * 44100)), '\0');
}

inline QString writeWav(const QString& path, const QByteArray& pcm) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    const auto header = pcm16WavHeader(1, 44100, pcm.size());
    file.write(header.data(), qint64(header.size()));
    file.write(pcm);
    return path;
}

// Practice engines on test time: their wall clock is the test clock, and a guide render counts
// as background work while its file in `folders` is still empty (the pool's thread count alone
// does not show a render whose thread waits for its notes). `folders` outlives the clock's use.
inline void practiceOnTestTime(const std::shared_ptr<ManualClock>& clock, const FakeKnownFolders& folders) {
    PracticeController::debugNow = [clock] { return clock->nowUs(); };
    clock->backgroundBusy = [&folders] {
        for (const QFileInfo& file :
             QDir(folders.temporary()).entryInfoList({QStringLiteral("guide_*")}, QDir::Files))
            if (file.size() == 0)
                return true;
        return false;
    };
}

// One engine on test time: scripted players that report every 50 ms, a microphone fed from a
// WAV, the settings of the test alone, and the gate's wall clock on the test clock.
class PracticeRig {
public:
    PracticeRig() { practiceOnTestTime(clock, folders); }
    // The engine is disposed, and its flows must all end, leaving nothing that holds it.
    ~PracticeRig() {
        reporter.reset();
        ticker.reset();
        if (engine)
            engine->dispose();
        const std::weak_ptr<PracticeController> alive = engine;
        engine.reset();
        testing::runFor(*clock, 5'000'000);
        EXPECT_TRUE(alive.expired()) << "a flow of the engine never ended";
        clock->backgroundBusy = {};
        PracticeController::debugNow = {};
    }

    // The microphone plays `pcm` from the moment its stream starts.
    void micPlays(const QByteArray& pcm) {
        const QString path = writeWav(QDir(folders.root()).filePath(QStringLiteral("mic.wav")), pcm);
        mic = std::make_shared<FileMicRecorder>(clock, path);
    }

    PracticeController& make(QList<NoteEvent> notes, PracticeOptions options = {},
                             const Difficulty& difficulty = Difficulty::medium(), double latencySec = 0,
                             double speed = 1, KnownFolders* where = nullptr) {
        if (!mic)
            micPlays(silencePcm(1));
        int lo = 127, hi = 0;
        for (const NoteEvent& note : notes) {
            lo = std::min(lo, note.midi);
            hi = std::max(hi, note.midi);
        }
        engine = PracticeController::create(PracticeEnvironment{players, where ? *where : folders, mic, clock,
                                                                settings, media, concertChannel},
                                            difficulty, hi, lo, std::move(notes), latencySec, speed, options);
        return *engine;
    }

    RigPlayer& guide() const { return dynamic_cast<RigPlayer&>(*engine->guidePlayer()); }
    RigPlayer& backing() const { return dynamic_cast<RigPlayer&>(*engine->backingPlayer()); }

    void prepare() { run(*clock, engine->prepare()); }
    bool start() { return run(*clock, engine->start()); }

    // The players report what they do every 50 ms, as libmpv does.
    void startReports() {
        reporter = clock->startTimer(std::chrono::milliseconds(50), TimerMode::repeating, [this] {
            for (const auto& player : players.made)
                if (!player->disposed())
                    player->fake->report();
        });
    }
    // The screen's frame ticker at 60 frames a second.
    void startTicks() {
        ticker = clock->startTimer(std::chrono::microseconds(16'667), TimerMode::repeating, [this] {
            if (engine)
                engine->tick();
        });
    }

    void runFor(double seconds) { testing::runFor(*clock, std::int64_t(std::llround(seconds * 1e6))); }
    void runUntil(const std::function<bool()>& done) { testing::runUntil(*clock, done); }

    QStringList tempFiles(const QString& pattern) const {
        return QDir(folders.temporary()).entryList({pattern}, QDir::Files);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeKnownFolders folders;
    AppSettings settings;
    RigPlayerFactory players{clock};
    std::shared_ptr<FileMicRecorder> mic;
    MediaService* media = nullptr;                  // set before `make`
    std::shared_ptr<ConcertChannel> concertChannel; // set before `make`
    std::shared_ptr<PracticeController> engine;
    std::unique_ptr<ClockTimer> reporter;
    std::unique_ptr<ClockTimer> ticker;
};

// Notes of one pitch each, `length` long, one every `every` seconds from `first`.
inline QList<NoteEvent> evenNotes(int count, double first = 0, double every = 1, double length = 0.8,
                                  int midi = 64) {
    QList<NoteEvent> notes;
    for (int i = 0; i < count; ++i) {
        NoteEvent note;
        note.midi = midi;
        note.start = first + i * every;
        note.end = note.start + length;
        notes.append(note);
    }
    return notes;
}

// A drag of the run's position to `seconds` and its release, as the seek bar makes one.
inline void moveTo(PracticeRig& rig, double seconds) {
    rig.engine->beginScrub();
    rig.engine->scrubTo(seconds);
    run(*rig.clock, rig.engine->endScrub());
}

} // namespace testing
} // namespace kiv
