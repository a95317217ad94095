#include "deskfield.h"

#include "core/ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kiv {

namespace {

constexpr int kFieldHeight = 26;
// Between the typed text and the suffix.
constexpr int kSuffixGap = 4;

QString fieldStyle(const ColorScheme& colors) {
    return QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 0 6px; selection-background-color: %4; selection-color: %5; }"
                          "QLineEdit:focus { border: 1px solid %4; }")
        .arg(colors.surfaceContainerHighest.name(), colors.onSurface.name(), colors.outlineVariant.name(),
             colors.primary.name(), colors.onPrimary.name());
}

} // namespace

DeskField::DeskField(const QString& caption, const QString& suffix, int fieldWidth, Commit commit,
                     QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_commit(commit) {
    const ColorScheme colors = Theme::of(parent).colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (!caption.isEmpty()) {
        m_caption = new QLabel(caption, this);
        m_caption->setFont(pixelFont(11));
        m_caption->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(m_caption);
        // A reader names the field by its caption; it would fall back to the text it holds.
        m_edit->setAccessibleName(caption);
    }
    m_edit->setFont(pixelFont(13));
    m_edit->setFixedHeight(kFieldHeight);
    m_edit->setMinimumWidth(fieldWidth);
    m_edit->setStyleSheet(fieldStyle(colors));
    if (commit == Commit::onEnterAndTapOutside)
        m_edit->setAlignment(Qt::AlignCenter);
    if (!suffix.isEmpty()) {
        auto* unit = new QLabel(suffix, m_edit);
        unit->setFont(pixelFont(11));
        unit->setForegroundRole(QPalette::PlaceholderText);
        unit->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The label's own size hint rather than the text's advance: a label narrower than its hint
        // cuts the suffix's last letter. The text keeps `fieldWidth` of its own beside it.
        const int unitWidth = unit->sizeHint().width();
        unit->setGeometry(0, 0, unitWidth, kFieldHeight);
        m_edit->setTextMargins(0, 0, unitWidth + kSuffixGap, 0);
        m_edit->setMinimumWidth(fieldWidth + unitWidth + kSuffixGap);
        // The suffix keeps to the right edge as the field grows.
        m_edit->installEventFilter(this);
        unit->setObjectName(QStringLiteral("suffix"));
    }
    column->addWidget(m_edit);
    column->addStretch();
    connect(m_edit, &QLineEdit::textEdited, this, &DeskField::edited);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        emit committed(m_edit->text());
        emit entered();
    });
    if (commit == Commit::onEnterAndTapOutside)
        m_edit->installEventFilter(this);
}

void DeskField::setText(const QString& text) {
    if (m_edit->text() == text)
        return;
    {
        // A text the screen fills in is no input to reject: its validator says nothing of it.
        const QSignalBlocker quiet(m_edit);
        m_edit->setText(text);
    }
    // QLineEdit puts the caret after the new text and so shows a long name by its end; a filled-in
    // field reads from its start, unless the user is typing in it.
    if (!m_edit->hasFocus())
        m_edit->setCursorPosition(0);
}

bool DeskField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit) {
        if (event->type() == QEvent::Resize) {
            if (auto* unit = m_edit->findChild<QLabel*>(QStringLiteral("suffix")))
                unit->move(m_edit->width() - unit->width() - 8, 0);
        } else if (m_commit == Commit::onEnterAndTapOutside && event->type() == QEvent::FocusIn &&
                   !m_watchingOutside) {
            qApp->installEventFilter(this);
            m_watchingOutside = true;
        } else if (event->type() == QEvent::FocusOut && m_watchingOutside) {
            qApp->removeEventFilter(this);
            m_watchingOutside = false;
        }
        return false;
    }
    if (m_watchingOutside && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint local = m_edit->mapFromGlobal(mouse->globalPosition().toPoint());
        // Filters see an unhandled press again for every parent it travels up to; once is enough.
        if (mouse->timestamp() == m_lastOutsidePress)
            return false;
        if (!m_edit->rect().contains(local) && static_cast<QWidget*>(watched)->window() == window()) {
            m_lastOutsidePress = mouse->timestamp();
            emit committed(m_edit->text());
        }
    }
    return false;
}

} // namespace kiv
