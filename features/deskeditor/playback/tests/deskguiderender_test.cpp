// The guide's render: which notes sound alike, its generations, its debounce on test time, and the
// kept sum it hands from one render to the next.
#include "core/audio/synthrenderer.h"
#include "features/deskeditor/playback/deskaudiomix.h"
#include "features/deskeditor/playback/deskguiderender.h"
#include "testsupport/manualclock.h"
#include "testsupport/noteevents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

using namespace kiv::testing;

// Builds `notes` notes half a second apart, each 0.4 s long, with the same syllable and a pitch
// cycling through midi, midi+1 and midi+2; tune(3) gives 60 at 0–0.4 s, 61 at 0.5–0.9 s and 62 at
// 1.0–1.4 s.
QList<NoteEvent> tune(int notes, int midi = 60) {
    QList<NoteEvent> out;
    for (int i = 0; i < notes; ++i)
        out.append(note(midi + i % 3, 0.5 * i, 0.5 * i + 0.4, QStringLiteral("ла")));
    return out;
}

// A render part whose debounce counts how often it was due, on its own test time.
struct RenderRig {
    // Lets `ms` of test time pass.
    void wait(std::int64_t ms) { runFor(time, ms * 1000); }

    // Declared before `render`, so it is built first and the render's debounce can run on it from
    // the start.
    ManualClock time;
    // Counts each call of the callback, that is each time a render became due or was looked at
    // again.
    int due = 0;
    DeskGuideRender render{time, [this] { ++due; }};
};

// Only what changes the sound tells two lists apart: a syllable or notSung leaves them the same,
// while pitch, start, end, silent, vibrato and cents do not.
TEST(DeskGuideRender, comparesNotesByWhatTheyMakeHeard) {
    NoteEvent base;
    base.midi = 64;
    base.start = 1;
    base.end = 2;
    base.syllable = QStringLiteral("да");
    const struct {
        const char* name;
        std::function<void(NoteEvent&)> change;
        bool same;
    } cases[] = {
        {"another syllable", [](NoteEvent& n) { n.syllable = QStringLiteral("нет"); }, true},
        {"not sung", [](NoteEvent& n) { n.notSung = true; }, true},
        {"pitch", [](NoteEvent& n) { n.midi = 65; }, false},
        {"start", [](NoteEvent& n) { n.start = 1.01; }, false},
        {"end", [](NoteEvent& n) { n.end = 2.5; }, false},
        {"silent", [](NoteEvent& n) { n.silent = true; }, false},
        {"vibrato", [](NoteEvent& n) { n.vibrato = true; }, false},
        {"cents", [](NoteEvent& n) { n.cents = 5; }, false},
    };
    const QList<NoteEvent> a{base, base};
    EXPECT_TRUE(DeskGuideRender::soundsSame(a, a));
    // A list of a different length never sounds the same, even when every note it has matches.
    EXPECT_FALSE(DeskGuideRender::soundsSame(a, QList<NoteEvent>{base}));
    for (const auto& c : cases) {
        QList<NoteEvent> b = a;
        c.change(b[1]);
        EXPECT_EQ(DeskGuideRender::soundsSame(a, b), c.same) << c.name;
    }
}

// Each schedule restarts the 220 ms wait: the second edit lands at 100 ms, so nothing is due at
// 319 ms and the render is due at 320 ms.
TEST(DeskGuideRender, rendersOnceTheEditsHaveBeenQuietFor220Ms) {
    RenderRig rig;
    rig.render.schedule(tune(3));
    rig.wait(100);
    rig.render.schedule(tune(4));
    rig.wait(219);
    EXPECT_EQ(rig.due, 0);
    rig.wait(1);
    ASSERT_EQ(rig.due, 1);
    // takeDue hands over the notes of the latest schedule and clears the wait, so a second call
    // gets nothing.
    const std::optional<QList<NoteEvent>> notes = rig.render.takeDue();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->size(), 4) << "the last edit's notes";
    EXPECT_FALSE(rig.render.waiting());
    EXPECT_FALSE(rig.render.takeDue()) << "nothing waits any more";
}

TEST(DeskGuideRender, asksNothingForNotesThatSoundLikeTheGuide) {
    RenderRig rig;
    const QList<NoteEvent> notes = tune(3);
    // begin records the notes the guide now has; a later schedule is measured against them.
    rig.render.begin(notes);
    rig.render.schedule(tune(5));
    ASSERT_TRUE(rig.render.waiting());
    QList<NoteEvent> sung = notes;
    for (NoteEvent& n : sung)
        n.syllable = QStringLiteral("ой");
    // These notes differ from the guide's only in their syllables, so soundsSame drops the pending
    // render instead of replacing it.
    rig.render.schedule(sung);
    EXPECT_FALSE(rig.render.waiting()) << "the render that waited is dropped";
    rig.wait(1000);
    EXPECT_EQ(rig.due, 0);

    // Once a guide failed its notes are unknown, and the same notes are rendered again.
    const std::int64_t generation = rig.render.begin(notes);
    // Forgetting the current generation clears the guide's notes, so scheduling the very same
    // notes waits for a render again.
    rig.render.forget(generation);
    EXPECT_FALSE(rig.render.notes());
    rig.render.schedule(notes);
    EXPECT_TRUE(rig.render.waiting());
}

