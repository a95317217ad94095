#pragma once

#include "core/settings/appsettings.h"
#include "features/song/practicecontroller.h"
#include "features/song/tests/guiderendering.h"
#include "testsupport/clockplayer.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/manualclock.h"
#include "testsupport/testtasks.h"
#include "testsupport/tonefiles.h"

#include <QDir>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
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

// Practice engines on test time: their wall clock is the test clock, and their guide renders
// count as background work (guideRenderBusy). `folders` outlives the clock's use.
inline void practiceOnTestTime(const std::shared_ptr<ManualClock>& clock, const FakeKnownFolders& folders) {
    PracticeController::debugNow = [clock] { return clock->nowUs(); };
    clock->backgroundBusy = guideRenderBusy(folders);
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
