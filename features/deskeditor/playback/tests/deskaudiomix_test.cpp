// The kept guide must give, after any edit, the very file that a full render gives.
#include "core/audio/synthrenderer.h"
#include "features/deskeditor/playback/deskaudiomix.h"
#include "testsupport/noteevents.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kiv {
namespace {

using testing::note;

// Overlapping notes, so that the order of the sums matters, and loud enough for the limiter.
std::vector<NoteEvent> chords() {
    std::vector<NoteEvent> notes;
    for (int i = 0; i < 12; ++i) {
        notes.push_back(note(55 + i % 7, 0.25 * i, 0.25 * i + 0.6));
        if (i % 3 == 0)
            notes.push_back(note(62 + i % 5, 0.25 * i + 0.05, 0.25 * i + 0.4));
    }
    return notes;
}

TEST(DeskGuideMix, givesTheFullRendersFileAfterEveryKindOfEdit) {
    using Edit = std::function<void(std::vector<NoteEvent>&)>;
    const std::pair<const char*, Edit> edits[] = {
        {"first render", [](auto&) {}},
        {"same notes again", [](auto&) {}},
        {"one pitch", [](auto& n) { n[5].midi += 2; }},
        {"a note moved later", [](auto& n) { n[3].start += 0.3, n[3].end += 0.3; }},
        {"two overlapping notes swapped in the list", [](auto& n) { std::swap(n[0], n[1]); }},
        {"a duplicate of a note", [](auto& n) { n.insert(n.begin() + 4, n[4]); }},
        {"the last note removed (shorter guide)", [](auto& n) { n.pop_back(); }},
        {"a note past the end (longer guide)", [](auto& n) { n.push_back(note(70, 4.0, 4.8)); }},
        {"a note that starts before 0", [](auto& n) { n.push_back(note(64, -0.2, 0.3)); }},
        {"vibrato, cents and a silent note",
         [](auto& n) { n[2].vibrato = true, n[6].cents = 20, n[7].silent = true; }},
        {"a syllable only", [](auto& n) { n[1].syllable = QStringLiteral("ля"); }},
        {"every note shifted",
         [](auto& n) {
             for (NoteEvent& e : n)
                 e.midi -= 3;
         }},
        {"all but one removed", [](auto& n) { n.resize(1); }},
        {"none", [](auto& n) { n.clear(); }},
        {"notes again", [](auto& n) { n = chords(); }},
    };
    DeskGuideMix mix;
    std::vector<NoteEvent> notes = chords();
    for (const auto& [name, edit] : edits) {
        edit(notes);
        const QByteArray kept = mix.render(notes, GuideInstrument::piano);
        EXPECT_TRUE(kept == SynthRenderer::renderWav(notes, GuideInstrument::piano)) << name;
    }
    // Another timbre is a new guide.
    EXPECT_TRUE(mix.render(notes, GuideInstrument::jazzOrgan) ==
                SynthRenderer::renderWav(notes, GuideInstrument::jazzOrgan));
}

TEST(DeskGuideMix, rendersInTheBackgroundWhileEveryPoolThreadRenders) {
    // One thread in the pool, the render itself on it: the render's own work must still run.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    const std::vector<NoteEvent> notes = chords();
    QFuture<QByteArray> rendering = QtConcurrent::run([notes] {
        DeskGuideMix mix;
        return mix.render(notes, GuideInstrument::piano);
    });
    QElapsedTimer waited;
    waited.start();
    while (!rendering.isFinished() && waited.elapsed() < 10'000)
        QThread::msleep(5);
    const bool finished = rendering.isFinished();
    pool->setMaxThreadCount(threads); // frees a stuck render, so that the program can end
    EXPECT_TRUE(finished) << "the render waits for work that no thread runs";
    EXPECT_TRUE(rendering.result() == SynthRenderer::renderWav(notes, GuideInstrument::piano));
}

} // namespace
} // namespace kiv
