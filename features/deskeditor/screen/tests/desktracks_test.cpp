// The tracks panel and the inspector: adding, muting, re-levelling, exporting and removing
// tracks, the key's status per track, the selection's description, the syllable field.
#include "core/audio/wavwriter.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "platform/media/ffmpegmediaservice.h"
#include "rollfixture.h"
#include "testsupport/accessiblenames.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>

namespace kiv {
namespace {

using testing::note;

// A track with only a path and a name. Volume and mute keep their defaults.
std::shared_ptr<DeskTrack> track(const QString& path, const QString& name) {
    auto made = std::make_shared<DeskTrack>();
    made->path = path;
    made->name = name;
    return made;
}

// Records what the screen asks of its octave check.
class RecordingOctaveCheck : public DeskOctaveWatch {
public:
    explicit RecordingOctaveCheck(QStringList* log) : m_log(log) {}
    // Logs "watch N" with the track count on every call and returns null, so no track is ever
    // reported to it.
    std::shared_ptr<DeskTrack> watch(const DeskTracks& tracks) override {
        *m_log << QStringLiteral("watch %1").arg(tracks.size());
        return nullptr;
    }
    void dispose() override {}

private:
    QStringList* m_log;
};

class TracksTest : public testing::RollTest {
protected:
    const DeskEditorWidgets& ui() const { return screen().widgets(); }
    const DeskTrackRowWidgets& row(int i) const { return ui().tracks.at(size_t(i)); }
    // Returns the engine calls logged after index from, so a check sees only what one action
    // caused.
    QStringList callsSince(qsizetype from) { return engine().calls.mid(from); }
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        // Settling after each click lets the screen rebuild before the next check.
        settle();
    }
};

TEST_F(TracksTest, anAddedTrackIsNamedAfterItsFileAndTheOctaveCheckWatchesItThreeSecondsLater) {
    QStringList octave;
    // Installed before open, so the screen creates this recording check instead of the real one.
    environment.makeOctaveCheck = [&octave] { return std::make_unique<RecordingOctaveCheck>(&octave); };
    QTemporaryDir folder;
    const QString path = folder.filePath("Вокал.flac");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These bytes are not audio, which does not matter here because this test never decodes the
    // file.
    file.write("not decoded here");
    file.close();

    open({note(60, 0, 480)});
    // Opening the editor watches once, with zero tracks.
    EXPECT_EQ(octave, QStringList({"watch 0"}));
    dialogs.answer(path);
    const qsizetype calls = engine().calls.size();
    click(ui().addTrack);
    EXPECT_EQ(dialogs.asked.last(), "Добавить mp3-дорожку");
    // The picker asks to add an mp3 track but offers five extensions.
    EXPECT_EQ(dialogs.offeredExtensions, QStringList({"mp3", "wav", "m4a", "ogg", "flac"}));
    ASSERT_EQ(project().tracks.size(), 1);
    const std::shared_ptr<DeskTrack> added = project().tracks[0];
    // The name is the file's base name without extension. Volume starts at 0.8 and the track is
    // unmuted.
    EXPECT_EQ(*added, (DeskTrack{path, "Вокал", 0.8, false}));
    EXPECT_EQ(row(0).name->text(), "Вокал");
    // Adding a track makes exactly one engine call, setTracks, after which the engine holds the
    // project's track list.
    EXPECT_EQ(callsSince(calls), QStringList({"setTracks"}));
    EXPECT_EQ(engine().tracks, project().tracks);
    EXPECT_TRUE(state().session->dirty());
    // The octave check re-watches after a delay: nothing has happened at 2.9 s, and "watch 1" has
    // arrived by 3.1 s.
    passMs(2900);
    EXPECT_EQ(octave, QStringList({"watch 0"}));
    passMs(200);
    EXPECT_EQ(octave, QStringList({"watch 0", "watch 1"}));

    // Mute sends the volume with the opposite mute; the engine writes both into the track.
    screen().session().markSaved(screen().session().revision());
    // markSaved at the current revision clears dirty first, so each dirty check below proves that
    // the action itself marked the session.
    click(row(0).mute);
    EXPECT_TRUE(state().session->dirty());
    // Mute sends the current volume together with the muted flag, and the tooltip switches to the
    // action that undoes it.
    EXPECT_EQ(engine().calls.last(), "setTrackVolume 0 0.8 muted");
    EXPECT_TRUE(added->muted);
    EXPECT_EQ(row(0).mute->toolTip(), "Включить звук");
    click(row(0).mute);
    EXPECT_FALSE(added->muted);
    EXPECT_EQ(row(0).mute->toolTip(), "Заглушить");
    screen().session().markSaved(screen().session().revision());
    row(0).volume->setValue(35); // as a drag moves it
    EXPECT_TRUE(state().session->dirty());
    // The slider runs in hundredths, so 35 becomes a volume of 0.35.
    EXPECT_DOUBLE_EQ(added->volume, 0.35);
    EXPECT_EQ(engine().calls.last(), "setTrackVolume 0 0.35");

    screen().session().markSaved(screen().session().revision());
    click(row(0).remove);
    EXPECT_TRUE(state().session->dirty());
    EXPECT_TRUE(project().tracks.isEmpty());
    EXPECT_TRUE(ui().tracks.empty());
    EXPECT_EQ(engine().calls.last(), "setTracks");
    EXPECT_EQ(engine().trackCount, 0);
    EXPECT_TRUE(QFile::exists(path)); // the file stays
    EXPECT_EQ(undoSteps(), 0);        // track changes are not undoable
    passMs(3100);
    EXPECT_EQ(octave.last(), "watch 0"); // no vocal any more: cleared at once
}

TEST_F(TracksTest, theGuideSliderReachesTheEngineAndMarksNothing) {
    open({note(60, 0, 480)});
    // The guide slider starts at 100, meaning 1.0. Moving it to 40 sends 0.4 to the engine without
    // dirtying the session or adding an undo step.
    ASSERT_EQ(ui().guideVolume->value(), 100);
    ui().guideVolume->setValue(40);
    settle();
    EXPECT_EQ(engine().calls.last(), "setGuideVolume 0.4");
    EXPECT_FALSE(state().session->dirty());
    EXPECT_EQ(undoSteps(), 0);
}

// The key's status line of a track, as the engine reports it after a key change.
TEST_F(TracksTest, eachRowTellsWhetherTheKeyReachedItsTrack) {
    // Without a key shift, no line is shown. With a shift, any non-empty status and accepted
    // filters give green "changed". Rejected filters give amber "unchanged". An empty status gives
    // amber "not yet applied". The general note below the rows appears only when the filters were
    // rejected.
    struct Case {
        int transpose;
        QString status;
        bool filtersOk;
        const char* line; // none: no line
        QRgb color;
    };
    const QRgb green = 0xFF2FBF71, amber = 0xFFFFB020;
    const Case cases[] = {
        {0, "сдвиг ×1.122 · rubberband", true, nullptr, 0},
        {2, "сдвиг ×1.122 · rubberband", true, "тональность изменена", green},
        {2, "сдвиг ×1.122 · scaletempo", true, "тональность изменена", green},
        {2, "rubberband", true, "тональность изменена", green},
        {2, "фильтр не принят", false, "тональность не изменилась — звучит исходная", amber},
        {2, "", true, "тональность ещё не применена", amber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString() + " at " + std::to_string(c.transpose));
        auto project = std::make_shared<DeskProject>();
        project->transpose = c.transpose;
        project->tracks.append(track("/songs/minus.mp3", "minus"));
        open(project);
        // The pitch status is set after open, so rebuild() is needed before the rows show it.
        engine().pitch = {c.status};
        engine().filtersOk = c.filtersOk;
        screen().rebuild();
        settle();
        const QLabel* line = row(0).pitch;
        EXPECT_EQ(line->isVisible(), c.line != nullptr);
        if (c.line) {
            EXPECT_EQ(line->text(), c.line);
            EXPECT_EQ(line->palette().color(QPalette::WindowText).rgba(), c.color);
        }
        EXPECT_EQ(ui().pitchNote->isVisible(), !c.filtersOk);
        EXPECT_EQ(ui().pitchNote->text(),
                  "В этой версии тональность mp3-дорожек не меняется — только у гида.");
        // Popping the editor gives each case a fresh screen.
        shell.navigator().pop();
        settle();
    }
}

TEST_F(TracksTest, exportIsOfferedOnlyOnceTempoOrKeyDifferAndHandsOverAllTrackPaths) {
    struct Call {
        QStringList paths;
        std::shared_ptr<DeskTrack> track;
        int semitones;
        double tempo;
    };
    std::vector<Call> exported;
    // Records every export request in place of the real flow.
    environment.exportTrack = [&exported](QWidget*, QStringList paths, std::shared_ptr<DeskTrack> which,
                                          int semitones, double tempo) -> QCoro::Task<void> {
        exported.push_back({paths, which, semitones, tempo});
        co_return;
    };
    auto project = std::make_shared<DeskProject>();
    project->tracks = {track("/songs/minus.mp3", "minus"), track("/songs/vocal.wav", "vocal")};
    open(project);
    struct Case {
        double speed;
        int transpose;
        bool enabled;
    };
    // Export is enabled only when speed differs from 1 or transpose differs from 0, and the
    // tooltip states the reason either way.
    for (const Case& c : {Case{1, 0, false}, Case{1.05, 0, true}, Case{1, -1, true}}) {
        SCOPED_TRACE(c.speed);
        QCoro::Task<void> speed = engine().setSpeed(c.speed);
        QCoro::Task<void> key = engine().setTranspose(c.transpose);
        (void)speed;
        (void)key;
        screen().rebuild();
        QToolButton* button = row(1).exportButton;
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->toolTip(), c.enabled ? "Сохранить дорожку с этим темпом и тональностью…"
                                               : "Темп и тональность не менялись — сохранять нечего");
    }
    // The last case leaves speed 1 and key -1, so the export receives -1 semitones, tempo 1, every
    // track path in project order and the second track.
    click(row(1).exportButton);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].paths, QStringList({"/songs/minus.mp3", "/songs/vocal.wav"}));
    EXPECT_EQ(exported[0].track, project->tracks[1]);
    EXPECT_EQ(exported[0].semitones, -1);
    EXPECT_DOUBLE_EQ(exported[0].tempo, 1);

    // Without the export flow in the program the button stays disabled.
    environment.exportTrack = nullptr;
    // With exportTrack cleared, the button stays disabled even though the project opens at speed
    // 1.5, which is passed on to the engine.
    auto other = std::make_shared<DeskProject>();
    other->speed = 1.5;
    other->tracks.append(track("/songs/minus.mp3", "minus"));
    open(other);
    EXPECT_DOUBLE_EQ(engine().speed(), 1.5);
    EXPECT_FALSE(row(0).exportButton->isEnabled());
}

