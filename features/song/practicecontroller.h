#pragma once

#include "core/audio/audioplayer.h"
#include "core/audio/guideinstrument.h"
#include "core/audio/micrecorder.h"
#include "core/base/clocksource.h"
#include "core/base/knownfolders.h"
#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/harmonyplan.h"
#include "core/scoring/harmonyscorer.h"
#include "core/scoring/passednotes.h"
#include "core/scoring/smartoctavefold.h"
#include "core/settings/practicetime.h"
#include "features/replay/replay.h"
#include "features/song/audioclockgate.h"
#include "features/song/concertbacking.h"
#include "features/song/finishedrun.h"
#include "features/song/livejudge.h"
#include "features/song/offsetpreview.h"
#include "features/song/pitchtrail.h"
#include "features/song/runbacking.h"
#include "features/song/runclock.h"
#include "features/song/runguide.h"
#include "features/song/runharmony.h"
#include "features/song/runmicrophone.h"
#include "features/song/runreplay.h"
#include "features/song/runsettings.h"
#include "features/song/runtake.h"
#include "features/song/runtransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {

class AppSettings;
class MediaService;

// The named values of a run; every one has its default.
struct PracticeOptions {
    int transpose = 0;                                 // semitones added to every note
    double tempoScale = 1.0;                           // correction of the note timing
    double noteOffsetSec = 0;                          // positive: the notes come later than the audio
    double defaultNoteOffsetSec = 0;                   // the song's own note offset
    std::optional<GuideInstrument> instrumentOverride; // guide timbre instead of the setting's
    std::optional<Replay> replay;                      // a stored run to watch instead of singing
    std::optional<HarmonyTask> harmony;                // a harmony exercise instead of the notes
    bool recordPractice = true;                        // add the sung seconds to the practice time
    bool freeMode = false;                             // singing without a guide
};

// The outside facilities of an engine. The factory, the folders, the settings and the media
// service must outlive the engine and its flows; the engine owns the recorder (it stops and
// disposes it).
struct PracticeEnvironment {
    AudioPlayerFactory& players;
    KnownFolders& folders;
    std::shared_ptr<MicRecorder> recorder;
    std::shared_ptr<ClockSource> clock;
    AppSettings& settings;
    // Decodes backings into the backing cache; without one every backing plays from its source.
    MediaService* media = nullptr;
    // The channel of the concert backing; without one the program's, which no native side answers.
    std::shared_ptr<ConcertChannel> concertChannel = {};
};

// The practice engine: one practice run of one song. It renders the guide melody to a WAV file
// and plays it, plays the backing track, captures the microphone, detects the sung pitch frame by
// frame, keeps a run clock locked to the guide's real audio, judges the notes live, scores the
// run at its end and keeps the recorded voice as a WAV take. The practice screen makes one engine
// when it opens, calls `tick` on every frame, calls the commands, reads the fields below and
// disposes the engine when it closes; every change is told through `changed()`.
//
// Times are run seconds on the guide file's time line: a note of the song at t song seconds lies
// at t x tempoScale / speed, and is judged and drawn shifted by noteOffsetSec / speed.
//
// Made by `create` and held by std::shared_ptr: each flow keeps the engine alive until it ends,
// also after `dispose`, and checks after every wait that the engine was not disposed meanwhile.
// UI thread only; the guide is rendered in a background computation that gets a copy of its
// input. Every time, timer and wait comes from the ClockSource, except the wall time of the
// guide's playback events (`debugNow`).
//
// Parts, which own all of the engine's state: the run's settings (runsettings.h), where the run
// stands (runtransport.h), the guide (runguide.h), the microphone (runmicrophone.h), the take
// (runtake.h), the run clock (runclock.h), the pitch trail (pitchtrail.h), the live judge
// (livejudge.h), the backing (runbacking.h), harmony (runharmony.h), a watched run
// (runreplay.h) and the note offset's preview (offsetpreview.h). The engine's flows are functions
// of the engine over them. Sources: practicecontroller.cpp (preparation, start, disposal),
// practiceclock.cpp (the run clock's part in the run), practicepitch.cpp (microphone frames,
// tick, end of the run, scoring, getters), practicetransport.cpp (commands), practiceharmony.cpp
// (a harmony run's tick), practicereplay.cpp (a watched run), practicebacking.cpp (the backing's
// part in the run), practicecontroller_backing.cpp (choosing and removing the backing).
class PracticeController final : public QObject, public std::enable_shared_from_this<PracticeController> {
    Q_OBJECT
    struct Passkey {};

public:
    // `notes` sorted by start, in song seconds; `hiMidi` and `loMidi` the song's highest and
    // lowest notes; `latencySec` the microphone's latency; `speed` the tempo factor of the run.
    static std::shared_ptr<PracticeController> create(PracticeEnvironment environment, Difficulty difficulty,
                                                      int hiMidi, int loMidi, QList<NoteEvent> notes,
                                                      double latencySec, double speed,
                                                      PracticeOptions options = {});
    PracticeController(Passkey, PracticeEnvironment environment, Difficulty difficulty, int hiMidi,
                       int loMidi, QList<NoteEvent> notes, double latencySec, double speed,
                       PracticeOptions options);
    ~PracticeController() override;

