// One settings write, as a zoom step or a slider's release makes it on the UI thread, on a settings
// file of a user who has sung 30 songs 50 times each (about 150 kB). The store writes each change
// under a lock against the file as it is on disk (read again, parsed only when another editor
// changed it); beside it, the bare whole-file replace that every write ends in, which is what a
// write cost when the store kept the only copy in memory.
#include "core/base/filewriting.h"
#include "core/base/json.h"
#include "platform/prefs/jsonpreferencesstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace kiv;

constexpr int kSongs = 30;
constexpr int kRunsPerSong = 50;

QByteArray userSettings() {
    Json entries = Json::object();
    entries["migratedSongIdsV2"] = true;
    entries["noteFieldZoom"] = 1.0;
    for (int song = 0; song < kSongs; ++song) {
        Json history = Json::array();
        for (int run = 0; run < kRunsPerSong; ++run)
            history.push_back({{"o", 70 + run % 30},
                               {"r", 80},
                               {"d", "Средне"},
                               {"t", 1700000000000 + run},
                               {"s", 1.0},
                               {"x", 0},
                               {"h", 40},
                               {"n", 50},
                               {"a", 76},
                               {"ps", 180}});
        const std::string id = "desk:песня " + std::to_string(song);
        entries["hist:" + id] = dumpJson(history).toStdString();
        entries["best:" + id] = "90;95;Средне";
        entries["songBpm:" + id] = 120.5;
    }
    return dumpJson(entries);
}

struct SettingsFile {
    SettingsFile() {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(userSettings());
    }
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("settings.json"));
};

void BM_WholeFileReplace(benchmark::State& state) {
    const SettingsFile file;
    Json entries = *parseJson(userSettings());
    double zoom = 1.0;
    for (auto _ : state) {
        zoom = zoom >= 4.0 ? 1.0 : zoom + 0.25;
        entries["noteFieldZoom"] = zoom;
        writeFileReplacing(file.path, dumpJson(entries), AtALink::writeThrough);
    }
}

void BM_StoreWrite(benchmark::State& state) {
    const SettingsFile file;
    JsonPreferencesStore store(file.path);
    double zoom = 1.0;
    for (auto _ : state) {
        zoom = zoom >= 4.0 ? 1.0 : zoom + 0.25;
        benchmark::DoNotOptimize(store.setValue(QStringLiteral("noteFieldZoom"), zoom));
    }
}

// Every write follows one of another editor, so each one parses the file again.
void BM_StoreWriteAfterAnotherEditor(benchmark::State& state) {
    const SettingsFile file;
    JsonPreferencesStore ours(file.path);
    JsonPreferencesStore theirs(file.path);
    double zoom = 1.0;
    for (auto _ : state) {
        zoom = zoom >= 4.0 ? 1.0 : zoom + 0.25;
        state.PauseTiming();
        theirs.setValue(QStringLiteral("forceIgnoreOctave"), zoom > 2.0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ours.setValue(QStringLiteral("noteFieldZoom"), zoom));
    }
}

BENCHMARK(BM_WholeFileReplace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StoreWriteAfterAnotherEditor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
