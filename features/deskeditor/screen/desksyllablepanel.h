#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace kiv {

class ThemedButton;

// What the quick syllable panel hands back: the text as typed, markup included, and its tokens,
// one per note (a syllable, or "-" for a held note).
struct SyllableEditResult {
    QString text;
    QStringList tokens;
};

// The quick syllable panel: the song's lyrics with syllable markup typed or pasted in, split into
// one token per note as the phone will split them, with a counter of tokens against notes and a
// preview of the first tokens, so that the text can be put right until the counts agree. The
// apply button hands the text and its tokens to the editor; the panel never reads the project.
// The tokens are recomputed only when the text really changed, and the panel is brought in line
// only when they did. UI thread only.
class DeskSyllablePanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPreviewTokens = 30;

    DeskSyllablePanel(QString initialText, int noteCount, std::function<void(SyllableEditResult)> onApply,
                      std::function<void()> onClose, QWidget* parent = nullptr);

    const QString& initialText() const { return m_initialText; }
    // The number of notes the counter compares with, as the editor last rebuilt the panel.
    void setNoteCount(int noteCount);
    int noteCount() const { return m_noteCount; }

    const QStringList& tokens() const { return m_tokens; }
    QString counterText() const;
    QColor counterColor() const { return m_counterColor; }
    QString previewText() const;
    bool helpOpen() const { return m_helpOpen; }
    // How often the panel has been brought in line with a new token list (not counting creation).
    int rebuilds() const { return m_rebuilds; }
    // Whether the text differs from the one the panel was opened with and from the one it last
    // applied: words typed that only the apply button would lay onto the notes.
    bool holdsUnappliedText() const;

    QPlainTextEdit* textEdit() const { return m_text; }
    QToolButton* closeButton() const { return m_close; }
    QToolButton* helpToggle() const { return m_helpToggle; }
    QWidget* helpTexts() const { return m_help; }
    ThemedButton* applyButton() const { return m_apply; }

private:
    void recount();
    void refresh();
    void toggleHelp();

    QString m_initialText;
    int m_noteCount;
    std::function<void(SyllableEditResult)> m_onApply;
    std::function<void()> m_onClose;
    QStringList m_tokens;
    QString m_counted;                // the text the tokens were computed from
    std::optional<QString> m_applied; // the text last handed to onApply; none before
    bool m_helpOpen = false;
    int m_rebuilds = 0;
    QColor m_counterColor;

    QLabel* m_counter;
    QPlainTextEdit* m_text;
    QWidget* m_preview;
    QToolButton* m_close;
    QToolButton* m_helpToggle;
    QWidget* m_help;
    ThemedButton* m_apply;
};

} // namespace kiv