    PracticeController(const PracticeController&) = delete;
    PracticeController& operator=(const PracticeController&) = delete;

    // The wall clock that the gate compares the guide's playback events with, in microseconds
    // since the epoch: the clock that MpvPlayer stamps its events with. Tests whose players stamp
    // events with the test clock point it there; empty means the system clock.
    static std::function<std::int64_t()> debugNow;

    // The notes of a song copied with `transpose` added, times multiplied by `tempoScale`, the
    // flags and the syllable kept and the cents dropped.
    static std::vector<NoteEvent> prepNotes(const QList<NoteEvent>& notes, int transpose, double tempoScale);

    // --- Lifecycle.

    // Renders and loads the guide and listens to its player; the phase becomes `ready`, with
    // `errorText` when the guide could not be prepared. Called once right after creation.
    QCoro::Task<void> prepare();
    // Starts the microphone and the run at `markerA`, else at `position`: true when the run
    // started. False without microphone permission (no text) or when the stream fails to start
    // (with `errorText`). The screen calls it only in `ready`.
    QCoro::Task<bool> start();
    // Ends everything: players, recorder, timers, the guide and take files. No notification
    // follows. Calling it again does nothing.
    void dispose();
    bool disposed() const { return m_disposed; }

    // --- Per frame: advances the clock, judges, moves the shown pitch; only while playing,
    // neither paused nor scrubbed.
    void tick();

    // --- Transport.
    QCoro::Task<void> skipIntro();
    bool canSkipIntro() const;
    std::optional<double> firstNoteSec() const;
    void setA();
    void setB();
    void clearMarkers();
    void beginScrub();
    void scrubBy(double dx); // pixels; 140 per second, a drag to the right goes back in time
    void scrubTo(double t);  // seconds
    QCoro::Task<void> endScrub();
    QCoro::Task<void> pausePlayback();
    QCoro::Task<void> resumePlayback();
    QCoro::Task<void> stopEarly();
    void nudgeNoteOffset(double dx); // seconds
    void resetNoteOffset();
    int noteShiftMs() const;
    void resetForRetry();
    void resetToStart();
    QCoro::Task<void> setGuideVolume(double v);
    void panVerticallyBy(double dy, double limit);
    void resetVPan();

    // --- The backing track (the accompaniment, "минус").

    // Replaces the backing: decodes the file into the backing cache (or takes it from there),
    // loads it into the backing player, and joins a run that plays. A file that cannot be
    // decoded plays as it is; one that cannot be loaded either leaves `errorText`.
    QCoro::Task<void> setBacking(QString path, QString name);
    QCoro::Task<void> clearBacking();
    // 0 to 1.
    QCoro::Task<void> setBackingVolume(double v);

    // The screen's starting volumes, written right after construction, before anything plays.
    void presetGuideVolume(double v) { m_guide.presetVolume(v); }
    void presetBackingVolume(double v) { m_backing.presetVolume(v); }

    // --- Watching a stored run (practicereplay.cpp): its voice plays instead of the microphone.

    // How far the voice is read ahead of the run time: the recorded latency less the correction.
    double replayVoiceShiftSec() const;
    // The correction: positive plays the voice later. Milliseconds, rounded.
    int replayVoiceLaterMs() const;
    double replayVoiceLaterSec() const { return m_replay.laterSec(); }
    // Moves the voice later by dx seconds, the correction kept within -1..1 s.
    void nudgeReplayVoice(double dx);
    void resetReplayVoice();
    // The shift to store with the replay when it differs from the one it was stored with.
    std::optional<double> replayVoiceLatencyToSave() const;

