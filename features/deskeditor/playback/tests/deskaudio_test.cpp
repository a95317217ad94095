// The playback engine on scripted players and test time: every run is the same, and seconds of
// playback pass without real waiting.
#include "core/base/numbers.h"
#include "features/deskeditor/playback/deskaudio.h"
#include "testsupport/clockplayer.h"
#include "testsupport/fakefolders.h"
#include "testsupport/testtasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kiv {
namespace {

using namespace kiv::testing;

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kSec = 1'000'000;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One engine on its own clock, players and folders. When it goes, the engine is disposed and its
// flows must all end, leaving nothing that holds it.
struct Rig {
    explicit Rig(std::function<void(ClockPlayer&, size_t)> prepare = {}) {
        players.startLatencySec = 0.04; // libmpv's output latency
        players.prepare = std::move(prepare);
        engine = DeskAudio::create(players, folders, clock);
        // A guide file stays empty while its render runs; the pool's thread count alone does not
        // show a render whose thread waits for its notes.
        clock->backgroundBusy = [this] {
            for (const QFileInfo& file :
                 QDir(folders.temporary()).entryInfoList({QStringLiteral("desk_guide_*")}, QDir::Files))
                if (file.size() == 0)
                    return true;
            return false;
        };
    }
    ~Rig() {
        engine->dispose();
        std::weak_ptr<DeskAudio> alive = engine;
        engine.reset();
        runFor(*clock, 5 * kSec);
        EXPECT_TRUE(alive.expired()) << "a flow of the engine never ended";
    }