// The first render is taken at 220 ms and never reported done; the edit at 220 ms becomes due at
// 440 ms but is held back, is looked at again at 560 ms, and runs 10 ms after rendered() at 610
// ms.
TEST(DeskGuideRender, looksAgainWhileADebouncedRenderRunsAndRendersAnEditMadeMeanwhile10MsAfterIt) {
    RenderRig rig;
    rig.render.schedule(tune(3));
    rig.wait(220);
    ASSERT_TRUE(rig.render.takeDue());
    rig.render.schedule(tune(5));
    rig.wait(220);
    ASSERT_EQ(rig.due, 2);
    EXPECT_FALSE(rig.render.takeDue()) << "the first render still runs";
    rig.wait(119);
    EXPECT_EQ(rig.due, 2);
    rig.wait(1);
    EXPECT_EQ(rig.due, 3) << "looked at again 120 ms later";
    EXPECT_FALSE(rig.render.takeDue());

    rig.wait(50);
    rig.render.rendered();
    rig.wait(9);
    EXPECT_EQ(rig.due, 3);
    rig.wait(1);
    EXPECT_EQ(rig.due, 4);
    const std::optional<QList<NoteEvent>> notes = rig.render.takeDue();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->size(), 5);

    // A render with nothing waiting after it asks for nothing more.
    rig.render.rendered();
    rig.wait(1000);
    EXPECT_EQ(rig.due, 4);

    // Disposal: nothing waits.
    rig.render.schedule(tune(2));
    // cancel drops the waiting edit and its timer, so no call follows.
    rig.render.cancel();
    rig.wait(1000);
    EXPECT_EQ(rig.due, 4);
    EXPECT_FALSE(rig.render.waiting());
}

// Each begin supersedes the generations before it; forgetting a stale one leaves the newer guide's
// notes in place.
TEST(DeskGuideRender, makesEachRenderSupersedeTheOnesBefore) {
    RenderRig rig;
    const std::int64_t first = rig.render.begin(tune(3));
    const std::int64_t second = rig.render.begin(tune(4));
    EXPECT_FALSE(rig.render.current(first));
    EXPECT_TRUE(rig.render.current(second));
    rig.render.forget(first);
    ASSERT_TRUE(rig.render.notes()) << "a stale failure forgets nothing";
    EXPECT_EQ(rig.render.notes()->size(), 4);
    rig.render.forget(second);
    EXPECT_FALSE(rig.render.notes());
}

TEST(DeskGuideRender, writesTheGuideFileAndKeepsTheNewestRendersSum) {
    RenderRig rig;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("desk_guide_1.wav"));
    const QList<NoteEvent> notes = tune(4);

    // render runs in the background; its result tells whether the file was written and carries the
    // sum it kept.
    QFuture<DeskGuideRendering> rendering = rig.render.render(notes, path);
    rendering.waitForFinished();
    const DeskGuideRendering outcome = rendering.result();
    EXPECT_TRUE(outcome.written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<NoteEvent> plain(notes.begin(), notes.end());
    EXPECT_EQ(file.readAll(), SynthRenderer::renderWav(plain, GuideInstrument::piano)) << "the piano's guide";
    ASSERT_TRUE(outcome.mix);

    // A later render's sum is kept over an earlier one's, whichever comes back first.
    const auto older = std::make_shared<DeskGuideMix>();
    // Generation 5 is kept and the older generation 4 handed back afterwards does not replace it,
    // so the next render gets outcome.mix.
    rig.render.keep(5, outcome.mix);
    rig.render.keep(4, older);
    QFuture<DeskGuideRendering> again = rig.render.render(notes, path);
    again.waitForFinished();
    EXPECT_EQ(again.result().mix, outcome.mix) << "the newest sum went to the render";
    // The previous render took the sum and nothing handed it back, so this one starts with
    // another.
    QFuture<DeskGuideRendering> third = rig.render.render(notes, path);
    third.waitForFinished();
    EXPECT_NE(third.result().mix, outcome.mix) << "a render has the sum until it hands it back";

    // The folder "gone" does not exist, so writing fails and written is false.
    const QString nowhere = QDir(folder.path()).filePath(QStringLiteral("gone/desk_guide_2.wav"));
    QFuture<DeskGuideRendering> failing = rig.render.render(notes, nowhere);
    failing.waitForFinished();
    EXPECT_FALSE(failing.result().written);
}

} // namespace
} // namespace kiv
