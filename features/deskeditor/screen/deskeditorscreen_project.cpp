// The editor's operations that reach beyond the grid: saving in place and as a new folder, MIDI
// import, the trial run, sending to the phone, and leaving with unsaved edits (the window's close
// and the menu's project actions). Every flow checks after each wait that the screen is still
// shown, and stops silently when it is not.
#include "core/base/tasks.h"
#include "core/base/usererror.h"
#include "core/music/midiparser.h"
#include "core/ui/dialogs.h"
#include "core/ui/filedialogs.h"
#include "core/ui/numbertexts.h"
#include "core/ui/snackbars.h"
#include "core/ui/themedbutton.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskactions.h"
#include "features/deskeditor/screen/deskfield.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QToolButton>

#include <stdexcept>

namespace kiv {

namespace {

constexpr std::chrono::seconds kSavedDuration{3};
constexpr std::chrono::seconds kSaveFailedDuration{4};
constexpr std::chrono::seconds kTrialNoticeDuration{5};

const QString kSaveFolderTitle = QStringLiteral("Выбери, куда сохранить папку проекта");
const QString kSaveRunningText = QStringLiteral("Сохранение ещё идёт: дождись, пока оно закончится");

DialogButton button(const QString& label, ButtonLook look, const QVariant& value) {
    DialogButton made;
    made.label = label;
    made.look = look;
    made.value = value;
    return made;
}

// The list of what a save writes over, with the note count; the song files by the names they have
// there. `warnings` are lines of their own before the word on the audio tracks.
QString overwriteBody(const QString& folder, const DeskSongFiles& names, qsizetype notes,
                      bool replacesTrackCopies, const QStringList& warnings = {}) {
    const QString n = QString::number(notes);
    QString lines;
    for (const QString& warning : warnings)
        lines += warning + u'\n';
    return QStringLiteral("Папка: ") + QDir::toNativeSeparators(folder) +
           QStringLiteral("\n\nБудут перезаписаны:\n  ") + names.midi + QStringLiteral(" — ноты (") + n +
           QStringLiteral(")\n  ") + names.text +
           QStringLiteral(" — название, темп, сдвиг нот и текст песни\n  ") + names.chart +
           QStringLiteral(" — слоги по нотам (") + n +
           QStringLiteral(")\n  project.json — проект для следующего открытия\n\n") + lines +
           (replacesTrackCopies
                ? QStringLiteral("Копии аудиодорожек с теми же именами в папке audio заменятся.")
                : QStringLiteral("Аудиодорожки не трогаются."));
}

// What a save in place would take from the user beyond the list: files another window or program
// wrote since this one read or wrote them, and the other parts of an arrangement in the MIDI file
// that the part alone replaces.
QStringList inPlaceWarnings(const DeskProject& project, const QString& midi) {
    QStringList warnings;
    if (const QStringList changed = project.filesChangedOnDisk(); !changed.isEmpty())
        warnings << QStringLiteral("С тех пор как это окно их открыло или сохранило, на диске изменились: ") +
                        changed.join(QStringLiteral(", ")) + u'.';
    QFile file(*project.dir + u'/' + midi);
    if (file.open(QIODevice::ReadOnly)) {
        QStringList others = DeskProject::otherNoteTracks(file.readAll());
        if (!others.isEmpty()) {
            for (QString& name : others)
                name = u'«' + name + u'»';
            warnings << QStringLiteral("В ") + midi +
                            QStringLiteral(" есть и другие дорожки с нотами, они пропадут: ") +
                            others.join(QStringLiteral(", ")) +
                            QStringLiteral(". Чтобы сохранить их, выбери «Сохранить как папку…».");
        }
    }
    return warnings;
}

// Shows in the menu bar that a save is writing the project, for as long as it lives: a save as a
// new folder may copy a large track for seconds with nothing else on the screen. It goes however
// the save ends, and asks nothing of the window's close, which waits for the save itself.
class SavingSign {
public:
    explicit SavingSign(DeskMenuBar* bar) : m_bar(bar) {
        bar->setActivity(QStringLiteral("Идёт сохранение…"));
    }
    SavingSign(const SavingSign&) = delete;
    SavingSign& operator=(const SavingSign&) = delete;
    ~SavingSign() {
        if (m_bar)
            m_bar->setActivity({});
    }

private:
    QPointer<DeskMenuBar> m_bar;
};

QString leaveValue(const ModalAnswer& answer) {
    return answer ? answer->toString() : QString();
}

// Marks a save under way, its questions and picker included, for as long as it lives; whoever
// waits for that save goes on once it ends, however it ends, told whether it wrote the project.
class SaveRun {
public:
    explicit SaveRun(DeskEditorScreen* screen)
        : m_screen(screen), m_done(std::make_shared<detail::Completion<bool>>()) {
        screen->state().saving = m_done;
    }
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;
    ~SaveRun() {
        if (m_screen && m_screen->state().saving == m_done)
            m_screen->state().saving.reset();
        m_done->complete(m_wrote);
    }

