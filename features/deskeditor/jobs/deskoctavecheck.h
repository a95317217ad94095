#pragma once

#include "core/audio/octavecheck.h"
#include "core/base/usererror.h"
#include "core/ui/completion.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/jobs/deskjobservices.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The octave check of the vocal track: the project's isolated vocal recording is analysed once per
// file in a one-shot background computation, every finished analysis is kept in a process-wide
// cache of 8 files, and a verdict against the current notes is computed only when asked, so note
// edits cost nothing here. UI thread only; only the analysis of the decoded WAV runs off it.
namespace kiv {

// A failure of the check whose message the user reads as it stands.
class DeskOctaveFailure : public UserError {
public:
    using UserError::UserError;
};

// Completed when the analysis that a check waits for ends or is superseded.
using DeskOctaveSignal = detail::Completion<bool>;

// The octave check as the editor screen drives it. `watch` brings it up to date for the project's
// tracks and answers the vocal track, or none when there is no usable one; `dispose` ends it, and
// later calls do nothing. What is not overridden is a check that never finds anything. UI thread.
class DeskOctaveWatch {
public:
    virtual ~DeskOctaveWatch() = default;
    virtual std::shared_ptr<DeskTrack> watch(const DeskTracks& tracks) = 0;
    virtual void dispose() = 0;

    // Against the project's notes as they are now; none until an analysis of a track still in
    // the project is at hand, and for a project without notes.
    virtual std::optional<OctaveVerdict> verdict(const DeskProject&) const { return std::nullopt; }
    // The one-line notice before a trial run, for a shift verdict.
    virtual std::optional<QString> testNotice(const DeskProject&) const { return std::nullopt; }
    // An analysis for the watched file is under way.
    virtual bool running() const { return false; }
    // The user text of the failed analysis of the watched file.
    virtual std::optional<QString> error() const { return std::nullopt; }
    // Completed when the current analysis ends or is superseded; already completed when none runs.
    virtual std::shared_ptr<DeskOctaveSignal> done() const;
};

// What the editor's screens run while no check is part of the program: it never finds a vocal.
class DeskNoOctaveCheck : public DeskOctaveWatch {
public:
    std::shared_ptr<DeskTrack> watch(const DeskTracks&) override { return nullptr; }
    void dispose() override {}
};

// The analysis of one vocal file: deskAnalyseVocalFile in the program, a fake in tests.
using DeskVocalAnalysis = std::function<QCoro::Task<PitchTrack>(QString path)>;

// The real check. States: idle (no key), analysing (`running`), ready (`pitchTrack`), failed
// (`error`), disposed. A new vocal file (another track, or the same one with a new size or
// modification time) starts a new generation; a result or failure is applied only to the
// generation that asked for it, so a slow analysis of a file since replaced never overwrites the
// state of the new one. An analysis is never cancelled: it runs on after its check moved on or was
// disposed, its result still enters the cache, and two checks of one file share one analysis.
class DeskOctaveCheck : public DeskOctaveWatch {
public:
    explicit DeskOctaveCheck(DeskVocalAnalysis analyse);
    ~DeskOctaveCheck() override;

    std::shared_ptr<DeskTrack> watch(const DeskTracks& tracks) override;
    void dispose() override;
    std::optional<OctaveVerdict> verdict(const DeskProject& project) const override;
    std::optional<QString> testNotice(const DeskProject& project) const override;
    bool running() const override { return m_running; }
    std::optional<QString> error() const override { return m_error; }
    std::shared_ptr<DeskOctaveSignal> done() const override { return m_done; }

    int generation() const { return m_generation; }
    const std::optional<QString>& key() const { return m_key; }
    const std::shared_ptr<DeskTrack>& track() const { return m_track; }
    const std::optional<PitchTrack>& pitchTrack() const { return m_pitchTrack; }
    bool disposed() const { return m_disposed; }

    // The process-wide tables, for tests: the keys of the cache from oldest to newest, and
    // whether an analysis of `key` is in flight.
    static QList<QString> cachedKeys();
    static bool analysing(const QString& key);

private:
    struct Outcome;
    using Shared = detail::Completion<std::shared_ptr<const Outcome>>;

    void nextGen();
    void reset();
    static QCoro::Task<void> runShared(QString key, QString path, DeskVocalAnalysis analyse,
                                       std::shared_ptr<Shared> shared);
    QCoro::Task<void> follow(std::weak_ptr<bool> alive, int generation,
                             std::shared_ptr<DeskOctaveSignal> signal, QString path, QString trackName,
                             std::shared_ptr<Shared> shared);

    DeskVocalAnalysis m_analyse;
    int m_generation = 0;
    std::optional<QString> m_key;
    std::shared_ptr<DeskTrack> m_track;
    std::optional<PitchTrack> m_pitchTrack;
    std::optional<QString> m_error;
    bool m_running = false;
    bool m_disposed = false;
    std::shared_ptr<DeskOctaveSignal> m_done;
    // Expires with the check: a follower that wakes after it touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The identity of a vocal file: its name (after the last "/" or "\"), its size in bytes and its
// modification time in whole milliseconds since the epoch, joined by "|". None when the file does
// not exist or its facts cannot be read.
std::optional<QString> deskOctaveKey(const QString& path);

// The analysis of a vocal file through the media service: refused with DeskOctaveFailure when it
// is longer than 20 minutes (exactly 20:00.000 passes), decoded to a 16-bit WAV at a fresh
// "desk_octave_<µs>.wav" in the private temporary folder, read as mono and analysed off the event
// loop. The temporary file is deleted in any outcome. Fails with DeskOctaveFailure, or with the
// failure of the media service, the WAV reader or the analysis, unchanged.
QCoro::Task<PitchTrack> deskAnalyseVocalFile(DeskJobServices services, QString path);

// The analysis of the program: deskAnalyseVocalFile with these services.
DeskVocalAnalysis deskVocalAnalysis(DeskJobServices services);

// The notes as the vocal recording hears them: `sortedNotes` in seconds with the project's offset
// added, at the stored pitch (the playback key is not applied). The indices of a verdict's
// `mismatched` refer to this list.
QList<NoteEvent> deskOctaveNotes(const DeskProject& project);

// The bars (start tick / 1920 + 1) of the notes that `verdict` found in another octave, each
// once, ascending.
std::vector<std::int64_t> deskOctaveOffBars(const DeskProject& project, const OctaveVerdict& verdict);

} // namespace kiv
