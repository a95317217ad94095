/*
 * Builds the quick syllable panel and keeps its counter, preview and apply button in line with the
 * typed lyrics. The constructor lays out the header, counter, text edit, clamped preview, hidden
 * help texts and apply button, then tokenizes the initial text once. Each edit goes through
 * recount, which tokenizes again only when the text changed and calls refresh only when the tokens
 * did. setNoteCount also calls refresh. refresh recolours the counter, rebuilds the preview and
 * enables apply. Apply records the text it hands to onApply, which holdsUnappliedText compares
 * against.
 */
#include "desksyllablepanel.h"

#include "core/music/syllables.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/screen/deskicons.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kiv {

namespace {

// The preview is clamped to this many wrapped lines; the rest is elided.
constexpr int kPreviewLines = 3;
// The counter's chip is tinted with its colour at this opacity.
constexpr int kChipAlpha = 38; // 15 % of 255

// The system's fixed-width font at a pixel size, used for the text edit, the preview and the
// markup lines of the help. The help lines indent their second row with spaces, which only line up
// in a fixed-width font.
QFont monospace(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

// Plain text wrapped at the widget's width into at most `maxLines` lines; what does not fit ends
// the last line with an ellipsis.
class ClampedText : public QWidget {
public:
    // Height-for-width in the size policy makes the layout ask heightForWidth, so the widget grows
    // with its wrapped lines, up to m_maxLines.
    ClampedText(int maxLines, const QFont& font) : m_maxLines(maxLines) {
        setFont(font);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The same text returns early and skips relayout and repaint. A new text calls updateGeometry
    // so the layout asks for the height again, then update to repaint.
    void setText(const QString& text) {
        if (text == m_text)
            return;
        m_text = text;
        updateGeometry();
        update();
    }
    const QString& text() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    // Height is the number of laid-out lines times the line spacing, with at least one line, so
    // empty text or a zero width still keeps one line of room. For example, two lines at 15 px
    // spacing give 30.
    int heightForWidth(int width) const override {
        return std::max<int>(1, static_cast<int>(lines(width).size())) * fontMetrics().lineSpacing();
    }
    // The hint assumes a notional 200 px width; the real height comes from heightForWidth once the
    // layout knows the width.
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    // The widget may shrink to zero width but keeps one line of height.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Lines are computed again at the current width on every paint, the same way
        // heightForWidth computes them, so the drawn rows match the reserved height.
        const QList<QString> shown = lines(width());
        const int spacing = fontMetrics().lineSpacing();
        for (int i = 0; i < shown.size(); ++i)
            painter.drawText(QRect(0, i * spacing, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter,
                             shown[i]);
    }

private:
    // The lines as they are drawn at `width`, the last one elided when text remains.
    QList<QString> lines(int width) const {
        QList<QString> result;
        // Empty text or a non-positive width yields no lines, and heightForWidth then falls back
        // to one line.
        if (m_text.isEmpty() || width <= 0)
            return result;
        QTextLayout layout(m_text, font());
        QTextOption option;
        // Breaks at word boundaries, and inside a word only when the word alone is wider than the
        // line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each createLine lays out the next stretch of text; the returned line is invalid once all
        // the text is placed.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With m_maxLines of 3, this fires when two lines are already taken. The third line
            // then gets everything from its start onward, not just what the layout would fit.
            if (result.size() == m_maxLines - 1) {
                // The last line takes the rest of the text, elided when it is too long.
                result << fontMetrics().elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
                break;
            }
            // trimmed drops the space left at a break, so wrapped lines do not start or end with a
            // blank.
            result << m_text.mid(line.textStart(), line.textLength()).trimmed();
        }
        // endLayout also runs after the early break, which closes the layout begun above.
        layout.endLayout();
        return result;
    }

    int m_maxLines;
    QString m_text;
};

// Plain-text format so the markup characters and the "<" of any text are shown as typed, not read
// as rich text. A dim label takes the placeholder colour role and is used for the footnote.
QLabel* smallText(const QString& text, bool dim = false) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(pixelFont(11));
    label->setForegroundRole(dim ? QPalette::PlaceholderText : QPalette::WindowText);
    return label;
}

} // namespace

