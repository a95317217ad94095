/*
 * Runs the in-window modal stack. openDialog and openSheet build a ModalLayer, push an Open entry
 * (layer, shared state, focus to return to) onto m_open and show it through open(). Button
 * presses, dismiss requests and handles all end in finish(), which removes the entry, hands focus
 * back and completes the state's answer last. While m_open is not empty the host filters
 * application events, passing input whose owners are in the top layer or outside this window.
 * Handles keep the state through std::shared_ptr, and the state reaches host and layer only
 * through QPointer, so either side may go first.
 */
#include "dialogs.h"

#include "core/ui/bodytext.h"
#include "core/ui/modallayer.h"
#include "core/ui/shell.h"
#include "core/ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QShortcut>

namespace kiv {

namespace {

bool isInputEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        // Releases pass: a press that began before the modal opened must be able to end, or the
        // page below would stay in the middle of a drag.
        return false;
    }
}

// The widgets a receiver of input stands for: the widget itself, or the widgets a shortcut or
// an action belongs to.
std::vector<QWidget*> ownersOf(QObject* receiver) {
    std::vector<QWidget*> owners;
    if (receiver->isWidgetType()) {
        owners.push_back(static_cast<QWidget*>(receiver));
    } else if (auto* action = qobject_cast<QAction*>(receiver)) {
        // An action stands for every widget it is added to; an action on no widget yields no
        // owners, so blocks() lets it through.
        for (QObject* object : action->associatedObjects())
            if (object->isWidgetType())
                owners.push_back(static_cast<QWidget*>(object));
    } else if (qobject_cast<QShortcut*>(receiver)) {
        // A shortcut stands for its nearest widget ancestor; the first one found ends the walk.
        for (QObject* p = receiver->parent(); p; p = p->parent()) {
            if (p->isWidgetType()) {
                owners.push_back(static_cast<QWidget*>(p));
                break;
            }
        }
    }
    return owners;
}

} // namespace

DialogButton DialogButton::understood() {
    DialogButton button;
    button.label = QStringLiteral("Понятно");
    button.look = ButtonLook::filled;
    button.value = false;
    return button;
}

bool ModalHandle::isShown() const {
    return m_state && !m_state->closed.isDone();
}

bool ModalHandle::isTop() const {
    if (!isShown() || !m_state->host || m_state->host->m_open.empty())
        return false;
    return m_state->host->m_open.back().state == m_state;
}

void ModalHandle::close(const QVariant& value) const {
    if (isShown() && m_state->host)
        m_state->host->finish(m_state, value);
}

void ModalHandle::dismiss() const {
    if (isShown() && m_state->host)
        m_state->host->finish(m_state, std::nullopt);
}

QWidget* ModalHandle::content() const {
    return isShown() && m_state->layer ? m_state->layer->content() : nullptr;
}

ThemedButton* ModalHandle::button(int index) const {
    return isShown() && m_state->layer ? m_state->layer->button(index) : nullptr;
}

QCoro::Task<ModalAnswer> ModalHandle::answer() const {
    // Without state, as from a default handle or a missing host, the answer is an already
    // completed nothing; otherwise the aliasing shared_ptr below points at the state's completion
    // while owning the whole state.
    if (!m_state) {
        auto none = std::make_shared<detail::Completion<ModalAnswer>>();
        none->complete(std::nullopt);
        return detail::awaitCompletion(std::move(none));
    }
    // The completion is shared, so the answer arrives even when the state's host has gone.
    return detail::awaitCompletion(
        std::shared_ptr<detail::Completion<ModalAnswer>>(m_state, &m_state->closed));
}

DialogHost::DialogHost(QWidget* parent) : QWidget(parent) {
    // Starts hidden and shows only when the first modal opens; the filter on the parent keeps its
    // size in step with the parent's resizes.
    hide();
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { keepFocusInside(now); });
}

DialogHost::~DialogHost() {
    // The application-wide filter is installed only while modals are open, so it is removed only
    // then, and only if the application object still exists.
    if (!m_open.empty() && qApp)
        qApp->removeEventFilter(this);
    // Every open modal answers nothing; its waiters resume from the event loop, after the host is
    // gone.
    for (Open& open : std::exchange(m_open, {}))
        open.state->closed.complete(std::nullopt);
}

