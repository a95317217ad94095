#include "modallayer.h"

#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace kiv {

namespace {

// The scrim darkens the page to 50 % so that the card reads as the one thing to answer.
constexpr double kScrimAlpha = 0.5;

// Dialog geometry, in logical pixels: the margins a dialog keeps from the window's edges, its
// padding, the narrowest card, the widest headline before it wraps, and the gaps between parts.
constexpr int kDialogInsetX = 40;
constexpr int kDialogInsetY = 24;
constexpr int kDialogPadding = 24;
constexpr int kDialogRadius = 16;
constexpr int kDialogMinWidth = 280;
constexpr int kTitleMaxWidth = 472;
constexpr int kTitleGap = 16;
constexpr int kActionsGap = 24;
constexpr int kButtonSpacing = 8;

// Sheets: the widest sheet, the strip of scrim left above the tallest one, the top corners.
constexpr int kSheetMaxWidth = 640;
constexpr int kSheetTopGap = 56;
constexpr int kSheetRadius = 20;

// Content is never squeezed below this when the window is low; the rest scrolls.
constexpr int kMinViewHeight = 48;

} // namespace

class ModalLayer::Card : public QWidget {
public:
    Card(Kind kind, ModalLayer* layer) : QWidget(layer), m_kind(kind), m_layer(layer) {
        // The card itself takes focus when the modal opens, so that Esc and Tab work at once
        // without pre-selecting an action.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme colors = Theme::of(this).colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF shape = rect();
        if (m_kind == Kind::dialog) {
            painter.setBrush(colors.surfaceContainerHigh);
            painter.drawRoundedRect(shape, kDialogRadius, kDialogRadius);
            return;
        }
        // Rounded at the top only: the sheet grows out of the bottom edge.
        QPainterPath path;
        path.addRoundedRect(shape.adjusted(0, 0, 0, kSheetRadius), kSheetRadius, kSheetRadius);
        painter.setBrush(colors.surfaceContainerLow);
        painter.setClipRect(shape);
        painter.drawPath(path);
    }

    bool event(QEvent* event) override {
        // A title or a button that changed its text asks its parent, the card, for a new layout.
        if (event->type() == QEvent::LayoutRequest)
            m_layer->relayout();
        return QWidget::event(event);
    }

private:
    Kind m_kind;
    ModalLayer* m_layer;
};

ModalLayer::ModalLayer(Kind kind, bool dismissible, QWidget* host)
    : QWidget(host), m_kind(kind), m_dismissible(dismissible), m_card(new Card(kind, this)),
      m_scroll(new QScrollArea(m_card)) {
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->hide();
}

QWidget* ModalLayer::card() const {
    return m_card;
}

void ModalLayer::setTitle(const QString& title) {
    if (title.isEmpty())
        return;
    m_title = new QLabel(m_card);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(title);
    m_title->setWordWrap(true);
    m_title->setFont(pixelFont(20, QFont::DemiBold));
}

void ModalLayer::setContent(QWidget* content) {
    if (!content)
        return;
    m_content = content;
    m_scroll->setWidget(content);
    // The scroll area makes its widget fill its background; the content lies on the card.
    content->setAutoFillBackground(false);
    m_scroll->show();
    // Content that changes its size (a progress label, a hint that appears) gets a new card.
    content->installEventFilter(this);
}

ThemedButton* ModalLayer::addButton(ThemedButton* button) {
    button->setParent(m_card);
    m_buttons.push_back(button);
    return button;
}

ThemedButton* ModalLayer::button(int index) const {
    if (index < 0 || index >= static_cast<int>(m_buttons.size()))
        return nullptr;
    return m_buttons[static_cast<std::size_t>(index)];
}

int ModalLayer::contentWidth() const {
    if (!m_content)
        return 0;
    const int wanted = std::max(
        {m_content->sizeHint().width(), m_content->minimumSizeHint().width(), m_content->minimumWidth()});
    return std::min(wanted, m_content->maximumWidth());
}

int ModalLayer::contentHeight(int width) const {
    if (!m_content)
        return 0;
    // A word-wrapped content knows its height for the width it gets; its minimum size hint is
    // the height at its narrowest and would overstate it.
    const int hinted = m_content->hasHeightForWidth()
                           ? m_content->heightForWidth(width)
                           : std::max(m_content->sizeHint().height(), m_content->minimumSizeHint().height());
    return std::max({hinted, m_content->minimumHeight(), 0});
}