DeskSyllablePanel::DeskSyllablePanel(QString initialText, int noteCount,
                                     std::function<void(SyllableEditResult)> onApply,
                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_initialText(std::move(initialText)), m_noteCount(noteCount),
      m_onApply(std::move(onApply)), m_onClose(std::move(onClose)) {
    // Icons are tinted from the parent's theme at construction; toggleHelp later reads the theme
    // of the panel itself.
    const ColorScheme colors = Theme::of(parent).colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(deskIcon(DeskGlyph::lyrics, colors.onSurface).pixmap(20, 20));
    auto* title = new QLabel(QStringLiteral("Слоги по нотам"));
    title->setFont(pixelFont(14, QFont::Bold));
    // The panel's buttons take no focus, so a click leaves the keyboard focus where it was.
    m_close = new DeskIconButton;
    m_close->setIcon(deskIcon(DeskGlyph::close, colors.onSurfaceVariant));
    m_close->setIconSize(QSize(18, 18));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setToolTip(QStringLiteral("Закрыть панель"));
    header->addWidget(icon);
    header->addWidget(title, 1);
    header->addWidget(m_close);
    column->addLayout(header);

    m_counter = new QLabel;
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setFont(pixelFont(11, QFont::Bold));
    column->addWidget(m_counter, 0, Qt::AlignLeft);

    // The edit starts with the initial text before textChanged is connected below, so filling it
    // triggers no recount.
    m_text = new QPlainTextEdit(m_initialText);
    m_text->setAccessibleName(title->text());
    m_text->setFont(monospace(13));
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(m_text, 1);

    // m_preview is stored as a plain QWidget; previewText and refresh cast it back to ClampedText,
    // which holds only because it is created here as one.
    auto* preview = new ClampedText(kPreviewLines, monospace(11));
    m_preview = preview;
    column->addWidget(m_preview);

    m_helpToggle = new QToolButton;
    m_helpToggle->setText(QStringLiteral("Как править текст"));
    m_helpToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_helpToggle->setIconSize(QSize(18, 18));
    m_helpToggle->setAutoRaise(true);
    m_helpToggle->setFocusPolicy(Qt::NoFocus);
    m_helpToggle->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_helpToggle, 0, Qt::AlignLeft);

    // The help container starts hidden (set below) and is shown and hidden only by toggleHelp.
    m_help = new QWidget;
    auto* help = new QVBoxLayout(m_help);
    help->setContentsMargins(0, 0, 0, 0);
    help->setSpacing(4);
    help->addWidget(smallText(QStringLiteral("Слова делятся на слоги сами: один слог = одна группа гласных. "
                                             "Правь текст, пока счётчик не станет зелёным.")));
    for (const QString& mark : {QStringLiteral("-  распев: нота тянет предыдущий слог.\n"
                                               "   «лю-ю бо-о вь» = 5 нот, «--» = два распева"),
                                QStringLiteral("|  разделить слог вручную: «сол|нце»"),
                                QStringLiteral("_  НЕ делить: «на_век» — один слог на слово")}) {
        QLabel* line = smallText(mark);
        line->setFont(monospace(11));
        help->addWidget(line);
    }
    help->addWidget(smallText(QStringLiteral("какой-то — дефис делит слово на части")));
    help->addSpacing(6);
    help->addWidget(
        smallText(QStringLiteral("Пустые строки, [Куплет] и строки с # нот не занимают. Распев — короткий "
                                 "дефис «-»; длинное тире «—» остаётся пунктуацией. В songN.txt уйдёт "
                                 "чистый текст, разметка сохранится в project.json."),
                  true));
    column->addWidget(m_help);

    m_apply = new ThemedButton(QStringLiteral("Разложить по нотам"), ButtonLook::filled);
    m_apply->setIcon(deskIcon(DeskGlyph::check, colors.onPrimary));
    m_apply->setFocusPolicy(Qt::NoFocus);
    m_apply->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_apply);

    // Closing only calls back; the panel does not hide or delete itself.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    connect(m_helpToggle, &QToolButton::clicked, this, &DeskSyllablePanel::toggleHelp);
    // An empty token list does nothing here; refresh also keeps the button disabled in that case.
    // The text is stored in m_applied before the callback, so holdsUnappliedText is false for it
    // from then on.
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (m_tokens.isEmpty() || !m_onApply)
            return;
        m_applied = m_text->toPlainText();
        m_onApply(SyllableEditResult{*m_applied, m_tokens});
    });

    // The tokens and m_counted are set before the connect, so a textChanged with unchanged text
    // returns early and m_rebuilds stays 0 after construction.
    m_counted = m_text->toPlainText();
    m_tokens = chartTokensFromLyrics(m_counted);
    connect(m_text, &QPlainTextEdit::textChanged, this, &DeskSyllablePanel::recount);
    m_help->setVisible(false);
    m_helpToggle->setIcon(deskIcon(DeskGlyph::expandMore, colors.onSurfaceVariant));
    // Fills the counter, preview and apply state for the initial text and note count.
    refresh();
}

