#pragma once

#include "core/ui/completion.h"
#include "core/ui/themedbutton.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// In-window modal dialogs and bottom sheets.
//
// A modal is drawn inside the main window, over a scrim, by the dialog host of the shell; it is
// never a real modal QDialog, whose own event loop would swallow the window's close request that
// the exit hooks must see. While one is open the page below (and any modal below it) gets no
// mouse, wheel, key or shortcut input, and focus stays inside the top modal; focus moves into it
// when it opens and back to where it was when it closes. A modal answers once: the value of the
// button that closed it, the value given to close(), or nothing when it was dismissed (Esc or a
// click on the scrim, where its options allow it) or when the host went away. Awaiting flows go
// on from the event loop after the modal has left the screen.
//
// Ownership: the host takes the content widget when the modal opens and deletes it (later, with
// the modal) once the modal has closed; read what the flow needs through the answer, or keep a
// QPointer. A flow that awaits a modal must check its own screen after the wait: the window, the
// page and the context may all be gone by then (the answer is then nothing). UI thread only.
namespace kiv {

class DialogHost;
class ModalLayer;

// The answer of a modal: the value it was closed with, or nothing when it was dismissed.
using ModalAnswer = std::optional<QVariant>;

// One button of a dialog's action row, right-aligned in the order given.
struct DialogButton {
    QString label;
    ButtonLook look = ButtonLook::text;
    QVariant value;                  // what pressing it answers
    std::function<void()> onPressed; // when set, pressing runs this instead and the dialog stays

    // "Понятно", filled, answering false: the one button of an information dialog.
    static DialogButton understood();
};

// A dialog: a 16 px rounded card centred over the window, 24 px padding, at least 280 px wide;
// an optional 20 px headline, the content (as wide as it asks, scrolled when the window is too
// low for it) and the action row.
struct DialogSpec {
    QString title;              // empty: no headline
    QWidget* content = nullptr; // taken over by the host; may be none
    std::vector<DialogButton> buttons;
    bool dismissible = true;         // Esc and a click on the scrim dismiss it
    QWidget* initialFocus = nullptr; // a widget of the content; none: the dialog itself
};

// A modal bottom sheet: the content alone (it brings its own margins) on a card along the bottom
// edge, at most 640 px wide, with 20 px rounded top corners, as high as the content asks, scrolled
// beyond the window's height less 56 px.
struct SheetSpec {
    QWidget* content = nullptr;
    bool dismissible = true;
    QWidget* initialFocus = nullptr;
};

// A message: a headline, the body as selectable plain text at most `maxBodyWidth` wide, buttons.
struct MessageSpec {
    QString title;
    QString body;
    std::vector<DialogButton> buttons; // none: DialogButton::understood()
    int maxBodyWidth = 520;
    bool dismissible = true;
};

namespace detail {
struct ModalState {
    Completion<ModalAnswer> closed;
    QPointer<DialogHost> host;
    QPointer<ModalLayer> layer;
};
} // namespace detail

// A handle to one open modal, cheap to copy; it may outlive the modal and its host.
class ModalHandle {
public:
    ModalHandle() = default;

    // Still on screen: not closed, dismissed or taken away with its host.
    bool isShown() const;
    // On screen and not covered by another modal.
    bool isTop() const;
    // Closes it with `value`, wherever it stands in the stack; nothing once it has closed.
    void close(const QVariant& value) const;
    // Closes it answering nothing, as Esc would.
    void dismiss() const;

    // The content and the action buttons, while it is shown; none afterwards.
    QWidget* content() const;
    ThemedButton* button(int index) const;

    // Completes with the answer once the modal has closed (at once when it already has).
    QCoro::Task<ModalAnswer> answer() const;

private:
    friend class DialogHost;
    explicit ModalHandle(std::shared_ptr<detail::ModalState> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::ModalState> m_state;
};

// The layer of a shell that draws its modals, covering its parent widget; hidden while none is
// open. A modal takes the theme of the widget that opened it (Theme::of), so a practice screen's
// dialogs are drawn in the practice theme. Deleting the host closes its modals answering nothing.
class DialogHost : public QWidget {
    Q_OBJECT

public:
    explicit DialogHost(QWidget* parent);
    ~DialogHost() override;

    // The host of the shell that `widget` belongs to, or none (the widget is in no shell, or its
    // page has left the navigator).
    static DialogHost* of(const QWidget* widget);

    ModalHandle openDialog(const QWidget* context, DialogSpec spec);
    ModalHandle openSheet(const QWidget* context, SheetSpec spec);
    int openCount() const { return static_cast<int>(m_open.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ModalHandle;
    struct Open {
        QPointer<ModalLayer> layer;
        std::shared_ptr<detail::ModalState> state;
        QPointer<QWidget> focusBefore;
    };

    ModalHandle open(ModalLayer* layer, QWidget* initialFocus);
    void finish(const std::shared_ptr<detail::ModalState>& state, const ModalAnswer& answer);
    bool blocks(QObject* receiver) const;
    void keepFocusInside(QWidget* now);

    std::vector<Open> m_open; // bottom to top
};

// Opens a modal in the dialog host of `context`. Without a host nothing is shown, the content is
// deleted and the answer is nothing at once.
ModalHandle openDialog(const QWidget* context, DialogSpec spec);
ModalHandle openSheet(const QWidget* context, SheetSpec spec);
ModalHandle openMessage(const QWidget* context, MessageSpec spec);

// The same, completing with the answer.
QCoro::Task<ModalAnswer> showDialog(const QWidget* context, DialogSpec spec);
QCoro::Task<ModalAnswer> showSheet(const QWidget* context, SheetSpec spec);
QCoro::Task<ModalAnswer> showMessage(const QWidget* context, MessageSpec spec);

// A message asking a question, with a "no" and a (filled) "yes" button; true only for "yes",
// false for "no" and for a message closed in any other way.
QCoro::Task<bool> askQuestion(const QWidget* context, QString title, QString body, QString no, QString yes);

} // namespace kiv