    // An empty file that passes for an audio track of `lengthSec` (none: its length stays unknown).
    QString trackFile(const QString& name, std::optional<double> lengthSec = 10.0, double loadDelaySec = 0) {
        const QString path = QDir(folders.root()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        players.files.insert(path, FakeFile{lengthSec, loadDelaySec});
        return path;
    }
    static std::shared_ptr<DeskTrack> track(const QString& path, bool muted = false) {
        return std::make_shared<DeskTrack>(DeskTrack{path, QStringLiteral("дорожка"), 0.8, muted});
    }
    DeskTracks tracksOf(std::initializer_list<double> lengths) {
        DeskTracks tracks;
        for (double length : lengths)
            tracks.append(track(trackFile(QStringLiteral("t%1.wav").arg(tracks.size()), length)));
        return tracks;
    }

    // A note a second up to `seconds`, the last one ending there.
    static QList<NoteEvent> part(double seconds, int midi = 60) {
        QList<NoteEvent> notes;
        for (int i = 0; i < int(seconds); ++i) {
            NoteEvent note;
            note.midi = midi + i % 5;
            note.start = i;
            note.end = i + 1;
            note.syllable = QStringLiteral("ла");
            notes.append(note);
        }
        return notes;
    }

    QStringList guideFiles() const {
        return QDir(folders.temporary()).entryList({QStringLiteral("desk_guide_*")}, QDir::Files);
    }

    ClockPlayer& guide() const { return players.player(0); }
    // Discipline passes so far: each pass reads the guide's "eof-reached" once.
    qsizetype passes() const { return guide().count("get eof-reached"); }
    void untilPasses(qsizetype more) {
        const qsizetype target = passes() + more;
        until([&] { return passes() >= target; });
    }
    // Moves a playing player's audio `sec` ahead of where it is, as a hiccup of its output would.
    void displace(ClockPlayer& player, double sec) {
        const QString timePos = QStringLiteral("time-pos");
        go(player.fake->setProperty(timePos, fixedPoint(player.position() + sec, 6)));
    }
    // The players of the engine's tracks, counted from the first track ever set.
    ClockPlayer& trackPlayer(size_t index) const { return players.player(1 + index); }

    void go(QCoro::Task<void> task) { run(*clock, std::move(task)); }
    void until(const std::function<bool()>& done) { runUntil(*clock, done); }
    void wait(std::int64_t us) { runFor(*clock, us); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClockPlayerFactory players{clock};
    FakeKnownFolders folders;
    std::shared_ptr<DeskAudio> engine;
};

TEST(DeskAudioTracks, loadsEachTrackAndTellsWhereTheAudibleOnesEnd) {
    Rig rig;
    const QString missing = QDir(rig.folders.root()).filePath(QStringLiteral("gone.mp3"));
    const QString unreadable = QDir(rig.folders.root()).filePath(QStringLiteral("text.mp3"));
    QFile(unreadable).open(QIODevice::WriteOnly); // on disk, but no player can load it
    DeskTracks tracks{Rig::track(rig.trackFile(QStringLiteral("minus.wav"), 10.0)), Rig::track(missing),
                      Rig::track(unreadable),
                      Rig::track(rig.trackFile(QStringLiteral("vocal.wav"), 20.0), true)};

    Started loading(rig.engine->setTracks(tracks));
    EXPECT_EQ(rig.engine->tracksEndSec(), kInf) << "while the tracks load";
    loading.finish(*rig.clock);

    // The missing file never reaches a player; the unreadable one and the muted one do not count.
    EXPECT_EQ(rig.trackPlayer(1).opened.size(), 0u);
    EXPECT_EQ(rig.trackPlayer(2).opened.size(), 1u);
    EXPECT_EQ(rig.trackPlayer(3).fake->value("volume"), "0.000000");
    EXPECT_DOUBLE_EQ(rig.engine->tracksEndSec(), 10.0);

    rig.go(rig.engine->setTrackOffset(2.0));
    EXPECT_DOUBLE_EQ(rig.engine->tracksEndSec(), 8.0);

    // Unmuting writes back into the project's track and sounds the player at its volume.
    rig.go(rig.engine->setTrackVolume(3, 0.5, false));
    EXPECT_FALSE(tracks[3]->muted);
    EXPECT_DOUBLE_EQ(tracks[3]->volume, 0.5);
    EXPECT_EQ(rig.trackPlayer(3).fake->value("volume"), "50.000000");
    EXPECT_DOUBLE_EQ(rig.engine->tracksEndSec(), 18.0);

    const qsizetype callsBefore = rig.trackPlayer(3).fake->calls().size();
    rig.go(rig.engine->setTrackVolume(5, 0.1));
    EXPECT_EQ(rig.trackPlayer(3).fake->calls().size(), callsBefore) << "no track 5";

    // A track whose length stays unknown keeps the editor playing until it is stopped.
    const DeskTracks unknown{Rig::track(rig.trackFile(QStringLiteral("stream.mp3"), std::nullopt))};
    rig.go(rig.engine->setTracks(unknown));
    EXPECT_EQ(rig.engine->tracksEndSec(), kInf);
}

TEST(DeskAudioTracks, mutingAPlayingTrackSilencesItWhereItPlays) {
    Rig rig;
    rig.go(rig.engine->setGuideNotes(Rig::part(30)));
    const DeskTracks tracks = rig.tracksOf({40.0, 20.0});
    rig.go(rig.engine->setTracks(tracks));
    rig.go(rig.engine->setTrackOffset(2.0));
    rig.go(rig.engine->play());
    rig.wait(1 * kSec);
    ASSERT_DOUBLE_EQ(rig.engine->tracksEndSec(), 38.0);
    const qsizetype starts = rig.trackPlayer(0).count("set pause=no");

    rig.go(rig.engine->setTrackVolume(0, 0.5, true));
    EXPECT_TRUE(tracks[0]->muted);
    EXPECT_DOUBLE_EQ(tracks[0]->volume, 0.5);
    EXPECT_EQ(rig.trackPlayer(0).fake->value("volume"), "0.000000");
    EXPECT_DOUBLE_EQ(rig.engine->tracksEndSec(), 18.0);
    rig.wait(1 * kSec);
    // Silent, and still playing in step without a new start.
    EXPECT_FALSE(rig.trackPlayer(0).paused());
    EXPECT_NEAR(rig.trackPlayer(0).position(), rig.engine->positionSec() + 2.0, 0.02);
    EXPECT_EQ(rig.trackPlayer(0).count("set pause=no"), starts);
}

TEST(DeskAudioTracks, aLaterTrackListSupersedesOneStillLoading) {
    // The first list is superseded while its players are made, and while they wait for a length.
    for (const std::int64_t secondAfterUs : {std::int64_t(0), 300 * kMs}) {
        Rig rig;
        DeskTracks first;
        for (int i = 0; i < 3; ++i)
            first.append(Rig::track(rig.trackFile(QStringLiteral("a%1.wav").arg(i), 30.0, 1.0)));
        const DeskTracks second = rig.tracksOf({5.0, 7.0});

        Started firstLoading(rig.engine->setTracks(first));
        rig.wait(secondAfterUs);
        Started secondLoading(rig.engine->setTracks(second));
        firstLoading.finish(*rig.clock);
        secondLoading.finish(*rig.clock);

        size_t live = 0;
        for (size_t i = 1; i < rig.players.count(); ++i) {
            const ClockPlayer& player = rig.players.player(i);
            const bool ofSecond =
                !player.opened.empty() &&
                QFileInfo(player.opened.front().path).fileName().startsWith(QLatin1Char('t'));
            EXPECT_EQ(player.disposed(), !ofSecond) << "player " << i << " after " << secondAfterUs;
            live += player.disposed() ? 0 : 1;
        }
        EXPECT_EQ(live, 2u) << secondAfterUs;
        EXPECT_EQ(rig.engine->pitchStatus().size(), 2) << secondAfterUs;
        EXPECT_DOUBLE_EQ(rig.engine->tracksEndSec(), 7.0) << secondAfterUs;
    }
}

TEST(DeskAudioKey, shiftsEachTracksKeyWithTheFilterItTakesAndSaysWhichOne) {
    const struct {
        const char* name;
        int transpose;
        QStringList refused; // calls that fail on the second track
        const char* status;
        bool filtersOk;
        const char* speed; // of the second track, at a tempo of 1
    } cases[] = {
        {"no shift", 0, {}, "", true, "1.000000"},
        {"rubberband", 2, {}, "сдвиг ×1.122 · rubberband", true, "1.000000"},
        {"scaletempo", 3, {"set af=rubberband"}, "сдвиг ×1.189 · scaletempo", true, "1.189207"},
        {"neither", 3, {"set af=rubberband", "set af=scaletempo"}, "фильтр не принят", false, "1.000000"},
    };
    for (const auto& c : cases) {
        Rig rig([&c](ClockPlayer& player, size_t index) {
            if (index == 2)
                for (const QString& call : c.refused)
                    player.fake->failWhen(call);
        });
        rig.go(rig.engine->setTracks(rig.tracksOf({10.0, 10.0})));
        rig.go(rig.engine->setTranspose(c.transpose));

        const QString shifted = c.transpose == 0 ? QString()
                                                 : QStringLiteral("сдвиг ×%1 · rubberband")
                                                       .arg(fixedPoint(std::pow(2.0, c.transpose / 12.0), 3));
        EXPECT_EQ(rig.engine->pitchStatus(), (QStringList{shifted, QString::fromUtf8(c.status)})) << c.name;
        EXPECT_EQ(rig.engine->pitchFiltersOk(), c.filtersOk) << c.name;
        EXPECT_EQ(rig.trackPlayer(1).fake->value("speed"), c.speed) << c.name;
        // The guide never gets a key filter.
        EXPECT_EQ(rig.guide().fake->value("af"), "") << c.name;
    }

    Rig rig;
    rig.go(rig.engine->setSpeed(3));
    rig.go(rig.engine->setTranspose(-20));
    EXPECT_DOUBLE_EQ(rig.engine->speed(), 2.0);
    EXPECT_EQ(rig.engine->transpose(), -12);
}

TEST(DeskAudioClock, startsTracksAtTheirOffsetTogetherWithTheGuide) {
    const struct {
        double offsetSec;
        double speed;
        double lookAtSec; // editor position
        bool trackMoves;
    } cases[] = {
        {2.0, 1.0, 1.0, true},                           // the tracks start 2 s into their files
        {2.0, 0.75, 1.0, true}, {-1.0, 1.0, 0.5, false}, // the tracks begin 1 s later: still waiting at 0
        {-1.0, 1.0, 2.0, true}, {-1.0, 0.75, 2.0, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.go(rig.engine->setGuideNotes(Rig::part(10)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0, 30.0})));
        rig.go(rig.engine->setSpeed(c.speed));
        rig.go(rig.engine->setTrackOffset(c.offsetSec));
        rig.go(rig.engine->play());
        rig.until([&] { return rig.engine->positionSec() >= c.lookAtSec; });

        const double position = rig.engine->positionSec();
        const auto where = ::testing::Message()
                           << "offset " << c.offsetSec << " speed " << c.speed << " at " << position;
        EXPECT_NEAR(rig.guide().position(), position, 0.005) << where;
        for (size_t t = 0; t < 2; ++t) {
            if (c.trackMoves) {
                EXPECT_FALSE(rig.trackPlayer(t).paused()) << where;
                // A joined track starts by the engine's latency estimate: within 20 ms.
                EXPECT_NEAR(rig.trackPlayer(t).position(), position + c.offsetSec, 0.02) << where;
            } else {
                EXPECT_TRUE(rig.trackPlayer(t).paused()) << where;
                EXPECT_EQ(rig.trackPlayer(t).position(), 0.0) << where;
            }
        }
    }
}

TEST(DeskAudioClock, takesTheClockFromTheAudioOrElseAfterTheLatency) {
    // Without a guide a clockable track sets the clock as it starts to move.
    {
        Rig rig;
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->play());
        EXPECT_GT(rig.trackPlayer(0).position(), 0.0);
        EXPECT_NEAR(rig.trackPlayer(0).position(), rig.engine->positionSec(), 0.001);
    }
    // A track heard through the scaletempo fallback reports no usable position: the clock starts
    // `latencySec` (75 ms at first) after the unpause, from the anchor.
    {
        Rig rig([](ClockPlayer& player, size_t index) {
            if (index == 1)
                player.fake->failWhen(QStringLiteral("set af=rubberband"));
        });
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->setTranspose(3));
        rig.go(rig.engine->seek(4.0));
        const std::int64_t before = rig.clock->nowUs();
        rig.go(rig.engine->play());
        // 12 ms for the seeks, then the latency.
        EXPECT_EQ(rig.clock->nowUs() - before, 12 * kMs + 75 * kMs);
        EXPECT_DOUBLE_EQ(rig.engine->positionSec(), 4.0);
        rig.wait(500 * kMs);
        EXPECT_NEAR(rig.engine->positionSec(), 4.5, 1e-9);
    }
    // The position stands still while a start waits for the players.
    {
        Rig rig;
        rig.go(rig.engine->setGuideNotes(Rig::part(10)));
        rig.go(rig.engine->seek(3.0));
        rig.guide().fake->holdOperations();
        Started playing(rig.engine->play());
        rig.wait(400 * kMs);
        EXPECT_TRUE(rig.engine->playing());
        EXPECT_EQ(rig.engine->positionSec(), 3.0);
        rig.guide().fake->releaseOperations();
        playing.finish(*rig.clock);
        rig.wait(300 * kMs);
        EXPECT_NEAR(rig.engine->positionSec(), 3.3, 0.01);
    }
}

