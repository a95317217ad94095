// Edits of the selection by keys and menu (nudge, octave shift, delete, select all), the screen's
// note clipboard, and undo and redo.
#include "core/base/numbers.h"
#include "core/base/tasks.h"
#include "core/music/notenames.h"
#include "core/music/pluralru.h"
#include "core/ui/numbertexts.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/document/desknumbers.h"
#include "features/deskeditor/jobs/deskoctavetexts.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskfield.h"

#include <algorithm>

namespace kiv {

QString DeskEditorScreen::addNotesFirstText() {
    return QStringLiteral("Сначала добавь ноты: двойной щелчок по пустому месту сетки");
}

// --- undo and redo -----------------------------------------------------------------------------

void DeskEditorScreen::undoOnce() {
    if (!session().undo()) {
        toast(QStringLiteral("Отменять нечего"));
        return;
    }
    restore(session().history().redoSteps().last());
    const int left = static_cast<int>(session().history().undoSteps().size());
    toast(left > 0 ? QStringLiteral("Отменено · можно отменить ещё %1 %2")
                         .arg(left)
                         .arg(pluralRu(left, QStringLiteral("шаг"), QStringLiteral("шага"),
                                       QStringLiteral("шагов")))
                   : QStringLiteral("Отменено · больше отменять нечего"));
    afterRestore();
}

void DeskEditorScreen::redoOnce() {
    if (!session().redo()) {
        toast(QStringLiteral("Возвращать нечего"));
        return;
    }
    restore(session().history().undoSteps().last());
    toast(QStringLiteral("Возвращено"));
    afterRestore();
}

// The screen after a step put the notes, lyrics, tempo, offset, title and artist back (never the
// speed, the key, the tracks or the view); `before` is the project as it was just before. A drag
// under way ends with it: its note objects are no longer the project's.
//
// A toolbar field shows the restored value only where the step changed that value. Text typed
// into a field and not yet committed (a title, a tempo without Enter) is not in the project, so
// an undo of some other edit must not put the project's old text over it: it stays in the field,
// for the next Enter, save or flow to commit.
void DeskEditorScreen::restore(const DeskSnapshot& before) {
    if (!std::holds_alternative<DeskBand>(m_state.gesture))
        m_state.gesture = DeskIdle{};
    m_state.selection.clear();
    const DeskProject& p = project();
    if (p.bpm != before.bpm)
        m_ui.bpm->setText(fieldDecimal(p.bpm));
    if (p.offsetMs != before.offsetMs)
        m_ui.offset->setText(QString::number(p.offsetMs));
    if (p.title != before.title)
        m_ui.title->setText(p.title);
    if (p.artist != before.artist)
        m_ui.artist->setText(p.artist);
    syncSyllableField();
    rebuild();
}

// The offset may have changed back; the notes have in any case.
void DeskEditorScreen::afterRestore() {
    startDetached(engine()->setTrackOffset(project().offsetMs / 1000.0));
    refreshGuide();
}

// --- the selection -----------------------------------------------------------------------------

void DeskEditorScreen::nudgeSel(int cells, int semis) {
    if (m_state.selection.isEmpty())
        return;
    pushUndo();
    for (const auto& note : m_state.selection.notes()) {
        note->startTick =
            std::max<std::int64_t>(0, desknumbers::saturatingAdd(note->startTick, cells * kTicksPerCell));
        // Only a step in pitch meets the rows' bounds: a note kept outside them (an import's)
        // keeps its key when it moves in time.
        if (semis != 0)
            note->midi = std::clamp<std::int64_t>(note->midi + semis, kLowestDeskMidi, kHighestDeskMidi);
    }
    refreshGuide();
    rebuild();
}

// The view moves with the notes, so that they stay where they were on the screen.
void DeskEditorScreen::shiftOctave(int octaves, bool all) {
    const DeskNotes notes = all ? project().notes : m_state.selection.notes();
    if (notes.isEmpty()) {
        toast(all ? addNotesFirstText() : QStringLiteral("Выдели ноты (Ctrl+A — все), потом Shift+↑/↓"));
        return;
    }
    const int semitones = 12 * octaves;
    if (!DeskProject::fitsAfterShift(notes, semitones)) {
        toast(QStringLiteral("Не влезет в сетку ") + midiName(kLowestDeskMidi) + QStringLiteral("–") +
              midiName(kHighestDeskMidi));
        return;
    }
    pushUndo();
    for (const auto& note : notes)
        note->midi += semitones;
    refreshGuide();
    rebuild();
    DeskRollView* roll = m_ui.roll;
    if (roll->isLaidOut())
        roll->jumpToY(roll->scrollY() - semitones * m_state.rowH);
    const QString which = all ? QStringLiteral("Вся партия") : QStringLiteral("Нот: %1").arg(notes.size());
    toast(which + QStringLiteral(" — на ") + octavesWord(octaves) + QLatin1Char(' ') +
          (octaves < 1 ? QStringLiteral("вниз") : QStringLiteral("вверх")) +
          QStringLiteral(" · Ctrl+Z — отменить"));
}

void DeskEditorScreen::deleteSel() {
    if (m_state.selection.isEmpty())
        return;
    pushUndo();
    for (const auto& note : m_state.selection.notes())
        project().notes.removeOne(note);
    m_state.selection.clear();
    syncSyllableField();
    refreshGuide();
    rebuild();
}

void DeskEditorScreen::selectAll() {
    if (project().notes.isEmpty())
        return;
    m_state.selection.clear();
    for (const auto& note : project().notes)
        m_state.selection.add(note);
    syncSyllableField();
    rebuild();
    toast(QStringLiteral("Выделено нот: %1").arg(m_state.selection.size()));
}

// --- the clipboard -----------------------------------------------------------------------------

// The selection onto the screen's clipboard, starts relative to the earliest note.
void DeskEditorScreen::copy() {
    if (m_state.selection.isEmpty())
        return;
    DeskNotes sorted = m_state.selection.notes();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->startTick < b->startTick; });
    const std::int64_t base = sorted.first()->startTick;
    m_state.clipboard.clear();
    for (const auto& note : sorted) {
        DeskNote copied = *note;
        copied.startTick -= base;
        m_state.clipboard.append(copied);
    }
    toast(QStringLiteral("Скопировано нот: %1").arg(m_state.clipboard.size()));
    rebuild(); // "Вставить у курсора" has something to paste now
}

// At the cursor's nearest whole cell; the clipboard stays, so the notes can be pasted again.
void DeskEditorScreen::paste() {
    if (m_state.clipboard.isEmpty())
        return;
    pushUndo();
    const std::int64_t base =
        roundToInt(m_state.playhead, 0, std::numeric_limits<std::int64_t>::max()) * kTicksPerCell;
    m_state.selection.clear();
    for (const DeskNote& copied : m_state.clipboard) {
        auto pasted = std::make_shared<DeskNote>(copied);
        pasted->startTick = desknumbers::saturatingAdd(base, copied.startTick);
        project().notes.append(pasted);
        m_state.selection.add(pasted);
    }
    syncSyllableField();
    refreshGuide();
    rebuild();
    toast(QStringLiteral("Вставлено нот: %1").arg(m_state.clipboard.size()));
}

} // namespace kiv