DialogHost* DialogHost::of(const QWidget* widget) {
    return detail::lookUp(widget, &Shell::dialogs);
}

ModalHandle DialogHost::openDialog(const QWidget* context, DialogSpec spec) {
    auto* layer = new ModalLayer(ModalLayer::Kind::dialog, spec.dismissible, this);
    Theme::of(context).applyTo(layer);
    layer->setAutoFillBackground(false);
    layer->setTitle(spec.title);
    layer->setContent(spec.content);
    auto state = std::make_shared<detail::ModalState>();
    // Button callbacks hold only a weak reference, so the buttons keep no state alive, and a press
    // after the state is gone does nothing.
    const std::weak_ptr<detail::ModalState> weak = state;
    for (DialogButton& button : spec.buttons) {
        ThemedButton* widget = layer->addButton(new ThemedButton(button.label, button.look));
        connect(widget, &QPushButton::clicked, this,
                [weak, value = button.value, pressed = std::move(button.onPressed)] {
                    // A button with onPressed never closes the dialog itself; the callback may
                    // close it through a handle.
                    if (pressed) {
                        pressed();
                        return;
                    }
                    if (auto s = weak.lock())
                        ModalHandle(s).close(value);
                });
    }
    state->layer = layer;
    Open entry{layer, state, window()->focusWidget()};
    m_open.push_back(std::move(entry));
    return open(layer, spec.initialFocus);
}

ModalHandle DialogHost::openSheet(const QWidget* context, SheetSpec spec) {
    auto* layer = new ModalLayer(ModalLayer::Kind::sheet, spec.dismissible, this);
    Theme::of(context).applyTo(layer);
    layer->setAutoFillBackground(false);
    layer->setContent(spec.content);
    auto state = std::make_shared<detail::ModalState>();
    state->layer = layer;
    Open entry{layer, state, window()->focusWidget()};
    m_open.push_back(std::move(entry));
    return open(layer, spec.initialFocus);
}

ModalHandle DialogHost::open(ModalLayer* layer, QWidget* initialFocus) {
    const std::shared_ptr<detail::ModalState>& state = m_open.back().state;
    state->host = this;
    connect(layer, &ModalLayer::dismissRequested, this, [weak = std::weak_ptr(state)] {
        if (auto s = weak.lock())
            ModalHandle(s).dismiss();
    });
    // The first modal of an empty stack installs the application filter and shows the host; later
    // ones only stack their layer.
    if (m_open.size() == 1) {
        qApp->installEventFilter(this);
        setGeometry(parentWidget()->rect());
        show();
    }
    layer->setGeometry(rect());
    layer->show();
    layer->raise();
    layer->relayout();
    // The initial focus is used only when it lies inside this layer; otherwise, and when none was
    // given, the card takes focus.
    QWidget* focus = initialFocus && layer->isAncestorOf(initialFocus) ? initialFocus : layer->card();
    focus->setFocus(Qt::OtherFocusReason);
    return ModalHandle(state);
}

void DialogHost::finish(const std::shared_ptr<detail::ModalState>& state, const ModalAnswer& answer) {
    auto at =
        std::find_if(m_open.begin(), m_open.end(), [&](const Open& open) { return open.state == state; });
    // A state already finished, or belonging to another host, is ignored, so a second close
    // changes nothing.
    if (at == m_open.end())
        return;
    Open closing = std::move(*at);
    const bool wasTop = std::next(at) == m_open.end();
    // A modal above the closing one would give focus back into a layer that is going away: it
    // inherits the closing one's place to return to.
    if (!wasTop) {
        Open& above = *std::next(at);
        // Example: modal B was opened from a field inside modal A, and A closes first; B's
        // focusBefore lies in A, so B takes A's focusBefore and later returns focus to the page.
        if (!above.focusBefore || (closing.layer && closing.layer->isAncestorOf(above.focusBefore)))
            above.focusBefore = closing.focusBefore;
    }
    m_open.erase(at);
    if (closing.layer) {
        closing.layer->hide();
        // Deleted later, since finish may run from the clicked signal of a button inside this very
        // layer.
        closing.layer->deleteLater();
    }
    if (m_open.empty()) {
        qApp->removeEventFilter(this);
        hide();
    }
    // Only the top modal moves focus on close; closing a covered one leaves focus in the modal
    // above it.
    if (wasTop) {
        if (closing.focusBefore && closing.focusBefore->isVisible()) {
            closing.focusBefore->setFocus(Qt::OtherFocusReason);
        } else if (!m_open.empty() && m_open.back().layer) {
            m_open.back().layer->card()->setFocus(Qt::OtherFocusReason);
        }
    }
    // Completed last, after the screen has changed; the waiters resume from the event loop in any
    // case.
    state->closed.complete(answer);
}