// A track whose file holds no sound, though its name says audio, is marked in its row with the
// send dialog's words, as the real decoding service finds it; an audio file is not marked, and a
// track added later is probed too.
TEST_F(TracksTest, aTrackWhoseFileHoldsNoSoundIsMarkedNotAudio) {
    // The real ffmpeg service probes the files, so each row's verdict comes from real decoding.
    FfmpegMediaService ffmpeg;
    environment.media = &ffmpeg;
    QTemporaryDir folder;
    const auto write = [&folder](const char* name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // 4096 pseudo-random bytes from a fixed seed. Each step applies a linear congruential update
    // and keeps the state's top byte.
    QByteArray noise(4096, 0);
    quint32 state = 12345; // the same bytes every run
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    const QString wav = folder.filePath("vocal.wav");
    // One channel at 44100 Hz, 4410 frames at a constant 0.25, so a tenth of a second of real
    // sound.
    WavWriter writer = WavWriter::open(wav, 1, 44100);
    writer.writeFrames(std::vector<std::vector<float>>{std::vector<float>(4410, 0.25f)}, 0, 4410);
    writer.close();
    auto project = std::make_shared<DeskProject>();
    project->notes = {note(60, 0, 480)};
    // Four tracks: real audio, text named as mp3, noise named as wav and an empty flac. Only the
    // first is expected to stay unmarked.
    project->tracks = {track(wav, "vocal"), track(write("text.mp3", "это не звук, а текст\n"), "text"),
                       track(write("noise.wav", noise), "noise"), track(write("empty.flac", {}), "empty")};
    open(project);
    // isHidden looks only at the label's own flag, so the check does not depend on whether its
    // parents are visible.
    const auto marked = [this](int i) { return !row(i).notAudio->isHidden(); };
    // The probes answer asynchronously, so the test waits up to 20 s for all three marks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked(1) && marked(2) && marked(3); }, 20000));
    QThreadPool::globalInstance()->waitForDone(); // the audio file's probe has answered too
    settle();
    EXPECT_FALSE(marked(0));
    EXPECT_EQ(row(1).notAudio->text(), "не аудио: формат файла не распознан");
    // The wording for the noise and empty files varies, so only the shared prefix is checked.
    for (int i : {2, 3})
        EXPECT_TRUE(row(i).notAudio->text().startsWith("не аудио: "))
            << row(i).notAudio->text().toStdString();

    // A track added after opening is probed too, and its mark appears in the new fifth row.
    dialogs.answer(write("late.mp3", "и это текст"));
    click(ui().addTrack);
    ASSERT_EQ(project->tracks.size(), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked(4); }, 20000));
    EXPECT_EQ(row(4).notAudio->text(), "не аудио: формат файла не распознан");
    EXPECT_FALSE(marked(0));
}

