// The quick syllable panel as the editor opens, feeds and applies it, and the report on a song
// folder's syllable chart.
#include "core/music/pluralru.h"
#include "core/music/syllables.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/screen/desksyllablepanel.h"

#include <QApplication>
#include <QLayout>

namespace kiv {

namespace {

constexpr std::chrono::seconds kChartReportDuration{5};

QString notesWord(int n) {
    return pluralRu(n, QStringLiteral("ноту"), QStringLiteral("ноты"), QStringLiteral("нот"));
}

// A syllable that the panel would split (it holds more than one syllable) is kept on its note by
// "_" after its first character.
QString tokenOf(const QString& syllable) {
    if (syllabify(syllable).size() <= 1)
        return syllable;
    const int first = syllable.front().isHighSurrogate() && syllable.size() > 1 ? 2 : 1;
    return syllable.left(first) + QLatin1Char('_') + syllable.mid(first);
}

} // namespace

void DeskEditorScreen::quickSyllables() {
    if (m_state.panelOpen) {
        closeSyllablePanel();
        return;
    }
    if (project().notes.isEmpty()) {
        toast(addNotesFirstText(), kAddNotesFirstDuration);
        return;
    }
    m_state.panelSeed = syllableSeed();
    m_state.panelOpen = true;
    rebuild();
}

void DeskEditorScreen::closeSyllablePanel() {
    if (!m_state.panelOpen)
        return;
    const bool hadFocus = m_ui.syllablePanel && m_ui.syllablePanel->isAncestorOf(QApplication::focusWidget());
    m_state.panelOpen = false;
    rebuild();
    if (hadFocus)
        giveKeysBack();
}

// The panel is made anew for another seed only; a rebuild gives it the note count and keeps its
// text and caret. Closing it drops what was typed there.
void DeskEditorScreen::refreshSyllablePanel() {
    DeskSyllablePanel*& panel = m_ui.syllablePanel;
    if (panel && (!m_state.panelOpen || panel->initialText() != m_state.panelSeed)) {
        // Later: its own close button may be what closes it.
        panel->hide();
        panel->deleteLater();
        panel = nullptr;
    }
    if (m_state.panelOpen && !panel) {
        panel = new DeskSyllablePanel(
            m_state.panelSeed, static_cast<int>(project().notes.size()),
            [this](const SyllableEditResult& result) { applySyllables(result); },
            [this] { closeSyllablePanel(); }, m_ui.sidePanel);
        m_ui.sidePanel->layout()->addWidget(panel);
    } else if (panel) {
        panel->setNoteCount(static_cast<int>(project().notes.size()));
    }
    m_ui.sidePanel->setVisible(m_state.panelOpen);
}

// The lyrics with their markup when there are any; else, when notes carry syllables, a text
// made of them, one token per note in time order ("-" for a note without one).
QString DeskEditorScreen::syllableSeed() const {
    const DeskProject& p = project();
    const QString text = p.lyricsMarkup && !p.lyricsMarkup->trimmed().isEmpty() ? *p.lyricsMarkup : p.lyrics;
    if (!text.trimmed().isEmpty())
        return text;
    if (p.notesWithoutSyllable() == p.notes.size())
        return text;
    QStringList tokens;
    for (const auto& note : p.sortedNotes()) {
        const QString syllable = note->syllable.value_or(QString()).trimmed();
        tokens << (syllable.isEmpty() ? QStringLiteral("-") : tokenOf(syllable));
    }
    return tokens.join(QLatin1Char(' '));
}

// Token i goes onto note i in time order; notes past the last token, and "-" tokens, are left
// without a syllable. The panel stays open.
void DeskEditorScreen::applySyllables(const SyllableEditResult& result) {
    pushUndo();
    const DeskNotes sorted = project().sortedNotes();
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const QString token = i < result.tokens.size() ? result.tokens[i] : QStringLiteral("-");
        sorted[i]->syllable = token == QLatin1String("-") ? std::nullopt : std::optional<QString>(token);
    }
    project().lyricsMarkup = result.text;
    project().lyrics = stripLyricsMarkup(result.text).trimmed();
    syncSyllableField();
    rebuild();
    const int notes = static_cast<int>(sorted.size());
    const int tokens = static_cast<int>(result.tokens.size());
    toast(notes == tokens
              ? QStringLiteral("Слоги разложены: %1 на %2 %3").arg(tokens).arg(notes).arg(notesWord(notes))
              : QStringLiteral("Разложено с расхождением: слогов %1, нот %2").arg(tokens).arg(notes));
}

// Words typed into the open panel and not laid onto the notes are no edit of the project, yet
// closing the window would drop them: the leave question names them.
bool DeskEditorScreen::panelHoldsUnappliedText() const {
    return m_state.panelOpen && m_ui.syllablePanel && m_ui.syllablePanel->holdsUnappliedText();
}

void DeskEditorScreen::reportChart() {
    const std::optional<int> chart = project().chartTokenCount;
    const int notes = static_cast<int>(project().notes.size());
    if (!chart || *chart == notes)
        return;
    const int c = *chart;
    const QString difference = c < notes ? QStringLiteral("не хватало %1").arg(notes - c)
                                         : QStringLiteral("лишних %1").arg(c - notes);
    toast(QStringLiteral(
              "Слоги по нотам: было %1 на %2 %3 (%4). После сохранения слогов будет ровно по числу нот.")
              .arg(c)
              .arg(notes)
              .arg(notesWord(notes), difference),
          kChartReportDuration);
}

} // namespace kiv