    // --- Fields.
    bool freeMode() const { return m_run.freeMode(); }
    bool recordPractice() const { return m_run.recordPractice(); }
    bool useOctaveGuard() const { return m_run.useOctaveGuard(); }
    double guideTailSec() const { return RunGuide::kTailSec; }
    const std::vector<NoteEvent>& preparedNotes() const { return m_run.preparedNotes(); }
    const std::vector<NoteEvent>& notes() const { return m_run.notes(); }
    double speed() const { return m_run.speed(); }
    const Difficulty& difficulty() const { return m_run.difficulty(); }
    int loMidi() const { return m_run.loMidi(); }
    int hiMidi() const { return m_run.hiMidi(); }
    int transpose() const { return m_run.transpose(); }
    double latencySec() const { return m_run.latencySec(); }
    double noteOffsetSec() const { return m_run.noteOffsetSec(); }
    double defaultNoteOffsetSec() const { return m_run.defaultNoteOffsetSec(); }
    const std::optional<GuideInstrument>& instrumentOverride() const { return m_run.instrumentOverride(); }
    const std::optional<Replay>& replay() const { return m_replay.replay(); }
    bool offsetPreview() const { return m_preview.shown(); }
    const std::shared_ptr<AudioPlayer>& guidePlayer() const { return m_guide.player(); }
    const std::shared_ptr<AudioPlayer>& backingPlayer() const { return m_backing.player(); }
    const std::shared_ptr<AudioPlayer>& voicePlayer() const { return m_replay.player(); }
    double clockBaseSec() const { return m_clock.baseSec(); }
    const AudioClockGate& gate() const { return m_clock.gate(); }
    bool clockHeld() const { return m_clock.held(); }
    bool staleEnd() const { return m_guide.staleEnd(); }
    PracticePhase phase() const { return m_transport.phase(); }
    const std::optional<QString>& errorText() const { return m_errorText; }
    double position() const { return m_transport.position(); }
    const std::optional<HarmonyTask>& harmony() const { return m_harmony.task(); }
    // The chord windows of a harmony run, in run seconds; nullptr without a harmony task.
    const HarmonyPlan* harmonyPlan() const { return m_harmony.plan(); }
    const std::optional<HarmonyReport>& harmonyReport() const { return m_harmony.report(); }
    // The harmony window at the playhead, the pitch classes to sing in it, and the degree of the
    // live pitch in it ("1", "♭3", ...).
    const ChordWindow* chordWindow() const { return m_harmony.window(); }
    const PitchClassSet& targetPcs() const { return m_harmony.targets(); }
    const std::optional<QString>& degreeLabel() const { return m_harmony.degreeLabel(); }
    const std::optional<double>& livePitch() const { return m_mic.livePitch(); }
    double liveSampleT() const { return m_mic.liveSampleT(); }
    const std::optional<double>& displayPitch() const { return m_judge.displayPitch(); }
    double liveLevel() const { return m_mic.liveLevel(); }
    const std::optional<double>& smoothPitch() const { return m_judge.smoothPitch(); }
    bool onPitch() const { return m_judge.onPitch(); }
    const NoteEvent* targetNote() const { return noteOrNull(m_judge.target()); }
    bool hitLatch() const { return m_judge.hitLatch(); }
    const NoteEvent* hitNote() const { return noteOrNull(m_judge.hitNote()); }
    double hitAtSec() const { return m_judge.hitAtSec(); }
    const NoteEvent* lastSampleNote() const { return noteOrNull(m_judge.lastSampleNote()); }
    const PassedNotes& passedNotes() const { return m_judge.passed(); }
    const std::vector<PitchSample>& samples() const { return m_trail.samples(); }
    const std::vector<PitchSample>& recentSamples() const { return m_trail.recent(); }
    const std::optional<ScoreResult>& result() const { return m_result; }
    const std::optional<double>& markerA() const { return m_transport.markerA(); }
    const std::optional<double>& markerB() const { return m_transport.markerB(); }
    const std::optional<QString>& backingPath() const { return m_backing.path(); }
    const std::optional<QString>& backingSource() const { return m_backing.source(); }
    const std::optional<QString>& backingName() const { return m_backing.name(); }
    double backingVolume() const { return m_backing.volume(); }
    double guideVolume() const { return m_guide.volume(); }
    ConcertBacking& concert() { return m_backing.concert(); }
    bool concertMode() const { return m_backing.concertMode(); }
    bool concertReady() const { return m_backing.concertReady(); }
    bool backingLoading() const { return m_backing.loading(); }
    bool backingCached() const { return m_backing.cached(); }
    const std::optional<QString>& guidePath() const { return m_guide.path(); }
    const QByteArray& voiceBytes() const { return m_take.bytes(); }
    const std::optional<QString>& voicePath() const { return m_take.path(); }
    double runStartSec() const { return m_transport.runStartSec(); }
    bool finishing() const { return m_transport.finishing(); }
    bool scrubbedInRun() const { return m_transport.scrubbedInRun(); }
    bool guideEnded() const { return m_transport.guideEnded(); }
    bool stoppedEarly() const { return m_transport.stoppedEarly(); }
    const SungClock& sungClock() const { return m_transport.sungClock(); }
    bool scrubbing() const { return m_transport.scrubbing(); }
    bool resumeAfterScrub() const { return m_transport.resumeAfterScrub(); }
    bool paused() const { return m_transport.paused(); }
    double vPan() const { return m_transport.vPan(); }

