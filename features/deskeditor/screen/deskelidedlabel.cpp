/*
 * Draws a one-line label's text elided to fit its box, cut on the right with an ellipsis; the
 * minimum size hint and the painted box use the same margins.
 */
#include "deskelidedlabel.h"

#include <QPainter>
#include <QStyle>

namespace kiv {

DeskElidedLabel::DeskElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize DeskElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin() + margins.left() + margins.right();
    // At least one ellipsis plus the margins wide; a narrower label could not show even that.
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) + extra, QLabel::minimumSizeHint().height()};
}

void DeskElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Elided only when painted, so `text()` keeps the whole string.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
    style()->drawItemText(&painter, box, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace kiv