TEST_F(TracksTest, trackNamesAreShownAsPlainText) {
    auto project = std::make_shared<DeskProject>();
    // A name that looks like HTML must be shown literally, so the label uses plain text format.
    project->tracks.append(track("/songs/x.mp3", "<img src=x.png>"));
    open(project);
    EXPECT_EQ(row(0).name->textFormat(), Qt::PlainText);
    EXPECT_EQ(row(0).name->text(), "<img src=x.png>");
}

// A screen reader names each control by what it is for: the label beside it or its track, never
// only the value it holds.
TEST_F(TracksTest, everyControlOfTheEditorHasANameOfItsOwn) {
    auto project = std::make_shared<DeskProject>();
    project->artist = "Лена Вьюгина";
    project->title = "Снег над городом";
    project->notes = {note(60, 0, 480, "Снег"), note(62, 480, 480)};
    for (int i = 0; i < 40; ++i)
        project->notes.append(note(60 + i % 12, 960 + i * 960, 480));
    project->tracks.append(track("/songs/Вокал.mp3", "Вокал"));
    project->tracks.append(track("/songs/Минус.flac", "Минус"));
    open(project);
    // Clicks inside the first note so the naming check also covers the controls shown for a
    // selection.
    QTest::mouseClick(field(), Qt::LeftButton, {}, inView(at(60, 0, 4)));
    settle();

    // everyControlNamed fails if any control lacks a name of its own. The list below then checks
    // that per-track volumes carry their track's name.
    EXPECT_TRUE(testing::everyControlNamed(screen()));
    const QStringList names = testing::controlNames(screen());
    for (const char* expected :
         {"Артист", "Название", "BPM", "Сдвиг нот", "Темп", "Темп, множитель", "Тональность",
          "Тональность, полутоны", "Громкость: Гид (ноты)", "Громкость: Вокал", "Громкость: Минус",
          "Прокрутка по песне", "Масштаб по времени", "Масштаб по высоте", "Прокрутка по высоте нот"})
        EXPECT_TRUE(names.contains(expected)) << expected << " among " << names.join(" | ").toStdString();

    // The quick syllable panel's text, once it is open.
    QTest::mouseClick(ui().quickSyllables, Qt::LeftButton);
    settle();
    ASSERT_NE(ui().syllablePanel, nullptr);
    EXPECT_TRUE(testing::everyControlNamed(screen())) << "with the syllable panel";
    EXPECT_TRUE(testing::controlNames(screen()).contains("Слоги по нотам"));
}

