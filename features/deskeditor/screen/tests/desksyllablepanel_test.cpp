// The quick syllable panel by itself (counter, preview, rebuilds) and as the editor opens,
// seeds and applies it; the chart report of a song folder.
#include "core/ui/themedbutton.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "features/deskeditor/screen/desksyllablepanel.h"
#include "rollfixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

namespace kiv {
namespace {

using testing::note;

class SyllablePanelTest : public ::testing::Test {
protected:
    // Builds a standalone panel. Apply results are collected in applied and close clicks are
    // counted in closed, so tests can check exactly what the panel reported.
    std::unique_ptr<DeskSyllablePanel> panel(const QString& text, int notes) {
        return std::make_unique<DeskSyllablePanel>(
            text, notes, [this](const SyllableEditResult& result) { applied.push_back(result); },
            [this] { ++closed; });
    }
    // At the end of the text, as typed or pasted.
    static void type(DeskSyllablePanel& panel, const QString& text) {
        // Moving the cursor to the end first makes the input append. Text with a line break is
        // inserted in one call, as a paste; anything else is typed key by key.
        QTextCursor cursor = panel.textEdit()->textCursor();
        cursor.movePosition(QTextCursor::End);
        panel.textEdit()->setTextCursor(cursor);
        if (text.contains('\n'))
            panel.textEdit()->insertPlainText(text);
        else
            testing::typeText(panel.textEdit(), text);
    }
    std::vector<SyllableEditResult> applied;
    int closed = 0;
};

TEST_F(SyllablePanelTest, theCounterComparesTokensWithNotesInItsColours) {
    struct Case {
        const char* text;
        int notes;
        const char* counter;
        QRgb color;
        bool applies;
    };
    // The counter reads "syllables X / notes Y" with a verdict: amber when tokens are short, red
    // when there are extra, green when they match. Apply is disabled only for the empty text, even
    // with zero notes. In the third case, 3 + 1 tokens from the words leave the trailing "--"
    // counting for 2, which makes 6.
    const Case cases[] = {
        {"", 7, "слогов 0 / нот 7 · не хватает 7", 0xFFFFB020, false},
        {"мо-ло-ко", 0, "слогов 3 / нот 0 · лишних 3", 0xFFFF6B6B, true},
        {"мо-ло-ко да --", 6, "слогов 6 / нот 6 · совпадает", 0xFF2FBF71, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto made = panel(c.text, c.notes);
        EXPECT_EQ(made->counterText(), c.counter);
        EXPECT_EQ(made->counterColor().rgba(), c.color);
        EXPECT_EQ(made->applyButton()->isEnabled(), c.applies);
    }
    // With no tokens, the preview shows a placeholder instead of an empty line.
    EXPECT_EQ(panel("", 3)->previewText(), "слогов пока нет");
}

TEST_F(SyllablePanelTest, thePreviewShowsThirtyTokensAndTheViewFollowsOnlyChangedTokens) {
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << "да";
    // Thirty tokens appear in full, joined by " · ". A thirty-first is not shown and becomes a
    // trailing " …".
    auto thirty = panel(words.join(' '), 30);
    EXPECT_EQ(thirty->previewText(), QStringList(words).join(" · "));
    EXPECT_EQ(panel(words.join(' ') + " ну", 31)->previewText(), words.join(" · ") + " …");

    // "мо-ло" gives two tokens against three notes. The appends below add only a blank, a comment
    // line and a label.
    auto made = panel("мо-ло", 3);
    type(*made, " ");
    type(*made, "\n# ко\n[Куплет]\n");
    EXPECT_EQ(made->rebuilds(), 0); // blanks, a comment line and a label make no token
    EXPECT_EQ(made->counterText(), "слогов 2 / нот 3 · не хватает 1");
    // One more real token, so the token list changes and exactly one rebuild follows.
    type(*made, "а");
    EXPECT_EQ(made->rebuilds(), 1);
    EXPECT_EQ(made->counterText(), "слогов 3 / нот 3 · совпадает");
    EXPECT_EQ(made->previewText(), "мо · ло · а");

    QTest::mouseClick(made->applyButton(), Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].tokens, QStringList({"мо", "ло", "а"}));
    // The applied text keeps everything typed, including the space, the comment and the label. The
    // tokens keep only the syllables.
    EXPECT_EQ(applied[0].text, "мо-ло \n# ко\n[Куплет]\nа");
    QTest::mouseClick(made->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);

    // The help section starts closed and the toggle opens it.
    EXPECT_FALSE(made->helpOpen());
    QTest::mouseClick(made->helpToggle(), Qt::LeftButton);
    EXPECT_TRUE(made->helpOpen());
}

// Runs the panel inside the full editor. syllables() lists each note's syllable in time order,
// with "(none)" for notes that have none.
class QuickSyllablesTest : public testing::RollTest {
protected:
    DeskSyllablePanel* panel() const { return screen().widgets().syllablePanel; }
    QAction* item(const char* label) const { return screen().widgets().menuBar->item(label); }
    QStringList syllables() const {
        QStringList found;
        for (const auto& n : project().sortedNotes())
            found << n->syllable.value_or("(none)");
        return found;
    }
};

TEST_F(QuickSyllablesTest, applyingLaysTokensOntoNotesInTimeOrderAsOneStepAndKeepsThePanel) {
    // With no notes, the menu item shows a two-second hint instead of opening the panel.
    open();
    item("Быстрый редактор слогов…")->trigger();
    EXPECT_EQ(snackText(), "Сначала добавь ноты: двойной щелчок по пустому месту сетки");
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(2));
    EXPECT_EQ(panel(), nullptr);