TEST(DeskAudioClock, leavesAnEndedTrackPausedUntilASeekBringsItBack) {
    Rig rig;
    rig.go(rig.engine->setGuideNotes(Rig::part(30)));
    rig.go(rig.engine->setTracks(rig.tracksOf({10.0})));
    rig.go(rig.engine->seek(12.0));
    rig.go(rig.engine->play());
    rig.wait(1 * kSec);
    EXPECT_NEAR(rig.guide().position(), 13.0, 0.05);
    EXPECT_TRUE(rig.trackPlayer(0).paused());
    EXPECT_EQ(rig.trackPlayer(0).count("set pause=no"), 0);

    rig.go(rig.engine->seek(2.0));
    rig.wait(500 * kMs);
    EXPECT_FALSE(rig.trackPlayer(0).paused());
    EXPECT_NEAR(rig.trackPlayer(0).position(), rig.engine->positionSec(), 0.005);
}

TEST(DeskAudioClock, aJoinThatWaitsGivesWayToWhatComesAfterIt) {
    const struct {
        const char* name;
        std::function<QCoro::Task<void>(DeskAudio&)> interrupt;
        double lookAtSec;
        double trackOffsetSec; // where the track must then be: editor position + this, or paused at 0
        bool trackMoves;
    } cases[] = {
        {"a seek restarts everything", [](DeskAudio& e) { return e.seek(5.0); }, 6.0, -1.0, true},
        {"a new offset joins again", [](DeskAudio& e) { return e.setTrackOffset(-2.0); }, 1.5, -2.0, false},
        {"a new offset joins again", [](DeskAudio& e) { return e.setTrackOffset(-2.0); }, 3.0, -2.0, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.go(rig.engine->setGuideNotes(Rig::part(20)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->setTrackOffset(-1.0));
        rig.go(rig.engine->play());
        rig.until([&] { return rig.engine->positionSec() >= 0.3; });
        ASSERT_TRUE(rig.trackPlayer(0).paused()) << "the track waits for the clock to reach 1 s";

        Started interrupted(c.interrupt(*rig.engine));
        rig.until([&] { return rig.engine->positionSec() >= c.lookAtSec; });
        const double position = rig.engine->positionSec();
        if (c.trackMoves) {
            EXPECT_NEAR(rig.trackPlayer(0).position(), position + c.trackOffsetSec, 0.02)
                << c.name << " at " << position;
            // Unpaused once: the join that gave way neither unpaused it nor came back.
            EXPECT_EQ(rig.trackPlayer(0).count("set pause=no"), 1) << c.name;
        } else {
            EXPECT_TRUE(rig.trackPlayer(0).paused()) << c.name << " at " << position;
            EXPECT_EQ(rig.trackPlayer(0).position(), 0.0) << c.name;
        }
    }
}

TEST(DeskAudioClock, joinsAPlayerWhoseOutputStillHoldsSilenceOnTime) {
    // libmpv plays silence while paused: after a seek its sound begins behind the place asked
    // for, and its position says so. Its start latency is then about nothing.
    for (const double startLatencySec : {0.04, 0.0}) {
        Rig rig([startLatencySec](ClockPlayer& player, size_t) {
            player.heldOutputSec = 0.2;
            player.fake->setStartLatencySec(startLatencySec);
        });
        rig.go(rig.engine->setGuideNotes(Rig::part(20)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->play());
        rig.wait(1 * kSec);
        rig.go(rig.engine->setTrackOffset(0.5));
        double widest = 0;
        for (int i = 0; i < 20; ++i) {
            rig.wait(100 * kMs);
            widest =
                std::max(widest, std::abs(rig.trackPlayer(0).position() - (rig.engine->positionSec() + 0.5)));
        }
        EXPECT_LT(widest, 0.04) << startLatencySec;
        EXPECT_EQ(rig.trackPlayer(0).count("set pause=no"), 2)
            << "joined once, and not again; " << startLatencySec;
    }
}

TEST(DeskAudioDiscipline, pullsSmallDriftsAndJumpsLargeOnes) {
    const struct {
        double speed;
        double shiftSec; // the guide's audio suddenly this far ahead, in editor seconds
        double gapAfter; // left after one pass
    } cases[] = {
        {1.0, 0.2, 0.2 * 0.7}, // 0.2 s of wall time: pulled 30 % of the way
        {1.0, 0.5, 0.0},       // jumped
        {0.5, 0.2, 0.0},       // 0.4 s of wall time: jumped
        {1.0, 0.01, 0.01},     // within 15 ms: left alone
    };
    for (const auto& c : cases) {
        Rig rig([](ClockPlayer& player, size_t) { player.fake->setStartLatencySec(0); });
        rig.go(rig.engine->setGuideNotes(Rig::part(30)));
        rig.go(rig.engine->setSpeed(c.speed));
        rig.go(rig.engine->play());
        rig.wait(1 * kSec);
        ASSERT_NEAR(rig.guide().position(), rig.engine->positionSec(), 0.001);

        const QString timePos = QStringLiteral("time-pos");
        rig.go(rig.guide().fake->setProperty(timePos, fixedPoint(rig.guide().position() + c.shiftSec, 6)));
        rig.wait(100 * kMs); // one pass
        EXPECT_NEAR(rig.guide().position() - rig.engine->positionSec(), c.gapAfter, 0.002)
            << "speed " << c.speed << " shift " << c.shiftSec;
    }
}

TEST(DeskAudioDiscipline, followsAGuideThatRunsFast) {
    Rig rig([](ClockPlayer& player, size_t index) {
        if (index == 0)
            player.fake->setRateError(0.02);
    });
    rig.go(rig.engine->setGuideNotes(Rig::part(30)));
    rig.go(rig.engine->play());
    double widest = 0;
    for (int i = 0; i < 100; ++i) {
        rig.wait(100 * kMs);
        widest = std::max(widest, std::abs(rig.guide().position() - rig.engine->positionSec()));
    }
    // Unchecked, the gap would reach 0.2 s after 10 s.
    EXPECT_LT(widest, 0.03);
}

TEST(DeskAudioDiscipline, joinsATrackThatDriftsAgainButNeverJudgesTheScaletempoFallback) {
    for (const bool fallback : {false, true}) {
        Rig rig([fallback](ClockPlayer& player, size_t index) {
            if (index == 1) {
                player.fake->setRateError(0.1);
                if (fallback)
                    player.fake->failWhen(QStringLiteral("set af=rubberband"));
            }
        });
        rig.go(rig.engine->setGuideNotes(Rig::part(30)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        if (fallback)
            rig.go(rig.engine->setTranspose(3));
        rig.go(rig.engine->play());
        double widest = 0;
        for (int i = 0; i < 50; ++i) {
            rig.wait(100 * kMs);
            widest = std::max(widest, std::abs(rig.trackPlayer(0).position() - rig.engine->positionSec()));
        }
        const qsizetype unpauses = rig.trackPlayer(0).count("set pause=no");
        if (fallback) {
            // Its reported position runs 1.189 × 1.1 as fast, and nobody minds.
            EXPECT_EQ(unpauses, 1);
            EXPECT_GT(widest, 1.0);
        } else {
            EXPECT_GT(unpauses, 1) << "struck out twice and joined again";
            EXPECT_LT(widest, 0.2);
        }
        // The guide stays the reference.
        EXPECT_NEAR(rig.guide().position(), rig.engine->positionSec(), 0.002) << fallback;
    }
}

TEST(DeskAudioDiscipline, joinsATrackFoundOutOfStepInTwoPassesInARow) {
    const struct {
        const char* name;
        double displacedSec;
        bool struckBeforeAPause; // struck once, then paused and played again before the displacement
        int joinedAtPass;        // 0: never
    } cases[] = {
        {"0.1 s ahead", 0.1, false, 2},
        {"0.1 s behind", -0.1, false, 2},
        {"0.06 s ahead, within the strike line", 0.06, false, 0},
        {"0.1 s ahead after a pause, which forgets the strike before it", 0.1, true, 2},
    };
    for (const auto& c : cases) {
        Rig rig([](ClockPlayer& player, size_t) { player.fake->setStartLatencySec(0); });
        rig.go(rig.engine->setGuideNotes(Rig::part(30)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->play());
        rig.wait(1 * kSec);
        ClockPlayer& track = rig.trackPlayer(0);
        if (c.struckBeforeAPause) {
            rig.displace(track, 0.1);
            rig.untilPasses(1);
            rig.go(rig.engine->pause());
            rig.go(rig.engine->play());
        }
        rig.displace(track, c.displacedSec);
        // A join begins by pausing its player.
        const qsizetype pausesBefore = track.count("set pause=yes");
        for (int pass = 1; pass <= 4; ++pass) {
            rig.untilPasses(1);
            const bool joined = track.count("set pause=yes") > pausesBefore;
            EXPECT_EQ(joined, c.joinedAtPass != 0 && pass >= c.joinedAtPass) << c.name << ", pass " << pass;
        }
    }
}

TEST(DeskAudioDiscipline, rejoinsAPlayerPausedBehindItsBackAtTheNextPass) {
    for (const size_t index : {size_t(0), size_t(1)}) { // the guide, the track
        Rig rig;
        rig.go(rig.engine->setGuideNotes(Rig::part(30)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->play());
        rig.wait(1 * kSec);
        ClockPlayer& player = rig.players.player(index);
        const QString pause = QStringLiteral("pause");
        const QString yes = QStringLiteral("yes");
        rig.go(player.fake->setProperty(pause, yes));
        const qsizetype pausesBefore = player.count("set pause=yes");

        rig.untilPasses(1);
        EXPECT_EQ(player.count("set pause=yes"), pausesBefore + 1) << "a join began, player " << index;
        rig.wait(1 * kSec);
        EXPECT_FALSE(player.paused()) << index;
        EXPECT_NEAR(player.position(), rig.engine->positionSec(), 0.02) << index;
    }
}

TEST(DeskAudioDiscipline, leavesAFreshStartAloneFor250Ms) {
    Rig rig;
    rig.go(rig.engine->setGuideNotes(Rig::part(30)));
    rig.go(rig.engine->play());
    for (const char* start : {"play", "a seek while playing"}) {
        if (rig.passes() > 0) {
            rig.wait(1 * kSec);
            rig.go(rig.engine->seek(10.0));
        }
        // The start ends as its clock begins to run.
        const std::int64_t clockRan = rig.clock->nowUs();
        rig.untilPasses(1);
        const std::int64_t firstPassUs = rig.clock->nowUs() - clockRan;
        EXPECT_GE(firstPassUs, 250 * kMs) << start;
        EXPECT_LT(firstPassUs, 350 * kMs) << "at the first look after that, " << start;
    }
}

TEST(DeskAudioClock, takesTheMeanOfItsLatencyEstimateAndAMeasuredStart) {
    const struct {
        double guideLatencySec;    // how long the guide's sound takes to move after its unpause
        std::int64_t clockAfterUs; // then a start without a clock voice runs the clock this late
    } cases[] = {
        {0.04, 57'500}, // (0.075 + 0.04) / 2
        {0.0, 37'500},
        {0.6, 75'000}, // beyond 0.5 s: a bad measurement, the estimate stays
    };
    for (const auto& c : cases) {
        Rig rig([&c](ClockPlayer& player, size_t index) {
            if (index == 0)
                player.fake->setStartLatencySec(c.guideLatencySec);
            else
                player.fake->failWhen(QStringLiteral("set af=rubberband"));
        });
        rig.go(rig.engine->setGuideNotes(Rig::part(10)));
        rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
        rig.go(rig.engine->setTranspose(3)); // the track plays through scaletempo: never a clock voice
        rig.go(rig.engine->play());          // the guide's start is measured
        rig.go(rig.engine->pause());
        rig.go(rig.engine->setGuideNotes({}));
        const std::int64_t before = rig.clock->nowUs();
        rig.go(rig.engine->play());
        // 12 ms for the seeks, then the estimate.
        EXPECT_EQ(rig.clock->nowUs() - before, 12 * kMs + c.clockAfterUs) << c.guideLatencySec;
    }
}

TEST(DeskAudioClock, leavesATrackPausedWhenAStartFallsWithin20MsOfItsEnd) {
    const struct {
        double startSec;
        bool trackPlays;
    } cases[] = {{9.985, false}, {9.975, true}};
    for (const auto& c : cases) {
        Rig rig;
        rig.go(rig.engine->setGuideNotes(Rig::part(30)));
        rig.go(rig.engine->setTracks(rig.tracksOf({10.0})));
        rig.go(rig.engine->seek(c.startSec));
        rig.go(rig.engine->play());
        EXPECT_EQ(rig.trackPlayer(0).count("set pause=no"), c.trackPlays ? 1 : 0) << c.startSec;
        EXPECT_FALSE(rig.guide().paused()) << c.startSec;
    }
}

TEST(DeskAudioClock, changesTempoWhilePlayingWithoutAJump) {
    Rig rig;
    rig.go(rig.engine->setGuideNotes(Rig::part(30)));
    rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
    rig.go(rig.engine->play());
    rig.wait(2 * kSec);
    const double before = rig.engine->positionSec();
    rig.go(rig.engine->setSpeed(0.5));
    EXPECT_NEAR(rig.engine->positionSec(), before, 0.01);
    EXPECT_EQ(rig.guide().fake->value("speed"), "0.500000");
    EXPECT_EQ(rig.trackPlayer(0).fake->value("speed"), "0.500000");

    const double restarted = rig.engine->positionSec();
    rig.wait(2 * kSec);
    EXPECT_NEAR(rig.engine->positionSec() - restarted, 1.0, 0.01);
    EXPECT_NEAR(rig.trackPlayer(0).position(), rig.engine->positionSec(), 0.01);
}

TEST(DeskAudioSilence, keepsTheOutputOpenWhilePlayingAndReleasesItAfter75SecondsOfPause) {
    Rig rig;
    rig.go(rig.engine->setGuideNotes(Rig::part(30)));
    rig.go(rig.engine->setTracks(rig.tracksOf({30.0})));
    rig.go(rig.engine->play());
    for (size_t i = 0; i < 2; ++i) {
        const QStringList calls = rig.players.player(i).fake->calls();
        const qsizetype on = calls.indexOf("set audio-stream-silence=yes");
        ASSERT_GE(on, 0) << i;
        EXPECT_EQ(calls.indexOf("command ao-reload", on), on + 1) << i;
        EXPECT_LT(on, calls.indexOf("set pause=no")) << i;
    }
    // Each player was made with the stream off; count the switches after that.
    const auto offs = [&rig](size_t i) {
        return rig.players.player(i).count("set audio-stream-silence=no") - 1;
    };
    rig.go(rig.engine->pause());
    rig.wait(74 * kSec);
    EXPECT_EQ(offs(0), 0);
    rig.wait(2 * kSec);
    EXPECT_EQ(offs(0), 1);
    EXPECT_EQ(offs(1), 1);
    EXPECT_EQ(rig.guide().fake->calls().filter("command ao-reload").size(), 2);

    // A play within the 75 s keeps it.
    rig.go(rig.engine->play());
    rig.go(rig.engine->pause());
    rig.wait(30 * kSec);
    rig.go(rig.engine->play());
    rig.wait(60 * kSec);
    EXPECT_EQ(offs(0), 1);
}

TEST(DeskAudioGuide, installsOnlyTheLaterOfTwoGuidesAndDeletesTheOther) {
    Rig rig;
    Started first(rig.engine->setGuideNotes(Rig::part(8)));
    Started second(rig.engine->setGuideNotes(Rig::part(4, 67)));
    first.finish(*rig.clock);
    second.finish(*rig.clock);

    const QStringList files = rig.guideFiles();
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(rig.guide().opened.size(), 1u);
    EXPECT_TRUE(rig.guide().opened.back().path.endsWith(files.front()));
    EXPECT_NEAR(rig.guide().fake->value("duration").toDouble(), 4.3, 1e-4);

    // A new guide deletes the old file; an empty one removes the guide.
    rig.go(rig.engine->setGuideNotes(Rig::part(5)));
    EXPECT_EQ(rig.guideFiles().size(), 1);
    EXPECT_NE(rig.guideFiles().front(), files.front());
    rig.go(rig.engine->setGuideNotes({}));
    EXPECT_TRUE(rig.guideFiles().isEmpty());
    EXPECT_EQ(rig.guide().count("command stop"), 1);
}

TEST(DeskAudioGuide, leavesNoGuideFileWhenDisposedDuringARenderOrAfterIt) {
    {
        Rig rig;
        Started rendering(rig.engine->setGuideNotes(Rig::part(120)));
        rig.engine->dispose();
        rendering.finish(*rig.clock);
        EXPECT_TRUE(rig.guideFiles().isEmpty());
        EXPECT_TRUE(rig.guide().opened.empty());
    }
    {
        Rig rig;
        rig.go(rig.engine->setGuideNotes(Rig::part(10)));
        ASSERT_EQ(rig.guideFiles().size(), 1);
        rig.engine->dispose();
        EXPECT_TRUE(rig.guideFiles().isEmpty());
        EXPECT_TRUE(rig.guide().disposed());
    }
}

TEST(DeskAudioGuide, outlivesTheEditorUntilItsLastFlowEnds) {
    auto rig = std::make_unique<Rig>();
    rig->go(rig->engine->setGuideNotes(Rig::part(20)));
    rig->go(rig->engine->setTracks(rig->tracksOf({30.0})));
    rig->go(rig->engine->setTrackOffset(-3.0)); // a join waits for the clock
    rig->go(rig->engine->play());
    Started rendering(rig->engine->setGuideNotes(Rig::part(12)));
    // The editor drops the engine while a join, the discipline and a render wait; ~Rig checks
    // that they all end and release it.
    rig.reset();
}

TEST(DeskAudioDebounce, rendersAfterAQuietPeriodOfTheLastEdit) {
    Rig rig;
    rig.engine->scheduleGuide(Rig::part(3));
    rig.wait(100 * kMs);
    rig.engine->scheduleGuide(Rig::part(4));
    rig.wait(219 * kMs);
    EXPECT_TRUE(rig.guide().opened.empty());
    rig.wait(2 * kMs);
    ASSERT_EQ(rig.guide().opened.size(), 1u);
    EXPECT_NEAR(rig.guide().fake->value("duration").toDouble(), 4.3, 1e-4);
}

TEST(DeskAudioDebounce, skipsNotesThatSoundLikeTheGuideAndDropsThePendingRender) {
    Rig rig;
    QList<NoteEvent> notes = Rig::part(3);
    rig.go(rig.engine->setGuideNotes(notes));
    rig.engine->scheduleGuide(Rig::part(4));
    for (NoteEvent& note : notes)
        note.syllable = QStringLiteral("ой");
    rig.engine->scheduleGuide(notes);
    rig.wait(1 * kSec);
    EXPECT_EQ(rig.guide().opened.size(), 1u);
}

TEST(DeskAudioDebounce, rendersAnEditMadeDuringARender10MsAfterIt) {
    Rig rig;
    rig.engine->scheduleGuide(Rig::part(3));
    rig.guide().fake->holdOperations(); // the render's installation waits on the player
    rig.wait(300 * kMs);
    ASSERT_FALSE(rig.guideFiles().isEmpty());
    rig.engine->scheduleGuide(Rig::part(5));
    rig.wait(500 * kMs); // the quiet period passes while the first render still runs
    const std::int64_t released = rig.clock->nowUs();
    rig.guide().fake->releaseOperations();
    rig.until([&] { return rig.guide().opened.size() == 2; });
    EXPECT_EQ(rig.guide().opened.back().atUs - released, 10 * kMs);
    rig.wait(100 * kMs);
    EXPECT_NEAR(rig.guide().fake->value("duration").toDouble(), 5.3, 1e-4);
    EXPECT_EQ(rig.guideFiles().size(), 1);
}

} // namespace
} // namespace kiv
