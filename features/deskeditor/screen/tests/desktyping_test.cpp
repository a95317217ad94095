// What the user types, pastes or presses on the editor screen reaches the project and the files
// as typed: the toolbar's fields across undo and redo, the keys on the roll, the syllable field,
// and the screen's width whatever its bars show.
#include "core/music/midiparser.h"
#include "core/music/songmeta.h"
#include "core/ui/numbertexts.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "rollfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cmath>

namespace kiv {
namespace {

using testing::note;

class TypingTest : public testing::RollTest {
protected:
    // Types into the field in place of what it holds; with `enter`, Enter ends it, else Escape
    // hands the keys back to the roll without committing anything.
    void type(DeskField* field, const QString& text, bool enter) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        testing::typeText(field->lineEdit(), text);
        QTest::keyClick(field->lineEdit(), enter ? Qt::Key_Return : Qt::Key_Escape);
        settle();
    }
    const DeskEditorWidgets& ui() const { return screen().widgets(); }
    // Ctrl+S on the roll for a project without a folder, saved under `parent`; answers the path of
    // its project.json once the save has ended.
    QString saveNewInto(const QString& parent) {
        dialogs.answer(parent);
        focusRoll();
        key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !state().session->dirty(); }, 20000))
            << snackText().toStdString();
        return QStringLiteral("%1/%2/project.json").arg(parent, project().folderName());
    }
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
};

DeskNotes quarters(int count, int firstMidi = 60) {
    DeskNotes notes;
    for (int i = 0; i < count; ++i)
        notes.append(note(firstMidi + i % 12, 480 * i, 480));
    return notes;
}

// Nothing a bar shows may make the window wider than its 1280 px: not a filled toolbar, not the
// bottom bar's texts once a selection is dropped with notes left without syllable, not a long
// file stem in the menu bar's status.
TEST_F(TypingTest, noGestureWidensTheWindowWithFilledFieldsAndNotesWithoutSyllable) {
    auto project = std::make_shared<DeskProject>();
    project->artist = QStringLiteral("Новый Автор песни");
    project->title = QStringLiteral("Очень длинное название новой песни");
    project->notes = quarters(12);
    project->dir = QStringLiteral("/songs/x");
    project->fileStem = QString(120, QChar(u'ж'));
    open(project);
    EXPECT_EQ(ui().menuBar->status(), QStringLiteral("папка: ") + *project->fileStem);
    ASSERT_EQ(shell.width(), 1280);
    const auto widthStays = [this](const char* after) {
        settle();
        EXPECT_EQ(shell.width(), 1280) << after;
        EXPECT_LE(shell.minimumSizeHint().width(), 1280) << after;
    };
    press(at(60, 0, 10)); // a note selected
    release(at(60, 0, 10));
    widthStays("a note selected");
    drag(at(80, 4800), at(76, 6000)); // an empty band: nothing selected
    widthStays("an empty band");
    key(Qt::Key_A, Qt::ControlModifier);
    widthStays("all selected");
    drag(at(80, 4800), at(76, 6000));
    widthStays("an empty band again");
}

// Title, artist, tempo and offset typed without Enter (Escape hands the keys back to the roll)
// and the speed and key typed so too are in no snapshot: an undo or redo of a note edit leaves
// every field as typed, and the next save writes what the fields hold.
TEST_F(TypingTest, textTypedIntoEveryFieldSurvivesUndoAndRedoAndIsWhatTheNextSaveWrites) {
    QTemporaryDir temp;
    open({note(60, 0, 480)});
    focusRoll();
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Right);
    ASSERT_EQ(undoSteps(), 1);
    const std::pair<DeskField*, QString> typed[] = {
        {ui().artist, QStringLiteral("Артист руками")},
        {ui().title, QStringLiteral("Название руками")},
        {ui().bpm, QStringLiteral("140")},
        {ui().offset, QStringLiteral("300")},
        {ui().speed, QStringLiteral("0.75")},
        {ui().transpose, QStringLiteral("3")},
    };
    for (const auto& [field, text] : typed)
        type(field, text, false);
    const DeskSnapshot typedOver = DeskSnapshot::of(project());
    EXPECT_EQ(typedOver.title, QStringLiteral("Новый проект")); // not committed yet

    for (const int stepKey : {Qt::Key_Z, Qt::Key_Y, Qt::Key_Z}) {
        focusRoll();
        key(stepKey, Qt::ControlModifier);
        for (const auto& [field, text] : typed)
            EXPECT_EQ(field->text(), text)
                << (stepKey == Qt::Key_Z ? "undo " : "redo ") << text.toStdString();
    }
    EXPECT_EQ(project().notes[0]->startTick, 0);
    EXPECT_EQ(undoSteps(), 0);

    const DeskProject saved = DeskProject::open(saveNewInto(temp.path()));
    EXPECT_EQ(saved.artist, QStringLiteral("Артист руками"));
    EXPECT_EQ(saved.title, QStringLiteral("Название руками"));
    EXPECT_EQ(saved.bpm, 140);
}