    // The notes are listed latest first, so the result below shows that tokens follow time order,
    // not list order.
    DeskNotes notes;
    for (int i = 6; i >= 0; --i)
        notes << note(60 + i, i * 480, 480); // latest first
    open(notes);
    QTest::mouseClick(screen().widgets().quickSyllables, Qt::LeftButton);
    settle();
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(screen().widgets().sidePanel->isVisible());
    EXPECT_EQ(panel()->initialText(), "");
    EXPECT_EQ(panel()->counterText(), "слогов 0 / нот 7 · не хватает 7");
    panel()->textEdit()->insertPlainText("# куплет\nпри-вет ми|ру да"); // pasted
    settle();
    DeskSyllablePanel* shown = panel();
    QTest::mouseClick(panel()->applyButton(), Qt::LeftButton);
    settle();
    // The comment line gives no token and "ми|ру" splits in two, so 5 tokens land on the 5
    // earliest notes and the last two stay empty, which the mismatch message reports.
    EXPECT_EQ(syllables(), QStringList({"при", "вет", "ми", "ру", "да", "(none)", "(none)"}));
    EXPECT_EQ(snackText(), "Разложено с расхождением: слогов 5, нот 7");
    // The markup is stored exactly as entered. The plain lyrics drop the comment line and join
    // "ми|ру" into "миру", while the hyphen in "при-вет" stays.
    EXPECT_EQ(project().lyricsMarkup, "# куплет\nпри-вет ми|ру да");
    EXPECT_EQ(project().lyrics, "при-вет миру да");
    // The whole apply is a single undo step and marks the session dirty.
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_TRUE(state().session->dirty());
    EXPECT_EQ(panel(), shown); // still open, the same panel with its text
    EXPECT_EQ(panel()->textEdit()->toPlainText(), "# куплет\nпри-вет ми|ру да");

    // F5 and Escape typed in the panel reach the editor.
    panel()->textEdit()->setFocus();
    // Keys pressed in the panel's text still reach the editor: F5 starts playback and Escape hands
    // focus back to the roll.
    QTest::keyClick(panel()->textEdit(), Qt::Key_F5);
    settle();
    EXPECT_TRUE(engine().playing());
    QTest::keyClick(panel()->textEdit(), Qt::Key_Escape);
    EXPECT_TRUE(roll()->hasFocus());