bool DialogHost::blocks(QObject* receiver) const {
    const ModalLayer* top = m_open.back().layer;
    bool inThisWindow = false;
    // One owner in another window or inside the top layer lets the event through; it is blocked
    // only when every owner sits in this window below the top layer, and with no owners nothing is
    // blocked.
    for (QWidget* owner : ownersOf(receiver)) {
        if (owner->window() != window())
            return false; // a popup or another window of its own
        if (top && (owner == top || top->isAncestorOf(owner)))
            return false;
        inThisWindow = true;
    }
    return inThisWindow;
}

bool DialogHost::eventFilter(QObject* watched, QEvent* event) {
    // The parent's resize is watched even while no modal is open, keeping the host and every layer
    // at the parent's size; the event still goes on to the parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (const Open& open : m_open)
            if (open.layer)
                open.layer->setGeometry(rect());
        return false;
    }
    if (m_open.empty() || !isInputEvent(event->type()))
        return false;
    return blocks(watched);
}

void DialogHost::keepFocusInside(QWidget* now) {
    if (m_open.empty() || !now || now->window() != window())
        return;
    ModalLayer* top = m_open.back().layer;
    if (!top || top->isAncestorOf(now))
        return;
    top->card()->setFocus(Qt::OtherFocusReason);
}

namespace {

ModalHandle closedHandle(QWidget* content) {
    // The host takes the content only once a modal opens, so with no host it is deleted here.
    delete content;
    return {};
}

} // namespace

ModalHandle openDialog(const QWidget* context, DialogSpec spec) {
    DialogHost* host = DialogHost::of(context);
    if (!host)
        return closedHandle(spec.content);
    return host->openDialog(context, std::move(spec));
}

ModalHandle openSheet(const QWidget* context, SheetSpec spec) {
    DialogHost* host = DialogHost::of(context);
    if (!host)
        return closedHandle(spec.content);
    return host->openSheet(context, std::move(spec));
}

ModalHandle openMessage(const QWidget* context, MessageSpec spec) {
    DialogSpec dialog;
    dialog.title = spec.title;
    dialog.content = new BodyText(spec.body, spec.maxBodyWidth);
    dialog.buttons = std::move(spec.buttons);
    if (dialog.buttons.empty())
        dialog.buttons.push_back(DialogButton::understood());
    dialog.dismissible = spec.dismissible;
    return openDialog(context, std::move(dialog));
}

QCoro::Task<ModalAnswer> showDialog(const QWidget* context, DialogSpec spec) {
    return openDialog(context, std::move(spec)).answer();
}

QCoro::Task<ModalAnswer> showSheet(const QWidget* context, SheetSpec spec) {
    return openSheet(context, std::move(spec)).answer();
}

QCoro::Task<ModalAnswer> showMessage(const QWidget* context, MessageSpec spec) {
    return openMessage(context, std::move(spec)).answer();
}

QCoro::Task<bool> askQuestion(const QWidget* context, QString title, QString body, QString no, QString yes) {
    MessageSpec spec;
    spec.title = std::move(title);
    spec.body = std::move(body);
    DialogButton refuse;
    refuse.label = std::move(no);
    refuse.value = false;
    DialogButton agree;
    agree.label = std::move(yes);
    agree.look = ButtonLook::filled;
    agree.value = true;
    spec.buttons.push_back(std::move(refuse));
    spec.buttons.push_back(std::move(agree));
    QCoro::Task<ModalAnswer> shown = showMessage(context, std::move(spec));
    const ModalAnswer answer = co_await shown;
    co_return answer && answer->toBool();
}

} // namespace kiv
