/*
 * Shows one message at a time as a child label of a host that covers its parent and lets all input
 * pass through. showSnackBar removes any current bar, makes a new one whose single-shot timer is
 * its child, and places it. place resizes the host to the parent and sizes the bar, and it runs
 * again on each resize of the parent through the event filter that the constructor installs. m_bar
 * is a QPointer, so it reads null once its bar is deleted.
 */
#include "snackbars.h"

#include "core/ui/shell.h"
#include "core/ui/theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace kiv {

namespace {

constexpr int kMaxWidth = 600;
constexpr int kMinWidth = 240;
constexpr int kBottomGap = 24;
constexpr int kSideGap = 24;
constexpr int kPaddingX = 16;
constexpr int kPaddingY = 14;
constexpr int kRadius = 8;

// One message: a rounded label in the inverse surface colour that deletes itself when its time
// is up; the timer is its child, so a bar that is replaced takes its timer with it.
class SnackBar : public QLabel {
public:
    SnackBar(const QString& text, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setWordWrap(true);
        setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
        setForegroundRole(QPalette::ToolTipText);
        setFont(pixelFont(14));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::of(this).colors.inverseSurface);
        painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
        // The painter is ended before QLabel paints the text, because two active painters on one
        // widget conflict.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

SnackBarHost::SnackBarHost(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    // The host covers its parent from the start. `parent` must not be null.
    setGeometry(parent->rect());
    parent->installEventFilter(this);
}

SnackBarHost* SnackBarHost::of(const QWidget* widget) {
    return detail::lookUp(widget, &Shell::snackBars);
}

void SnackBarHost::showSnackBar(const QString& text, std::chrono::milliseconds duration) {
    removeAll();
    auto* bar = new SnackBar(text, this);
    m_bar = bar;
    m_duration = duration;
    auto* timer = new QTimer(bar);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, bar] {
        // deleteLater leaves a replaced bar, and so its timer, alive until the event loop runs.
        // This check stops that old timer from removing the bar that replaced it.
        if (m_bar != bar)
            return;
        bar->deleteLater();
        m_bar = nullptr;
        hide();
    });
    timer->start(duration);
    // Raised above any siblings made after the host, so the message is not hidden under them.
    raise();
    show();
    place();
    bar->show();
}

void SnackBarHost::removeAll() {
    if (!m_bar)
        return;
    m_bar->hide();
    m_bar->deleteLater();
    m_bar = nullptr;
    hide();
}

QString SnackBarHost::text() const {
    return m_bar ? m_bar->text() : QString();
}

void SnackBarHost::place() {
    setGeometry(parentWidget()->rect());
    if (!m_bar)
        return;
    const int room = std::max(0, width() - 2 * kSideGap);
    const int natural = m_bar->fontMetrics().size(0, m_bar->text()).width() + 2 * kPaddingX + 1;
    // The width is the single-line text plus padding, at least 240 and at most 600, but never more
    // than the room between the side gaps. In a 400 px host the room is 352, so a 500 px text gets
    // 352 and wraps; heightForWidth then makes the bar taller.
    const int barWidth = std::min({room, kMaxWidth, std::max(natural, kMinWidth)});
    const int barHeight = m_bar->heightForWidth(barWidth);
    m_bar->setGeometry((width() - barWidth) / 2, height() - kBottomGap - barHeight, barWidth, barHeight);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the resize still reaches the parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace kiv