void DeskSyllablePanel::setNoteCount(int noteCount) {
    // An unchanged count returns early and skips refresh.
    if (noteCount == m_noteCount)
        return;
    m_noteCount = noteCount;
    refresh();
}

// A change that leaves the tokens as they were (a blank, a comment line) rebuilds nothing.
void DeskSyllablePanel::recount() {
    const QString text = m_text->toPlainText();
    if (text == m_counted)
        return;
    m_counted = text;
    QStringList tokens = chartTokensFromLyrics(text);
    if (tokens == m_tokens)
        return;
    m_tokens = std::move(tokens);
    // Counts only refreshes caused by a changed token list, not those from setNoteCount or
    // construction.
    ++m_rebuilds;
    refresh();
}

bool DeskSyllablePanel::holdsUnappliedText() const {
    // Example: opened with "ля", edited to "ля-я" and applied gives false. Editing on to "ля-я-я"
    // gives true. Editing back to "ля" gives false again, because it matches the opening text.
    const QString text = m_text->toPlainText();
    return text != m_initialText && text != m_applied;
}

QString DeskSyllablePanel::counterText() const {
    return m_counter->text();
}

QString DeskSyllablePanel::previewText() const {
    return static_cast<ClampedText*>(m_preview)->text();
}

void DeskSyllablePanel::refresh() {
    const int count = static_cast<int>(m_tokens.size());
    // missing = notes − tokens picks the case. With 10 notes, 10 tokens is green "совпадает", 7
    // tokens is amber "не хватает 3", and 12 tokens is red "лишних 2".
    const int missing = m_noteCount - count;
    QString state;
    if (missing == 0) {
        m_counterColor = MeaningColors::green;
        state = QStringLiteral("совпадает");
    } else if (missing > 0) {
        m_counterColor = MeaningColors::amber;
        state = QStringLiteral("не хватает %1").arg(missing);
    } else {
        m_counterColor = MeaningColors::red;
        state = QStringLiteral("лишних %1").arg(-missing);
    }
    m_counter->setText(QStringLiteral("слогов %1 / нот %2 · %3").arg(count).arg(m_noteCount).arg(state));
    const QColor c = m_counterColor;
    // A chip: the text in the counter's colour on a background of the same RGB at alpha
    // kChipAlpha, written as an rgba() style sheet.
    m_counter->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, %5);"
                                            " border-radius: 8px; padding: 3px 8px; }")
                                 .arg(c.name())
                                 .arg(c.red())
                                 .arg(c.green())
                                 .arg(c.blue())
                                 .arg(kChipAlpha));

    // With tokens, the first kPreviewTokens are joined with " · ", and " …" marks that more exist.
    // For example, 31 tokens show 30 plus the ellipsis. ClampedText then clips this to
    // kPreviewLines lines.
    QString preview = QStringLiteral("слогов пока нет");
    if (!m_tokens.isEmpty()) {
        preview = m_tokens.mid(0, kPreviewTokens).join(QStringLiteral(" · "));
        if (count > kPreviewTokens)
            preview += QStringLiteral(" …");
    }
    static_cast<ClampedText*>(m_preview)->setText(preview);
    // Apply is enabled exactly when there is at least one token.
    m_apply->setEnabled(!m_tokens.isEmpty());
}

void DeskSyllablePanel::toggleHelp() {
    // Flips the state, swaps the arrow icon to match, and shows or hides the help texts.
    m_helpOpen = !m_helpOpen;
    const ColorScheme colors = Theme::of(this).colors;
    m_helpToggle->setIcon(
        deskIcon(m_helpOpen ? DeskGlyph::expandLess : DeskGlyph::expandMore, colors.onSurfaceVariant));
    m_help->setVisible(m_helpOpen);
}

} // namespace kiv