TEST_F(TracksTest, theInspectorDescribesTheSelectionAndItsLengthButtonsKeepANoteInBounds) {
    auto project = std::make_shared<DeskProject>();
    project->transpose = 2;
    // The second note starts at 2 × 1920 + 240 ticks and lasts 60 ticks. The key is shifted two
    // semitones up.
    project->notes = {note(60, 0, 480), note(62, 1920 * 2 + 240, 60, "ля"), note(64, 480, 480)};
    open(project);
    EXPECT_EQ(ui().selectionText->text(), "Ничего не выделено");
    EXPECT_TRUE(ui().syllableHint->isVisible());
    EXPECT_FALSE(ui().syllableBox->isVisible());
    EXPECT_FALSE(ui().shorter->isVisible());
    // Three notes, of which only one has a syllable, so two are without one.
    EXPECT_EQ(ui().noteCount->text(), "нот: 3");
    EXPECT_EQ(ui().withoutSyllable->text(), "без слога: 2");
    EXPECT_TRUE(ui().withoutSyllable->isVisible());

    screen().state().selection.selectOnly(project->notes[0]);
    screen().rebuild();
    // With the shift of 2, MIDI 60 written as C4 sounds as D4. Tick 0 is bar 1, and 480 ticks show
    // as 4.0 cells, so a cell is 120 ticks.
    EXPECT_EQ(ui().selectionText->text(), "Нота D4 (в записи C4) · такт 1 · длина 4,0 клетки");
    EXPECT_FALSE(ui().syllableHint->isVisible());
    EXPECT_TRUE(ui().syllableBox->isVisible());
    screen().state().selection.selectOnly(project->notes[1]);
    screen().rebuild();
    // 4080 ticks lie in bar 3 with 1920-tick bars, and 60 ticks are half a cell.
    EXPECT_EQ(ui().selectionText->text(), "Нота E4 (в записи D4) · такт 3 · длина 0,5 клетки");
    click(ui().shorter);
    EXPECT_EQ(project->notes[1]->durationTicks, 60); // a 32nd is the shortest
    click(ui().longer);
    // From 60, the longer button adds one 120-tick cell, giving 180.
    EXPECT_EQ(project->notes[1]->durationTicks, 180);
    // The press that changed nothing left a step equal to the state, which the next one skips.
    EXPECT_EQ(undoSteps(), 1);
    for (const auto& n : project->notes)
        screen().state().selection.add(n);
    screen().rebuild();
    EXPECT_EQ(ui().selectionText->text(), "Выделено нот: 3");
    // With all three notes selected, delete removes every one of them.
    click(ui().deleteSelected);
    EXPECT_TRUE(project->notes.isEmpty());
}

