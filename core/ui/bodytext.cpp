/*
 * Builds a wrapping, selectable plain-text label whose size hint is its unwrapped text width,
 * capped at its maximum width, with the height that width needs.
 */
#include "bodytext.h"

#include "core/ui/theme.h"

#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace kiv {

BodyText::BodyText(const QString& text, int maxWidth, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setForegroundRole(QPalette::PlaceholderText);
    setMaximumWidth(maxWidth);
    setFont(pixelFont(14));
}

int BodyText::idealWidth() const {
    // Measured as the label lays it out: a selectable label draws through a text document
    // without margins.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    document.setPlainText(text());
    return static_cast<int>(std::ceil(document.idealWidth())) + contentsMargins().left() +
           contentsMargins().right();
}

QSize BodyText::sizeHint() const {
    // Example: text 300 px wide under a 520 px cap gives width 300 and no wrapping; 800 px of text
    // gives 520, and heightForWidth counts the extra lines.
    const int width = std::min(maximumWidth(), idealWidth());
    return QSize(width, heightForWidth(width));
}

} // namespace kiv