    // The files hold the project as the save took it.
    void wrote() { m_wrote = true; }

private:
    QPointer<DeskEditorScreen> m_screen;
    std::shared_ptr<detail::Completion<bool>> m_done;
    bool m_wrote = false;
};

} // namespace

void DeskEditorScreen::bindProjectActions() {
    m_operations.onSave = [this] { startDetached(save()); };
    m_operations.onSaveAs = [this] { startDetached(saveAs()); };
    m_operations.onImportMidi = [this] { startDetached(importMidi()); };
    // A flow that is not part of the program leaves its items and buttons disabled.
    if (m_environment.prepareTrial && m_environment.openTrial)
        m_operations.onTest = [this] { startDetached(test()); };
    if (m_environment.sendToPhone)
        m_operations.onSendToPhone = [this] { startDetached(sendToPhone()); };
    const auto run = [this](std::function<void()> DeskMenuOperations::*operation) {
        return [this, operation] {
            if (m_operations.*operation)
                (m_operations.*operation)();
        };
    };
    connect(m_ui.save, &QPushButton::clicked, this, run(&DeskMenuOperations::onSave));
    connect(m_ui.importMidi, &QToolButton::clicked, this, run(&DeskMenuOperations::onImportMidi));
    connect(m_ui.test, &QPushButton::clicked, this, run(&DeskMenuOperations::onTest));
    connect(m_ui.send, &QPushButton::clicked, this, run(&DeskMenuOperations::onSendToPhone));
    m_exitHook = new ExitHook(this, [this] { return onExitRequested(); });
}

// --- saving ------------------------------------------------------------------------------------

// Answers whether the files in `folder` may be written over. Writing back into the project's own
// folder (no track copies), the question also names the files there that someone else wrote
// meanwhile and the tracks of the MIDI file that the part alone replaces.
QCoro::Task<bool> DeskEditorScreen::askOverwrite(QString folder, QString stem, bool replacesTrackCopies) {
    MessageSpec spec;
    spec.title = QStringLiteral("Перезаписать файлы песни?");
    const DeskSongFiles names = DeskProject::songFiles(folder, stem);
    spec.body = overwriteBody(folder, names, project().notes.size(), replacesTrackCopies,
                              replacesTrackCopies ? QStringList() : inPlaceWarnings(project(), names.midi));
    spec.buttons = {button(QStringLiteral("Отмена"), ButtonLook::text, false),
                    button(QStringLiteral("Перезаписать"), ButtonLook::filled, true)};
    QCoro::Task<ModalAnswer> asked = showMessage(this, std::move(spec));
    const ModalAnswer answer = co_await asked;
    co_return answer && answer->toBool();
}

// Tells the user that a save is under way and answers true while one is: what asks for another
// save (or for an edit that waits for none, a MIDI import) is refused rather than run beside it.
bool DeskEditorScreen::refusedDuringSave() {
    if (!m_state.saving)
        return false;
    toast(kSaveRunningText);
    return true;
}

// Waits for the save under way, if any: answers whether it wrote the project (false with none).
QCoro::Task<bool> DeskEditorScreen::saveEnded() {
    const std::shared_ptr<detail::Completion<bool>> running = m_state.saving;
    if (!running)
        co_return false;
    QCoro::Task<bool> ended = detail::awaitCompletion(running);
    const bool wrote = co_await ended;
    co_return wrote;
}

// A project opened from its folder is written back there after a question (none with `askFirst`
// false); a new one goes into a folder of its own under the chosen place. What the toolbar's
// fields hold counts first, as before a trial.
QCoro::Task<void> DeskEditorScreen::save(bool askFirst) {
    if (refusedDuringSave())
        co_return;
    QPointer<DeskEditorScreen> self(this);
    SaveRun run(this);
    const std::shared_ptr<DeskEditSession> session = m_state.session; // alive until the file work is done
    QCoro::Task<void> flushed = flushFieldsForTest();
    co_await flushed;
    if (!self || !self->stillShown())
        co_return;
    const DeskProject& project = session->project();
    std::optional<QString> parent; // none: back into the folder it was opened from
    if (!project.dir || !project.fileStem) {
        if (project.dir) {
            parent = QFileInfo(*project.dir).absolutePath();
        } else {
            if (!self->m_environment.fileDialogs)
                co_return;
            QCoro::Task<std::optional<QString>> chosen =
                self->m_environment.fileDialogs->chooseFolder(kSaveFolderTitle, QString());
            parent = co_await chosen;
            if (!parent || !self || !self->stillShown())
                co_return;
        }
    }
    QCoro::Task<bool> written = self->writeProject(session, parent, askFirst);
    const bool wrote = co_await written;
    if (wrote)
        run.wrote();
}

QCoro::Task<void> DeskEditorScreen::saveAs() {
    if (refusedDuringSave())
        co_return;
    QPointer<DeskEditorScreen> self(this);
    SaveRun run(this);
    const std::shared_ptr<DeskEditSession> session = m_state.session;
    QCoro::Task<void> flushed = flushFieldsForTest();
    co_await flushed;
    if (!self || !self->stillShown() || !self->m_environment.fileDialogs)
        co_return;
    QCoro::Task<std::optional<QString>> chosen = self->m_environment.fileDialogs->chooseFolder(
        kSaveFolderTitle, session->project().dir.value_or(QString()));
    const std::optional<QString> parent = co_await chosen;
    if (!parent || !self || !self->stillShown())
        co_return;
    QCoro::Task<bool> written = self->writeProject(session, parent, true);
    const bool wrote = co_await written;
    if (wrote)
        run.wrote();
}

// Writes the project back into its own folder (no `parent`) or into a folder of its own under
// `parent`, asking first before files are written over. What counts as saved is the project as
// the writer took it, and only once all went well: an edit made while the files are written or
// the engine takes the new tracks stays unsaved. Answers whether the files were written.
QCoro::Task<bool> DeskEditorScreen::writeProject(std::shared_ptr<DeskEditSession> session,
                                                 std::optional<QString> parent, bool askFirst) {
    QPointer<DeskEditorScreen> self(this);
    DeskProject& project = session->project();
    try {
        DeskSaved saved;
        if (!parent) {
            if (askFirst) {
                QCoro::Task<bool> asked = askOverwrite(*project.dir, *project.fileStem, false);
                const bool yes = co_await asked;
                if (!yes || !self || !self->stillShown())
                    co_return false;
            }
            const SavingSign sign(self->m_ui.menuBar);
            QCoro::Task<DeskSaved> writing = session->saveInPlace(self->m_environment.writeSavedFile);
            saved = co_await writing;
        } else {
            // A same-named project beside it would be replaced without a word.
            if (project.saveToReplacesFiles(*parent)) {
                QCoro::Task<bool> asked =
                    askOverwrite(project.saveToFolder(*parent), project.saveToStem(), true);
                const bool yes = co_await asked;
                if (!yes || !self || !self->stillShown())
                    co_return false;
            }
            const SavingSign sign(self->m_ui.menuBar);
            QCoro::Task<DeskSaved> writing = session->saveTo(*parent, self->m_environment.writeSavedFile);
            saved = co_await writing;
            if (!self)
                co_return false;
            // The tracks now point at their copies in the new folder.
            const std::shared_ptr<DeskPlayback> audio = self->engine();
            QCoro::Task<void> tracks = audio->setTracks(project.tracks);
            co_await tracks;
            if (!self)
                co_return false;
            if (self->stillShown())
                self->scheduleOctave();
        }
        if (!self)
            co_return false;
        session->markSaved(saved.revision);
        self->toast(QStringLiteral("Сохранено: ") + QDir::toNativeSeparators(saved.projectJson),
                    kSavedDuration);
        if (self->stillShown())
            self->rebuild();
        co_return true;
    } catch (...) {
        // The edits stay unsaved; what the file work had written stays, the engine keeps its
        // tracks, and a failed new folder is no longer the project's.
        if (self) {
            self->toast(QStringLiteral("Не удалось сохранить: ") + errorText(std::current_exception()),
                        kSaveFailedDuration);
            if (self->stillShown())
                self->rebuild();
        }
    }
    co_return false;
}

// --- MIDI import -------------------------------------------------------------------------------

// The file's notes and tempo replace the part's in one undo step, taken only once the file has
// been read: a file that is no MIDI changes nothing.
QCoro::Task<void> DeskEditorScreen::importMidi() {
    QPointer<DeskEditorScreen> self(this);
    if (!m_environment.fileDialogs || refusedDuringSave())
        co_return;
    const QStringList extensions = {QStringLiteral("mid"), QStringLiteral("midi")};
    QCoro::Task<std::optional<PickedFile>> picked =
        m_environment.fileDialogs->openFile(QStringLiteral("Импорт MIDI"), extensions,
                                            FileContents::withBytes, project().dir.value_or(QString()));
    const std::optional<PickedFile> file = co_await picked;
    if (!self || !self->stillShown() || !file || !file->bytes || self->refusedDuringSave())
        co_return;
    ParsedSong parsed;
    try {
        parsed = MidiParser::parse(*file->bytes);
    } catch (const std::out_of_range&) {
        // The reader has no words of its own for a file cut inside an event.
        self->toast(QStringLiteral("Не удалось разобрать MIDI: ") +
                    QStringLiteral("MIDI-файл «%1» оборван: данные кончаются посреди события")
                        .arg(QDir::toNativeSeparators(file->path)));
        co_return;
    } catch (...) {
        self->toast(QStringLiteral("Не удалось разобрать MIDI: ") + errorText(std::current_exception()));
        co_return;
    }
    self->pushUndo();
    self->project().loadFromParsed(parsed);
    self->m_ui.bpm->setText(fieldDecimal(self->project().bpm));
    self->m_state.selection.clear();
    self->syncSyllableField();
    self->rebuild();
    self->refreshGuide();
    self->toast(QStringLiteral("Импортировано нот: %1").arg(self->project().notes.size()));
}

// --- the trial and the send ----------------------------------------------------------------------

// What the toolbar holds but was not confirmed counts before a trial, a send, the octave check or
// a save reads the project. A typed tempo that differs is one undo step.
QCoro::Task<void> DeskEditorScreen::flushFieldsForTest() {
    const std::optional<double> bpm = typedBpm();
    const bool changed = bpm && *bpm != project().bpm;
    if (changed)
        pushUndo();
    commitMeta();
    if (changed)
        refreshGuide();
    QCoro::Task<void> numbers = commitTypedNumbers();
    co_await numbers;
}

// The offset, speed and key as their fields hold them, as Enter would take them: a value that
// differs is an edit (the offset an undo step), a text that is no value goes back to the one in
// force.
QCoro::Task<void> DeskEditorScreen::commitTypedNumbers() {
    QPointer<DeskEditorScreen> self(this);
    QCoro::Task<void> offset = applyOffset(typedOffset());
    co_await offset;
    if (!self || !self->stillShown())
        co_return;
    QCoro::Task<void> speed = self->applySpeed(self->typedSpeed());
    co_await speed;
    if (!self || !self->stillShown())
        co_return;
    QCoro::Task<void> transpose = self->applyTranspose(self->typedTranspose());
    co_await transpose;
}

// A flow that takes the screen away pauses the engine where it is and keeps that as the cursor.
QCoro::Task<void> DeskEditorScreen::pauseForFlow() {
    const std::shared_ptr<DeskPlayback> audio = engine();
    if (!audio->playing())
        co_return;
    m_state.playhead = audio->positionSec() / secPerCell();
    QCoro::Task<void> paused = audio->pause();
    co_await paused;
}

// Before a flow that leaves the editor for a while (a trial, a send): pauses the playback and
// takes in what the fields hold. Answers whether the flow goes on: false when the editor has gone
// meanwhile or no longer shows, and then its `busy` flag is cleared.
QCoro::Task<bool> DeskEditorScreen::prepareForFlow(bool DeskEditorState::*busy) {
    QPointer<DeskEditorScreen> self(this);
    QCoro::Task<void> paused = pauseForFlow();
    co_await paused;
    if (!self)
        co_return false;
    QCoro::Task<void> flushed = self->flushFieldsForTest();
    co_await flushed;
    if (!self)
        co_return false;
    if (!self->stillShown()) {
        self->m_state.*busy = false;
        co_return false;
    }
    self->rebuild();
    co_return true;
}

void DeskEditorScreen::takeKeysBackAfterFlow() {
    if (!stillShown())
        return;
    giveKeysBack();
    rebuild();
}

QCoro::Task<void> DeskEditorScreen::test() {
    if (m_state.trialBusy)
        co_return;
    if (project().notes.isEmpty()) {
        toast(addNotesFirstText(), kAddNotesFirstDuration);
        co_return;
    }
    QPointer<DeskEditorScreen> self(this);
    const std::shared_ptr<DeskProject> project = session().sharedProject();
    m_state.trialBusy = true; // before the first wait: a second Ctrl+T finds it set
    try {
        QCoro::Task<bool> preparing = prepareForFlow(&DeskEditorState::trialBusy);
        const bool goOn = co_await preparing;
        if (!goOn)
            co_return;
        // The notices go where the editor is now; the practice screen opens over it.
        const QPointer<SnackBarHost> bars = SnackBarHost::of(self);
        const std::shared_ptr<DeskPlayback> audio = self->engine();
        const double requested = audio->speed();
        DeskTrial trial;
        try {
            trial = self->m_environment.prepareTrial(*project, audio->transpose(), requested);
        } catch (...) {
            if (bars)
                bars->showSnackBar(QStringLiteral("Не удалось подготовить пробный заход: ") +
                                       errorText(std::current_exception()),
                                   kTrialNoticeDuration);
            self->m_state.trialBusy = false;
            self->takeKeysBackAfterFlow();
            co_return;
        }
        QStringList notices;
        if (trial.lostNotes)
            notices << *trial.lostNotes;
        if (const std::optional<QString> octave = self->octaveCheck().testNotice(*project))
            notices << *octave;
        if (trial.speed != trial.requestedSpeed)
            notices << QStringLiteral("Пробный заход идёт в темпе ") + tempoLabel(trial.speed) +
                           QStringLiteral(", а не ") + tempoLabel(trial.requestedSpeed) +
                           QStringLiteral(": быстрее плеер не играет");
        if (trial.backingNote)
            notices << *trial.backingNote;
        if (bars) {
            if (notices.isEmpty())
                bars->removeAll();
            else
                bars->showSnackBar(notices.join(QLatin1Char('\n')), kTrialNoticeDuration);
        }
        QCoro::Task<void> opened = self->m_environment.openTrial(self, std::move(trial));
        co_await opened;
        if (!self)
            co_return;
        self->m_state.trialBusy = false;
        self->takeKeysBackAfterFlow();
    } catch (...) {
        if (self) {
            self->m_state.trialBusy = false;
            self->takeKeysBackAfterFlow();
        }
        throw;
    }
}

QCoro::Task<void> DeskEditorScreen::sendToPhone() {
    // A send waits for no trial, and no second send starts while one is prepared or open.
    if (m_state.trialBusy || m_state.sendBusy)
        co_return;
    if (project().notes.isEmpty()) {
        toast(addNotesFirstText(), kAddNotesFirstDuration);
        co_return;
    }
    QPointer<DeskEditorScreen> self(this);
    const std::shared_ptr<DeskProject> project = session().sharedProject();
    m_state.sendBusy = true;
    try {
        QCoro::Task<bool> preparing = prepareForFlow(&DeskEditorState::sendBusy);
        const bool goOn = co_await preparing;
        if (!goOn)
            co_return;
        QCoro::Task<void> sent = self->m_environment.sendToPhone(self, project);
        co_await sent;
        if (!self)
            co_return;
        self->m_state.sendBusy = false;
        if (self->stillShown())
            self->giveKeysBack();
    } catch (...) {
        if (self) {
            self->m_state.sendBusy = false;
            if (self->stillShown())
                self->giveKeysBack();
        }
        throw;
    }
}

// --- leaving -----------------------------------------------------------------------------------

// Whether leaving now would drop something of the user's: unsaved edits, or words typed into the
// quick syllable panel and not applied.
bool DeskEditorScreen::leaveLosesWork() const {
    return session().dirty() || panelHoldsUnappliedText();
}

// A save under way always ends before the screen goes: a window closed, or another project opened,
// while a save as a new folder copies its tracks would leave that folder without its song files
// and project.json. So every leave waits for it first, the one that asks nothing included.
//
// Every leave first takes in what the offset, speed and key fields hold, as a save does: a value
// typed there without Enter then counts as an unsaved edit, and the question is asked instead of
// the value being dropped. (The names and the tempo count as unsaved while they are typed.)
QCoro::Task<ExitAnswer> DeskEditorScreen::onExitRequested() {
    // A job's progress dialog that holds the window has already told the user why.
    if (m_environment.exportHoldsExit && m_environment.exportHoldsExit())
        co_return ExitAnswer::cancel;
    QPointer<DeskEditorScreen> self(this);
    QCoro::Task<void> committed = commitTypedNumbers();
    co_await committed;
    if (!self)
        co_return ExitAnswer::exit;
    if (!self->leaveLosesWork()) {
        QCoro::Task<bool> ended = self->saveEnded();
        co_await ended;
        if (!self || !self->leaveLosesWork())
            co_return ExitAnswer::exit;
    }
    QCoro::Task<bool> asked = self->askBeforeLeaving();
    const bool leave = co_await asked;
    co_return leave ? ExitAnswer::exit : ExitAnswer::cancel;
}

// True when the screen may be left: nothing to lose, the edits dropped, or saved after all; in
// each case only once a save under way has ended.
QCoro::Task<bool> DeskEditorScreen::confirmLeave() {
    QPointer<DeskEditorScreen> self(this);
    QCoro::Task<void> committed = commitTypedNumbers();
    co_await committed;
    if (!self || !self->stillShown())
        co_return false;
    QCoro::Task<bool> asked = self->askBeforeLeaving();
    const bool leave = co_await asked;
    co_return leave;
}

// The leave question, once the fields are taken in: asked when something would be lost, it
// names the unsaved edits and the panel's words that were not applied. With only the panel's
// words there is nothing a save would write, so it offers no save.
QCoro::Task<bool> DeskEditorScreen::askBeforeLeaving() {
    QPointer<DeskEditorScreen> self(this);
    if (!leaveLosesWork()) {
        QCoro::Task<bool> ended = saveEnded();
        co_await ended;
        if (!self || !self->stillShown())
            co_return false;
        if (!self->leaveLosesWork())
            co_return true;
    }
    const bool dirty = self->session().dirty();
    QStringList lines;
    // The title as last committed: what a save so far would have written.
    if (dirty)
        lines << QStringLiteral("«") + self->project().title +
                     QStringLiteral("»: изменения ещё не записаны на диск.");
    if (self->panelHoldsUnappliedText())
        lines << QStringLiteral("В панели «Слоги по нотам» остался текст, который не разложен по нотам: "
                                "сохранение его не запишет. Чтобы оставить его, нажми «Отмена», затем "
                                "«Разложить по нотам».");
    MessageSpec spec;
    spec.title = QStringLiteral("Есть несохранённые правки");
    spec.body = lines.join(QStringLiteral("\n\n"));
    spec.buttons.push_back(button(QStringLiteral("Отмена"), ButtonLook::text, QStringLiteral("cancel")));
    spec.buttons.push_back(
        button(QStringLiteral("Уйти без сохранения"), ButtonLook::text, QStringLiteral("drop")));
    if (dirty)
        spec.buttons.push_back(
            button(QStringLiteral("Сохранить и уйти"), ButtonLook::filled, QStringLiteral("save")));
    QCoro::Task<ModalAnswer> asked = showMessage(self, std::move(spec));
    const ModalAnswer reply = co_await asked;
    const QString answer = leaveValue(reply);
    if (!self || !self->stillShown())
        co_return false;
    if (answer != QLatin1String("drop") && answer != QLatin1String("save"))
        co_return false;
    // The save under way may leave nothing unsaved; only what it leaves needs another one.
    QCoro::Task<bool> ended = self->saveEnded();
    const bool wrote = co_await ended;
    if (!self || !self->stillShown())
        co_return false;
    if (answer == QLatin1String("drop") || !self->session().dirty())
        co_return true;
    // What that save left unsaved goes into the folder it has just written without a second
    // question, unless someone else has written there since.
    const bool askFirst = !wrote || !self->project().filesChangedOnDisk().isEmpty();
    QCoro::Task<void> saved = self->save(askFirst);
    co_await saved;
    co_return self && !self->session().dirty();
}

} // namespace kiv
