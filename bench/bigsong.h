#pragma once

#include "bench/longtrack.h"
#include "core/package/kivwriter.h"

#include <QList>
#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>

// A song around the 250 MB track, as the package and send benchmarks pack it: the track stored,
// and the small parts (MIDI, text, chart, project) deflated. Made once for the run.
namespace kiv::bench {

struct BigSong {
    QList<KivSource> sources;
    KivManifest head;

    BigSong() {
        const QByteArray text =
            QStringLiteral("Ой, то не вечер, то не вечер,\nмне малым-мало спалось.\n").repeated(60).toUtf8();
        sources = {
            KivSource::fromBytes(QStringLiteral("song.mid"), KivRole::melody, QStringLiteral("song.mid"),
                                 QByteArray(20'000, '\x5a')),
            KivSource::fromBytes(QStringLiteral("song.txt"), KivRole::text, QStringLiteral("song.txt"), text),
            KivSource::fromBytes(QStringLiteral("songchart.txt"), KivRole::chart,
                                 QStringLiteral("songchart.txt"), text),
            KivSource::fromBytes(QStringLiteral("project.json"), KivRole::project,
                                 QStringLiteral("project.json"), QByteArray(R"({"v": 1, "tracks": []})")),
            KivSource::fromFile(QStringLiteral("audio/1.mp3"), KivRole::backing, QStringLiteral("Минус.mp3"),
                                bigTrack().audio, 0.8),
        };
        head.artist = QStringLiteral("Исполнитель");
        head.title = QStringLiteral("Песня");
        head.stem = QStringLiteral("song");
    }
};

inline const BigSong& bigSong() {
    static const BigSong instance;
    return instance;
}

// Runs a program over the big track once an iteration, its output thrown away, as a bound for
// the writers beside it.
inline void runToolOnBigTrack(benchmark::State& state, const QString& program, const QStringList& arguments) {
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBigTrackBytes);
}

} // namespace kiv::bench