void ModalLayer::relayout() {
    if (m_relayingOut)
        return;
    m_relayingOut = true;
    const int scrollBar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);

    if (m_kind == Kind::sheet) {
        const int width = std::min(this->width(), kSheetMaxWidth);
        const int maxHeight = std::max(kMinViewHeight, height() - kSheetTopGap);
        int contentW = width;
        int contentH = contentHeight(contentW);
        if (contentH > maxHeight) {
            contentW -= scrollBar;
            contentH = contentHeight(contentW);
        }
        const int viewHeight = std::min(contentH, maxHeight);
        m_card->setGeometry((this->width() - width) / 2, height() - viewHeight, width, viewHeight);
        m_scroll->setGeometry(0, 0, width, viewHeight);
        if (m_content)
            m_content->resize(contentW, contentH);
        m_relayingOut = false;
        return;
    }

    const int innerMax = std::max(0, width() - 2 * kDialogInsetX - 2 * kDialogPadding);
    const int availableHeight = std::max(0, height() - 2 * kDialogInsetY);
    int buttonsWidth = 0;
    int buttonsHeight = 0;
    for (ThemedButton* button : m_buttons) {
        const QSize hint = button->sizeHint();
        buttonsWidth += hint.width() + (buttonsWidth ? kButtonSpacing : 0);
        buttonsHeight = std::max(buttonsHeight, hint.height());
    }
    int wanted = buttonsWidth;
    wanted = std::max(wanted, contentWidth());
    if (m_title) {
        const int titleWidth = m_title->fontMetrics().horizontalAdvance(m_title->text()) + 1;
        wanted = std::max(wanted, std::min(titleWidth, kTitleMaxWidth));
    }
    const int innerWidth =
        std::clamp(wanted, std::min(kDialogMinWidth - 2 * kDialogPadding, innerMax), innerMax);

    const int titleHeight = m_title ? m_title->heightForWidth(innerWidth) : 0;
    int fixedHeight = 2 * kDialogPadding + titleHeight;
    if (m_title && m_content)
        fixedHeight += kTitleGap;
    if (!m_buttons.empty())
        fixedHeight += (m_title || m_content ? kActionsGap : 0) + buttonsHeight;

    int contentW = m_content ? std::min(innerWidth, m_content->maximumWidth()) : 0;
    int contentH = contentHeight(contentW);
    int viewHeight = contentH;
    if (m_content && fixedHeight + contentH > availableHeight) {
        viewHeight = std::max(kMinViewHeight, availableHeight - fixedHeight);
        contentW = std::min(innerWidth - scrollBar, m_content->maximumWidth());
        contentH = contentHeight(contentW);
    }

    const int cardWidth = innerWidth + 2 * kDialogPadding;
    const int cardHeight = fixedHeight + viewHeight;
    m_card->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
    int y = kDialogPadding;
    if (m_title) {
        m_title->setGeometry(kDialogPadding, y, innerWidth, titleHeight);
        y += titleHeight + (m_content ? kTitleGap : 0);
    }
    if (m_content) {
        m_scroll->setGeometry(kDialogPadding, y, innerWidth, viewHeight);
        m_content->resize(contentW, contentH);
    }
    int x = cardWidth - kDialogPadding;
    for (auto it = m_buttons.rbegin(); it != m_buttons.rend(); ++it) {
        const QSize hint = (*it)->sizeHint();
        x -= hint.width();
        (*it)->setGeometry(x, cardHeight - kDialogPadding - buttonsHeight, hint.width(), buttonsHeight);
        x -= kButtonSpacing;
    }
    m_relayingOut = false;
}

void ModalLayer::paintEvent(QPaintEvent*) {
    QColor scrim = Theme::of(this).colors.scrim;
    scrim.setAlphaF(static_cast<float>(kScrimAlpha));
    QPainter(this).fillRect(rect(), scrim);
}

void ModalLayer::resizeEvent(QResizeEvent*) {
    relayout();
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
    // A click counts as outside only when it both starts and ends on the scrim, so that a drag
    // that began in the card (selecting text) never dismisses it.
    m_pressedOutside = !m_card->geometry().contains(event->position().toPoint());
    event->accept();
}

void ModalLayer::mouseReleaseEvent(QMouseEvent* event) {
    const bool outside = !m_card->geometry().contains(event->position().toPoint());
    if (m_pressedOutside && outside && m_dismissible)
        emit dismissRequested();
    m_pressedOutside = false;
    event->accept();
}

void ModalLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_dismissible)
        emit dismissRequested();
    // Keys the modal does not use end here; they never reach the page below.
    event->accept();
}

bool ModalLayer::focusNextPrevChild(bool next) {
    // Tab cycles through the modal's own controls instead of leaving for the page below.
    std::vector<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled())
            chain.push_back(w);
    }
    if (chain.empty())
        return true;
    QWidget* current = focusWidget();
    auto at = std::find(chain.begin(), chain.end(), current);
    std::size_t index = 0;
    if (at != chain.end()) {
        const std::size_t here = static_cast<std::size_t>(at - chain.begin());
        index = next ? (here + 1) % chain.size() : (here + chain.size() - 1) % chain.size();
    } else if (!next) {
        index = chain.size() - 1;
    }
    chain[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace kiv