    // The toolbar button closes it again.
    QTest::mouseClick(screen().widgets().quickSyllables, Qt::LeftButton);
    settle();
    // The same toolbar button toggles the panel off and hides the side panel with it.
    EXPECT_EQ(panel(), nullptr);
    EXPECT_FALSE(screen().widgets().sidePanel->isVisible());
}

TEST_F(QuickSyllablesTest, equalCountsReadAsLaidOutAndTheNoteCountFollowsTheProject) {
    open({note(60, 0, 480), note(62, 480, 480)});
    item("Быстрый редактор слогов…")->trigger();
    settle();
    testing::typeText(panel()->textEdit(), "да ну");
    QTest::mouseClick(panel()->applyButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(snackText(), "Слоги разложены: 2 на 2 ноты");
    roll()->setFocus();
    // Select all and delete remove both notes. The counter follows the project's note count while
    // the two tokens stay, giving "extra 2".
    QTest::keyClick(roll(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(roll(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(panel()->counterText(), "слогов 2 / нот 0 · лишних 2");
}

// What the panel starts with: the markup, else the lyrics, else the notes' syllables.
TEST_F(QuickSyllablesTest, theSeedIsTheMarkupOrTheLyricsOrTheSyllablesOfTheNotes) {
    struct Case {
        const char* what;
        std::optional<QString> markup;
        QString lyrics;
        bool syllables;
        QString seed;
    };
    // Non-blank markup wins. Blank markup falls back to the lyrics. Without markup or lyrics, the
    // seed is built from the notes in time order, with "-" where a note's syllable is blank or
    // missing. In the last case, the single-blank lyrics are kept as they are.
    const Case cases[] = {
        {"markup", QString("при-вет"), "привет", true, "при-вет"},
        {"blank markup", QString(" \n"), "привет", true, "привет"},
        {"syllables", std::nullopt, "", true, "ла - с_олнце -"},
        {"nothing", std::nullopt, " ", false, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = std::make_shared<DeskProject>();
        project->lyricsMarkup = c.markup;
        project->lyrics = c.lyrics;
        // Out of time order; the third note holds a word of two syllables.
        project->notes = {note(64, 960, 480, c.syllables ? std::optional<QString>("солнце") : std::nullopt),
                          note(60, 0, 480, c.syllables ? std::optional<QString>("ла") : std::nullopt),
                          note(62, 480, 480, QString("  ")), note(65, 1440, 480)};
        // A fresh shared project per case, so no seed comes from an earlier case.
        open(project);
        item("Быстрый редактор слогов…")->trigger();
        settle();
        ASSERT_NE(panel(), nullptr);
        EXPECT_EQ(panel()->initialText(), c.seed);
        // Popping the editor between cases makes each case open a new screen and panel.
        shell.navigator().pop();
        settle();
    }
}

TEST_F(QuickSyllablesTest, aChartThatDoesNotMatchTheNotesIsReportedForFiveSeconds) {
    // The fixture files are copied into a temporary folder so the chart written below never
    // touches the fixtures.
    QTemporaryDir copy;
    for (const char* name : {"zvezda.mid", "zvezda.txt"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(KIV_FIXTURES_DIR "/songfolder/") + name, copy.filePath(name)));
    QFile chart(copy.filePath("zvezdachart.txt"));
    ASSERT_TRUE(chart.open(QIODevice::WriteOnly));
    // Three chart tokens against the folder's six notes give the "3 на 6, не хватало 3" report,
    // shown for five seconds instead of the usual two.
    chart.write("Звёз ды све\n");
    chart.close();
    auto project = std::make_shared<DeskProject>(DeskProject::openFolder(copy.path()));
    ASSERT_EQ(project->notes.size(), 6);
    open(project);
    EXPECT_EQ(snackText(),
              "Слоги по нотам: было 3 на 6 нот (не хватало 3). После сохранения слогов будет ровно по "
              "числу нот.");
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(5));

    struct Case {
        int chart, notes;
        const char* text;
    };
    // The message agrees with the number: "нот" for 12 and "ноту" for 1. A surplus is worded as
    // extras. Equal counts produce no snack at all.
    const Case cases[] = {
        {9, 12,
         "Слоги по нотам: было 9 на 12 нот (не хватало 3). После сохранения слогов будет ровно по числу "
         "нот."},
        {3, 1,
         "Слоги по нотам: было 3 на 1 ноту (лишних 2). После сохранения слогов будет ровно по числу нот."},
        {2, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chart);
        // Clearing the snacks first lets an empty expected text prove that no report was shown.
        shell.snackBars().removeAll();
        auto made = std::make_shared<DeskProject>();
        made->chartTokenCount = c.chart;
        for (int i = 0; i < c.notes; ++i)
            made->notes.append(note(60, i * 480, 480));
        open(made);
        EXPECT_EQ(snackText(), c.text);
    }
}

TEST_F(QuickSyllablesTest, screenshotWithTwoTracksASelectedNoteAndThePanel) {
    auto project = std::make_shared<DeskProject>(DeskProject::openFolder(KIV_FIXTURES_DIR "/songfolder"));
    ASSERT_EQ(project->tracks.size(), 2);
    // A key shift and a pitch status make the screenshot show the key state as well.
    project->transpose = 2;
    open(project);
    engine().pitch = {"сдвиг ×1.122 · rubberband", ""};
    const std::shared_ptr<DeskNote> picked = project->sortedNotes()[1];
    // Pressing and releasing at the note's pitch and start tick selects it alone, so the inspector
    // shows its syllable next to the open panel.
    press(at(static_cast<int>(picked->midi), picked->startTick, 10));
    release(at(static_cast<int>(picked->midi), picked->startTick, 10));
    ASSERT_EQ(state().selection.notes(), DeskNotes({picked}));
    item("Быстрый редактор слогов…")->trigger();
    settle();
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(screen().widgets().syllableBox->isVisible());
    EXPECT_EQ(screen().widgets().syllable->text(), picked->syllable);
    EXPECT_EQ(screen().widgets().tracks.size(), 2u);
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    // The screenshot is saved to the test output folder, which is created first if missing.
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskeditor-panels.png"));
}

} // namespace
} // namespace kiv
