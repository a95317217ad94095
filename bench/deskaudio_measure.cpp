// How closely the editor's players follow the engine's clock on real libmpv (ao=null): a guide
// and three tracks play for 20 s in each setting, every player's position is read every 20 ms,
// and the program prints, per player, the largest and the mean distance from where the clock
// says it should be, leaving out the first second (the start) and, for a track that begins
// later, the moments before it is due. A player that the engine joins again waits paused at a
// target ahead of the clock meanwhile, and counts as it stands. A plain program, run by hand; it
// takes about a minute and a half.
#include "core/base/knownfolders.h"
#include "features/deskeditor/playback/deskaudio.h"
#include "features/deskeditor/playback/tests/deskaudiompv.h"
#include "testsupport/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace kiv;
using namespace std::chrono_literals;

class BenchFolders final : public KnownFolders {
public:
    explicit BenchFolders(QString root) : m_root(std::move(root)) {}
    QString temporary() const override { return m_root; }
    QString cache() const override { return m_root; }
    QString appData() const override { return m_root; }
    QString documents() const override { return m_root; }
    QString downloads() const override { return m_root; }

private:
    QString m_root;
};

struct Setting {
    double speed;
    double offsetSec;
};

struct Distance {
    double largest = 0;
    double sum = 0;
    int samples = 0;
};

QCoro::Task<std::vector<Distance>> measure(Setting setting, QString folder) {
    BenchFolders folders(folder);
    testing::WatchedMpvPlayers players;
    const std::shared_ptr<DeskAudio> engine = makeDeskAudio(players, folders);

    QList<NoteEvent> notes;
    for (int i = 0; i < 100; ++i) {
        NoteEvent note;
        note.midi = 57 + i % 12;
        note.start = 0.25 * i;
        note.end = 0.25 * i + 0.2;
        notes.append(note);
    }
    DeskTracks tracks;
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("track%1.wav").arg(i));
        testing::writeTone(path, 40.0, 220.0 * (i + 1), 44100);
        tracks.append(std::make_shared<DeskTrack>(DeskTrack{path, QStringLiteral("дорожка"), 0.8, false}));
    }
    co_await engine->setGuideNotes(notes);
    co_await engine->setTracks(tracks);
    co_await engine->setSpeed(setting.speed);
    co_await engine->setTrackOffset(setting.offsetSec);

    std::vector<Distance> distances(players.made.size());
    const QString timePos = QStringLiteral("time-pos");
    QElapsedTimer wall;
    wall.start();
    co_await engine->play();
    while (wall.elapsed() < 21'000) {
        co_await QCoro::sleepFor(20ms);
        for (size_t i = 0; i < players.made.size(); ++i) {
            const double before = engine->positionSec();
            const QString text = co_await players.made[i]->property(timePos);
            // The position was read somewhere between the two looks at the clock.
            const double clockSec = (before + engine->positionSec()) / 2;
            const double offset = i == 0 ? 0.0 : setting.offsetSec;
            bool ok = false;
            const double position = text.toDouble(&ok);
            // The first second is the start; a track that begins later is judged once it is due.
            if (!ok || wall.elapsed() < 1000 || clockSec + offset < 0.2)
                continue;
            const double distance = std::abs(position - (clockSec + offset));
            distances[i].largest = std::max(distances[i].largest, distance);
            distances[i].sum += distance;
            ++distances[i].samples;
        }
    }
    co_await engine->pause();
    engine->dispose();
    // The players close in the background; the factory they came from must outlive that.
    co_await QCoro::sleepFor(300ms);
    co_return distances;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Setting settings[] = {{1.0, 0.0}, {1.0, 1.5}, {0.75, 1.5}, {0.75, -1.0}};
    std::printf("distance of each player from the engine clock, 20 s after the first second, ms\n");
    std::printf("%-6s %-8s  %-16s %-16s %-16s %-16s\n", "speed", "offset", "guide max/mean", "track 1",
                "track 2", "track 3");
    for (const Setting& setting : settings) {
        QTemporaryDir folder;
        const std::vector<Distance> distances = testing::waitFor(measure(setting, folder.path()));
        std::printf("%-6.2f %-+8.2f ", setting.speed, setting.offsetSec);
        for (const Distance& d : distances)
            std::printf(" %6.1f / %-7.1f", d.largest * 1000, d.samples ? d.sum / d.samples * 1000 : 0.0);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