// Tab and Shift+Tab on the roll are ignored and keep the keys there: the focus chain would take
// them into the syllable field, where Space, the play key, would replace the syllable.
TEST_F(TypingTest, tabOnTheRollKeepsTheKeysThereAndSpaceThenPlaysWithoutTouchingASyllable) {
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open({note(60, 0, 480, QStringLiteral("ла")), note(62, 480, 480, QStringLiteral("ду"))});
        press(at(60, 0, 10));
        release(at(60, 0, 10));
        ASSERT_EQ(state().selection.size(), 1);
        ASSERT_TRUE(roll()->hasFocus());
        QTest::keyClick(roll(), c.key, c.modifiers);
        settle();
        EXPECT_TRUE(roll()->hasFocus());
        const bool wasPlaying = engine().playing();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settle();
        EXPECT_NE(engine().playing(), wasPlaying); // Space played or paused
        EXPECT_EQ(project().notes[0]->syllable, QStringLiteral("ла"));
        EXPECT_EQ(project().notes[1]->syllable, QStringLiteral("ду"));
        EXPECT_EQ(ui().syllable->text(), QStringLiteral("ла"));
        EXPECT_EQ(undoSteps(), 0);
        shell.navigator().pop();
        settle();
    }
}

// A line break pasted into the artist or title reaches neither the project nor the song's text
// file, whose header then reads back whole, tempo and offset included.
TEST_F(TypingTest, aPastedLineBreakNeverReachesTheSongTextFile) {
    QTemporaryDir temp;
    auto opened = std::make_shared<DeskProject>();
    opened->bpm = 96.5;
    opened->offsetMs = 250;
    opened->lyrics = QStringLiteral("Звёзды светят\nночью");
    opened->notes = {note(67, 0, 480, QStringLiteral("Звёз"))};
    open(opened);
    const std::pair<DeskField*, QString> pasted[] = {
        {ui().artist, QStringLiteral("Артист\nВторая строка")},
        {ui().title, QStringLiteral("Звёзды\r\n\u2028ночью")},
    };
    for (const auto& [field, text] : pasted) {
        QGuiApplication::clipboard()->setText(text);
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        QTest::keyClick(field->lineEdit(), Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(field->text(), text) << "the field keeps what was pasted until it is committed";
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        settle();
    }

    const QString projectJson = saveNewInto(temp.path());
    EXPECT_EQ(project().artist, QStringLiteral("Артист Вторая строка"));
    EXPECT_EQ(project().title, QStringLiteral("Звёзды ночью"));
    EXPECT_EQ(ui().artist->text(), project().artist);
    EXPECT_EQ(ui().title->text(), project().title);
    const QString folder = QFileInfo(projectJson).path();
    const SongMeta meta = SongMeta::parse(QString::fromUtf8(readAll(folder + "/song.txt")));
    EXPECT_EQ(meta, (SongMeta{project().artist, project().title, 96.5, 250, opened->lyrics}));
}

// No syllable the syllable field takes may begin with "#" or hold song white space inside: the
// chart line it opened would be a comment to the phone, or the reader would take it for two
// tokens, and every later note would take another note's syllable. Typed or pasted, it is
// refused with a word; the chart read back as the phone reads it gives each of 40 notes its own
// syllable.
TEST_F(TypingTest, theSyllableFieldRefusesWhatTheChartWouldReadOtherwiseAndEveryNoteReadsBackItsOwn) {
    const QString hash = QStringLiteral("Слог не может начинаться с «#» — телефон примет его за комментарий");
    const QString split = QStringLiteral(
        "В слоге не может быть пробела или переноса строки — телефон прочтёт его как два слога");
    const struct {
        const char* what;
        int note; // 0-based, in time order
        QString typed;
        bool paste;
        QString expected;
        QString refusal; // empty: none
    } cases[] = {
        {"# typed on note 1", 0, QStringLiteral("#x"), false, QStringLiteral("x"), hash},
        {"# typed on note 17", 16, QStringLiteral("#x"), false, QStringLiteral("x"), hash},
        {"# after a blank", 16, QStringLiteral(" #x"), false, QStringLiteral("x"), hash},
        {"# pasted on note 17", 16, QStringLiteral("#x"), true, QStringLiteral("s16"), hash},
        {"# inside a syllable", 16, QStringLiteral("ла#"), false, QStringLiteral("ла#"), {}},
        {"two words typed: the second one is refused", 16, QStringLiteral("и я"), false, QStringLiteral("и"),
         split},
        {"a line break pasted", 16, QStringLiteral("ля\nля"), true, QStringLiteral("s16"), split},
        {"a line separator pasted", 16, QStringLiteral("ля\u2028ля"), true, QStringLiteral("s16"), split},
        {"a no-break space pasted", 16, QStringLiteral("и\u00A0я"), true, QStringLiteral("s16"), split},
        {"a blank typed after the syllable", 16, QStringLiteral("ла "), false, QStringLiteral("ла"), {}},
        {"a line break pasted after the syllable",
         16,
         QStringLiteral("ла\n"),
         true,
         QStringLiteral("ла"),
         {}},
        {"a byte-order mark the chart trims", 16, QStringLiteral("\uFEFFла"), true, QStringLiteral("ла"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeskNotes notes;
        for (int i = 0; i < 40; ++i)
            notes.append(note(60 + i % 12, 480 * i, 480, QStringLiteral("s%1").arg(i)));
        open(notes);
        shell.snackBars().removeAll();
        const std::int64_t tick = 480 * c.note;
        press(at(60 + c.note % 12, tick, 10));
        release(at(60 + c.note % 12, tick, 10));
        key(Qt::Key_F2);
        QLineEdit* field = ui().syllable->lineEdit();
        ASSERT_TRUE(field->hasFocus());
        if (c.paste) {
            QGuiApplication::clipboard()->setText(c.typed);
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        } else {
            testing::typeText(field, c.typed);
        }
        const QString shown = snackText();
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_EQ(project().notes[c.note]->syllable, c.expected);
        EXPECT_EQ(shown, c.refusal);

        const ParsedSong song = DeskTrial::parseArtifacts(project().buildArtifacts());
        ASSERT_EQ(song.notes.size(), 40);
        for (qsizetype i = 0; i < 40; ++i)
            EXPECT_EQ(song.notes[i].syllable, project().notes[i]->syllable) << i;
        shell.navigator().pop();
        settle();
    }
}

// A tempo is committed to the hundredth that the field shows and the text file holds, so that
// the MIDI file's tempo and the header's agree and the phone stretches nothing.
TEST_F(TypingTest, aTypedTempoIsRoundedToTheHundredthSoThatTheMidiAndTheHeaderAgree) {
    const struct {
        QString typed;
        double bpm;
    } cases[] = {
        {QStringLiteral("60.125"), 60.13},
        {QStringLiteral("10,004"), 10.0},
        {QStringLiteral("99.999"), 100.0},
        {QStringLiteral("140"), 140.0},
        // By the decimal typed: in binary 9.995 × 100 is just below 999.5.
        {QStringLiteral("9.995"), 10.0},
        {QStringLiteral("9,995"), 10.0},
        {QStringLiteral("0.09995e2"), 10.0},
        {QStringLiteral("128.015"), 128.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open({note(60, 0, 480), note(62, 115200, 480)}); // the second note 4 minutes in at 60 bpm
        type(ui().bpm, c.typed, true);
        EXPECT_EQ(project().bpm, c.bpm);
        EXPECT_EQ(ui().bpm->text(), c.bpm == c.typed.toDouble() ? c.typed : fieldDecimal(c.bpm));
        const DeskTrial trial = DeskTrial::fromProject(project(), 0, 1);
        EXPECT_EQ(trial.txtBpm, c.bpm);
        EXPECT_NEAR(trial.tempoScale, 1, 5e-6); // whole microseconds a quarter in the MIDI file
        EXPECT_NEAR(trial.song.notes[1].start * trial.tempoScale, 115200 * 60 / c.bpm / 480, 1e-4);
        shell.navigator().pop();
        settle();
    }
}

// A tempo outside 10..999 once rounded, or no number, leaves the tempo in force and says what
// the field takes, rather than silently going back.
TEST_F(TypingTest, aTypedTempoOutsideTheBoundsOrNoNumberSaysTheRangeAndKeepsTheTempo) {
    for (const QString& typed : {QStringLiteral("999.995"), QStringLiteral("5000"), QStringLiteral("0"),
                                 QStringLiteral("9.994"), QStringLiteral("abc"), QString()}) {
        SCOPED_TRACE(typed.toStdString());
        auto opened = std::make_shared<DeskProject>();
        opened->bpm = 100;
        opened->notes = {note(60, 0, 480)};
        open(opened);
        shell.snackBars().removeAll();
        QLineEdit* edit = ui().bpm->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        testing::typeText(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        settle();
        EXPECT_EQ(project().bpm, 100);
        EXPECT_EQ(ui().bpm->text(), "100.00");
        EXPECT_EQ(snackText(), "Темп — число от 10 до 999 BPM; он остался прежним");
        shell.navigator().pop();
        settle();
    }
}

// A step in time alone keeps every key, also those outside the rows (kept by an import), and a
// note at tick 0 stays there.
TEST_F(TypingTest, aStepInTimeKeepsEveryKeyAndStopsAtTickZero) {
    using Keys = std::vector<std::int64_t>;
    using Ticks = std::vector<std::int64_t>;
    const struct {
        const char* what;
        std::function<void()> step;
        Ticks starts;
        Keys keys;
    } cases[] = {
        {"Right", [this] { key(Qt::Key_Right); }, {120, 600, 1080}, {30, 60, 90}},
        {"Left", [this] { key(Qt::Key_Left); }, {0, 360, 840}, {30, 60, 90}},
        {"a drag of the visible note two cells right",
         [this] { drag(at(60, 480, 30), at(60, 720, 30)); },
         {240, 720, 1200},
         {30, 60, 90}},
        {"Up still keeps a step within the rows", [this] { key(Qt::Key_Up); }, {0, 480, 960}, {36, 61, 84}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open({note(30, 0, 480), note(60, 480, 480), note(90, 960, 480)});
        focusRoll();
        key(Qt::Key_A, Qt::ControlModifier);
        c.step();
        Ticks starts;
        Keys keys;
        for (const auto& n : project().notes) {
            starts.push_back(n->startTick);
            keys.push_back(n->midi);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(undoSteps(), 1);
        shell.navigator().pop();
        settle();
    }
}

// The clipboard's starts count from the earliest copied note, whatever order the notes were drawn
// in: a part whose list is not in time order pastes whole, nothing before the cursor.
TEST_F(TypingTest, copyingNotesOutOfTimeOrderKeepsThemAfterTheirEarliest) {
    open({note(62, 960, 240), note(60, 0, 480), note(64, 480, 240)});
    focusRoll();
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(state().clipboard.size(), 3);
    EXPECT_EQ(state().clipboard[0], DeskNote({60, 0, 480}));
    EXPECT_EQ(state().clipboard[1], DeskNote({64, 480, 240}));
    EXPECT_EQ(state().clipboard[2], DeskNote({62, 960, 240}));
    screen().state().playhead = 16;
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(project().notes.size(), 6);
    EXPECT_EQ(project().notes[3]->startTick, 1920);
    EXPECT_EQ(project().notes[4]->startTick, 2400);
    EXPECT_EQ(project().notes[5]->startTick, 2880);
}

} // namespace
} // namespace kiv