TEST_F(TracksTest, theZoomSlidersFollowTheViewWithoutZoomingAgain) {
    open({note(60, 0, 480)});
    // Zooming by 27.6/24 gives a cell width of exactly 27.6. The slider follows by rounding to 28
    // without zooming again, so the width stays unrounded.
    screen().zoomAt(27.6 / 24, 0);
    settle();
    EXPECT_DOUBLE_EQ(state().cellW, 27.6);
    // Moving the sliders themselves sets the cell width and row height directly to their values.
    EXPECT_EQ(ui().cellWidth->value(), 28);
    ui().cellWidth->setValue(40);
    settle();
    EXPECT_DOUBLE_EQ(state().cellW, 40);
    ui().rowHeight->setValue(30);
    settle();
    EXPECT_DOUBLE_EQ(state().rowH, 30);
}

class SyllableFieldTest : public TracksTest {
protected:
    // The inspector's syllable line edit. The helpers settle after typing and Enter so the screen
    // has applied each step.
    QLineEdit* field() const { return ui().syllable->lineEdit(); }
    QStringList syllables() const {
        QStringList found;
        for (const auto& n : project().sortedNotes())
            found << n->syllable.value_or("(none)");
        return found;
    }
    void typeInField(const QString& text) {
        testing::typeText(field(), text);
        settle();
    }
    void enter() {
        QTest::keyClick(field(), Qt::Key_Return);
        settle();
    }
};