    // --- Getters of the run.

    // The fold of the shown pitch: present when the settings ask for it, octaves do not count,
    // and the run has sung notes.
    const SmartOctaveFold* smartOctave() const;
    // hiMidi - loMidi + 2, within 1..127.
    double midiSpan() const;
    double defaultChartOffsetSec() const;
    // Length of the run: the last note's end and the guide's tail; in free mode the backing's
    // length, or an hour when it is unknown.
    double totalSec() const;
    std::optional<double> backingDurationSec() const;
    // Sung seconds of the run, up to half an hour.
    double practiceSec() const;
    // Share of the run's judged stretch that was played, 0..1.
    double coverage() const;
    bool isFullRun() const;
    bool countsAsLessonRun() const;
    // Whether fewer than 3 % of the run's frames were stored as voiced, in a run of 5 s or more.
    bool micWasSilent() const;
    // What the result step takes of a run that has just ended.
    FinishedRun finishedRun() const;

signals:
    void changed();

private:
    // Tests hand the engine a backing that its player has loaded, without the loading of its own.
    friend struct PracticeControllerProbe;

    // How the seeks of a command that moves the run went: the first failure of the guide or the
    // backing, none when both moved. (A task's value cannot be a bare exception_ptr, which QCoro
    // keeps for the task's own failure.)
    struct SeekOutcome {
        std::exception_ptr failure;
    };

    // --- practicecontroller.cpp
    void notify();
    double beginRun();
    QCoro::Task<void> cueForStart(double s);
    QCoro::Task<void> disposePlayers(std::vector<std::shared_ptr<AudioPlayer>> players);
    const NoteEvent* noteOrNull(std::optional<std::size_t> index) const {
        return index && *index < m_run.notes().size() ? &m_run.notes()[*index] : nullptr;
    }

    // --- practiceclock.cpp
    static double wallNow();
    void runClock(std::int64_t dUs);
    void openClock(double x);
    void holdClock(std::int64_t dUs);
    void onGuideEvent(const PlaybackEvent& event);
    void onGuidePosition(double p);
    void onGuideState(const PlayerState& state);
    void padVoice(double g);

    // --- practicepitch.cpp
    void onAudio(const QByteArray& chunk);
    void onFrame(QByteArrayView frame, int k, bool rec);
    void missFrame();
    void breakPhrase();
    void applyGuardEdits();
    bool octaveTolerant() const;
    void tickHits(std::optional<std::size_t> n);
    void clearLiveMarks();
    QCoro::Task<void> finish();
    void score();
    void recordPracticeTime();

    // --- practiceharmony.cpp
    void tickHarmony();

    // --- practicereplay.cpp
    QCoro::Task<bool> startReplay();
    void pumpReplay();
    QCoro::Task<void> finishReplay();

    // --- practicetransport.cpp
    void noteOffsetChanged();
    void resetRunState();
    bool runsOnAfterWait() const;
    QCoro::Task<SeekOutcome> seekPlayersTo(double target);
    void runOnFrom(double target, bool restartPlayers);

    // --- practicebacking.cpp
    QCoro::Task<void> backingConfigure();
    QCoro::Task<void> backingSeekTo(double t);
    void backingPlay();
    QCoro::Task<void> backingPause();

    // Outside facilities, and what the engine tells of itself.
    KnownFolders& m_folders;
    std::shared_ptr<ClockSource> m_time;
    AppSettings& m_settings;
    MediaService* m_media;
    bool m_disposed = false;
    std::optional<QString> m_errorText;
    std::optional<ScoreResult> m_result;

    // The parts. The players are made in this order: the watched run's voice, the guide, the
    // backing.
    RunSettings m_run;
    RunTransport m_transport;
    RunReplay m_replay;
    RunGuide m_guide;
    RunBacking m_backing;
    RunMicrophone m_mic;
    RunClock m_clock;
    LiveJudge m_judge; // names notes by their index in m_run.notes()
    PitchTrail m_trail;
    RunHarmony m_harmony;
    RunTake m_take;
    OffsetPreview m_preview;
};

} // namespace kiv
