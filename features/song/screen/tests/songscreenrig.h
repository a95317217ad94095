#pragma once

#include "core/settings/appsettings.h"
#include "core/ui/dialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/songscreen.h"
#include "features/song/screen/songscreenparts.h"
#include "features/song/tests/practicerig.h"
#include "testsupport/fakefiledialogs.h"
#include "testsupport/memorystore.h"
#include "testsupport/noteevents.h"

#include <QAbstractButton>
#include <QDir>
#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>

// The practice screen on test time: a shell in the practice theme, scripted players that report
// every 50 ms as libmpv does, a microphone fed from a WAV file, and the settings of the test alone.
namespace kiv::testing {

// Notes of one pitch with syllables, `length` long, one every `every` seconds.
inline ParsedSong songOf(QList<NoteEvent> notes) {
    ParsedSong song;
    song.notes = std::move(notes);
    for (const NoteEvent& note : song.notes) {
        song.minMidi = std::min(song.minMidi, note.midi);
        song.maxMidi = std::max(song.maxMidi, note.midi);
        song.duration = std::max(song.duration, note.end);
    }
    song.bpm = 120;
    return song;
}

class SongScreenRig {
public:
    SongScreenRig() {
        testing::practiceOnTestTime(clock, folders);
        settings.load(store);
        buildAppTheme().applyTo(shell);
        shell->navigator().setHome(new QWidget);
        shell->resize(1280, 720);
        shell->show();
        micPlays(silencePcm(1));
        reporter = clock->startTimer(std::chrono::milliseconds(50), TimerMode::repeating, [this] {
            for (const auto& player : players.made)
                if (!player->disposed())
                    player->fake->report();
        });
    }
    ~SongScreenRig() {
        reporter.reset();
        delete shell.data();
        settleEvents(*clock);
        testing::runFor(*clock, 5'000'000);
        clock->backgroundBusy = {};
        PracticeController::debugNow = {};
    }

    // Every recorder made from now on plays `pcm` from the moment its stream starts.
    void micPlays(const QByteArray& pcm) {
        micPath = writeWav(QDir(folders.root()).filePath(QStringLiteral("mic.wav")), pcm);
    }

    SongScreenServices services() {
        SongScreenServices out;
        out.players = &players;
        out.folders = &folders;
        out.makeRecorder = [this] {
            mic = std::make_shared<FileMicRecorder>(clock, micPath);
            if (!micPermission)
                mic->setPermission(false);
            return mic;
        };
        out.clock = clock;
        out.settings = &settings;
        out.fileDialogs = &dialogs;
        out.nowMs = [] { return std::int64_t(1'700'000'000'000); };
        return out;
    }

    // A trial of `song` by default.
    static SongScreenFields trialOf(ParsedSong song) {
        SongScreenFields fields;
        fields.title = QStringLiteral("Артист — Песня");
        fields.songId = QStringLiteral("desk:song");
        fields.song = std::move(song);
        fields.trial = true;
        return fields;
    }

    // Pushes the screen; with `settle`, lets what it started run as far as it goes without time.
    SongScreen& open(SongScreenFields fields, bool settle = true) {
        screen = new SongScreen(std::move(fields), services());
        pushed.emplace(shell->navigator().push(screen));
        if (settle)
            settleEvents(*clock);
        return *screen;
    }

    // Until the guide is rendered and loaded.
    void ready() {
        testing::runUntil(*clock, [this] { return screen->engine().phase() != PracticePhase::preparing; });
    }

    void settle() { settleEvents(*clock); }
    void runFor(double seconds) { testing::runFor(*clock, std::int64_t(std::llround(seconds * 1e6))); }
    void runUntil(const std::function<bool()>& done) { testing::runUntil(*clock, done); }

    songscreen::BottomPanel& panel() const { return *screen->bottomPanel(); }
    QString snackText() const { return shell->snackBars().text(); }

    // Clicks a button as the user would, then lets the events settle.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    QStringList tempFiles(const QString& pattern) const {
        return QDir(folders.temporary()).entryList({pattern}, QDir::Files);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeKnownFolders folders;
    MemoryPreferencesStore store;
    AppSettings settings;
    RigPlayerFactory players{clock};
    QString micPath;
    bool micPermission = true;
    std::shared_ptr<FileMicRecorder> mic; // the last one made
    FakeFileDialogs dialogs;
    QPointer<Shell> shell = new Shell;
    QPointer<SongScreen> screen;
    std::optional<QCoro::Task<QVariant>> pushed;
    std::unique_ptr<ClockTimer> reporter;
};

} // namespace kiv::testing