TEST_F(SyllableFieldTest, enterRecordsTheSyllableAsOneStepAndMovesToTheNextNote) {
    // Listed out of time order: the field moves on in time order.
    open({note(64, 960, 480), note(60, 0, 480, "до"), note(62, 480, 480, "ре")});
    const std::shared_ptr<DeskNote> first = project().notes[1], second = project().notes[2],
                                    last = project().notes[0];
    // F2 with exactly one selected note focuses the field with the note's syllable selected, so
    // typing replaces it.
    screen().state().selection.selectOnly(first);
    screen().rebuild();
    roll()->setFocus();
    QTest::keyClick(roll(), Qt::Key_F2);
    settle();
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->selectedText(), "до");

    typeInField("ла ");
    EXPECT_EQ(first->syllable, "ла"); // the note follows the typing, trimmed
    EXPECT_EQ(field()->text(), "ла ");
    // Typing updates the note live and dirties the session, but creates no undo step until Enter.
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_TRUE(state().session->dirty());
    enter();
    EXPECT_EQ(state().selection.notes(), DeskNotes({second}));
    // Enter commits one step and selects the next note in time order, with the cursor after its
    // syllable so typing can go on.
    EXPECT_EQ(field()->text(), "ре");
    EXPECT_EQ(field()->cursorPosition(), 2);
    EXPECT_TRUE(field()->hasFocus()); // syllables are typed note after note
    EXPECT_EQ(undoSteps(), 1);

    // Blanks clear the syllable.
    field()->selectAll();
    // Whitespace alone clears the syllable when committed.
    typeInField("   ");
    enter();
    EXPECT_EQ(syllables(), QStringList({"ла", "(none)", "(none)"}));
    EXPECT_EQ(state().selection.notes(), DeskNotes({last}));

    typeInField("ми");
    enter();
    // Enter on the last note keeps it selected and only shows a hint.
    EXPECT_EQ(snackText(), "Это последняя нота");
    EXPECT_EQ(state().selection.notes(), DeskNotes({last}));
    EXPECT_EQ(syllables(), QStringList({"ла", "(none)", "ми"}));

    // Each undo gives back one note's syllable as it was before its typing, nothing else.
    QAction* undo = ui().menuBar->item("Отменить");
    // There are three committed steps. Each undo restores one note's earlier syllable, and undoing
    // all of them leaves nothing selected and an empty field.
    undo->trigger();
    settle();
    EXPECT_EQ(syllables(), QStringList({"ла", "(none)", "(none)"}));
    undo->trigger();
    undo->trigger();
    settle();
    EXPECT_EQ(syllables(), QStringList({"до", "ре", "(none)"}));
    EXPECT_EQ(state().selection.size(), 0);
    EXPECT_EQ(field()->text(), "");
}

TEST_F(SyllableFieldTest, f2WantsExactlyOneSelectedNoteAndEscapeLeavesTheField) {
    open({note(60, 0, 480), note(62, 480, 480), note(64, 960, 480)});
    roll()->setFocus();
    // F2 with nothing selected shows a hint. With three selected, it shows the count and the menu
    // item is disabled.
    QTest::keyClick(roll(), Qt::Key_F2);
    EXPECT_EQ(snackText(), "Выдели ноту щелчком, потом нажми F2 и впиши слог");
    QTest::keyClick(roll(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(roll(), Qt::Key_F2);
    EXPECT_EQ(snackText(), "Слог вписывается в одну ноту, а выделено нот: 3");
    EXPECT_FALSE(ui().menuBar->item("Слог выделенной ноты")->isEnabled());

    // A double click on a note opens its field.
    press(at(62, 600));
    release(at(62, 600));
    // A second press soon after the first counts as a double click, which selects the note and
    // focuses its field.
    press(at(62, 600), Qt::LeftButton, 100);
    release(at(62, 600));
    settle();
    EXPECT_EQ(state().selection.notes(), DeskNotes({project().notes[1]}));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_TRUE(ui().menuBar->item("Слог выделенной ноты")->isEnabled());
    // Escape leaves the field and returns focus to the roll.
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_TRUE(roll()->hasFocus());
}

} // namespace
} // namespace kiv
