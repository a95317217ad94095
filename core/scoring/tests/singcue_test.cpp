/*
 * Checks cueText, which turns a note's syllable into the text of a cue, and singCueAt, which picks
 * the syllable to show at a time t given a gap in seconds. Each case builds a short list of notes
 * with sung and compares the result with the expected SingCue or with no cue at all. In a SingCue
 * the flag is false for the syllable being sung and true when the next syllable is announced.
 */
#include "core/scoring/singcue.h"
#include "runfixtures.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kiv {
namespace {

// Every note gets MIDI pitch 60, since only timing, syllable and the two flags matter to the cue.
// notSung marks a note outside the sung line, and silent marks a note the walk back passes over.
NoteEvent sung(double start, double end, std::optional<QString> syllable, bool notSung = false,
               bool silent = false) {
    NoteEvent n = testing::note(60, start, end, std::move(syllable));
    n.notSung = notSung;
    n.silent = silent;
    return n;
}

TEST(SingCue, cueTextTrimsUnicodeBlanksAndRefusesContinuations) {
    const struct {
        std::optional<QString> syllable;
        std::optional<QString> text;
    } cases[] = {
        {QStringLiteral(" ма "), QStringLiteral("ма")},
        {QStringLiteral("\u00a0ша\u3000"), QStringLiteral("ша")},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral(" - "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
        {QStringLiteral("--"), QStringLiteral("--")},
    };
    // No-break and ideographic spaces count as blanks. A syllable that is blank or a lone "-"
    // after trimming gives no text, while "--" is kept as it is.
    for (const auto& c : cases)
        EXPECT_EQ(cueText(c.syllable), c.text) << c.syllable.value_or("(none)").toStdString();
}

TEST(SingCue, followsTheLineThroughContinuationsAndAnnouncesTheNextSyllable) {
    // Here the continuation ends at 2 and ша starts at 3. With a gap of 0.4, ма is still shown at
    // 2.2 (0.2 s after) and ша is announced at 2.5 (0.5 s after).
    const std::vector<NoteEvent> song = {sung(0, 1, "ма"), sung(1, 2, "-"), sung(3, 4, "ша")};
    // ма ends at 1.0 and the continuation starts at 1.5. That 0.5 s silence reaches the 0.4 gap,
    // so the continuation no longer belongs to ма.
    const std::vector<NoteEvent> spaced = {sung(0, 1, "ма"), sung(1.5, 2, "-"), sung(3, 4, "ша")};
    // The not-sung ля lies between ма and the continuation, so the walk back from 1.5 stops there
    // and ша is announced instead.
    const std::vector<NoteEvent> accompanied = {sung(0, 1, "ма"), sung(0.5, 0.8, "ля", true), sung(1, 2, "-"),
                                                sung(3, 4, "ша")};
    // The not-sung ля ends at 2.1, after the continuation. At 2.15 the cue announces ша, while the
    // same time in song still shows ма.
    const std::vector<NoteEvent> overlapped = {sung(0, 1, "ма"), sung(1, 2, "-"), sung(1.8, 2.1, "ля", true),
                                               sung(3, 4, "ша")};
    // The silent ты sits between ма and the continuation and is passed over, so ма is still found
    // at 1.7.
    const std::vector<NoteEvent> quiet = {sung(0, 1, "ма"), sung(1, 1.2, "ты", false, true),
                                          sung(1.2, 2, "-"), sung(3, 4, "ша")};
    const std::vector<NoteEvent> none;
    // The first syllable trims to nothing, so no usable text lies behind the continuation, and the
    // next syllable is announced trimmed to ша.
    const std::vector<NoteEvent> blank = {sung(0, 1, "  "), sung(1, 2, "-"), sung(3, 4, " ша ")};
    const struct {
        const char* what;
        const std::vector<NoteEvent>& notes;
        double t;
        std::optional<SingCue> cue;
    } cases[] = {
        {"inside the first note", song, 0.5, SingCue{"ма", false}},
        {"inside the continuation", song, 1.5, SingCue{"ма", false}},
        {"just after the continuation", song, 2.2, SingCue{"ма", false}},
        {"beyond the gap", song, 2.5, SingCue{"ша", true}},
        {"before the first note", song, -1, SingCue{"ма", true}},
        {"at the first note's start", song, 0, SingCue{"ма", false}},
        {"after the last note, within the gap", song, 4.3, SingCue{"ша", false}},
        {"after the last note, beyond the gap", song, 4.5, std::nullopt},
        {"a silence of the gap splits the line", spaced, 1.7, SingCue{"ша", true}},
        {"a note not sung ends the walk back", accompanied, 1.5, SingCue{"ша", true}},
        {"a note not sung passed over: no walk back", overlapped, 2.15, SingCue{"ша", true}},
        {"without it the walk back finds the line", song, 2.15, SingCue{"ма", false}},
        {"a silent note is skipped", quiet, 1.7, SingCue{"ма", false}},
        {"no usable syllable back: the next one", blank, 1.5, SingCue{"ша", true}},
        {"no notes", none, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(singCueAt(c.notes, c.t, 0.4), c.cue) << c.what;
    // A silence of exactly the gap (1.5 - 1.0 s) splits the line too.
    EXPECT_EQ(singCueAt(spaced, 1.7, 0.5), (SingCue{"ша", true}));
}

TEST(SingCue, looksNoFurtherThan512Notes) {
    std::vector<NoteEvent> notes;
    notes.push_back(sung(0, 1, "ма"));
    // Continuation i runs from 1 + i ms to 1 + (i+1) ms, so the 511th ends at 1.511, exactly where
    // the note added below starts.
    for (int i = 0; i < 511; ++i)
        notes.push_back(sung(1 + i * 0.001, 1 + (i + 1) * 0.001, "-"));
    // Just after the line, the walk back reaches ма through 512 notes, but not through 513.
    EXPECT_EQ(singCueAt(notes, 1.6, 0.4), (SingCue{"ма", false}));
    notes.push_back(sung(1.511, 1.512, "-"));
    EXPECT_EQ(singCueAt(notes, 1.6, 0.4), std::nullopt);

    // 512 not-sung notes come before ша, so the look forward from -1 stops short of it. With one
    // erased, ша is the 512th note and is announced.
    std::vector<NoteEvent> accompaniment(512, sung(0, 0.5, "ля", true));
    accompaniment.push_back(sung(10, 11, "ша"));
    EXPECT_EQ(singCueAt(accompaniment, -1, 0.4), std::nullopt);
    accompaniment.erase(accompaniment.begin());
    EXPECT_EQ(singCueAt(accompaniment, -1, 0.4), (SingCue{"ша", true}));
}

} // namespace
} // namespace kiv
