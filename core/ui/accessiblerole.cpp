#include "accessiblerole.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QVariant>

namespace kiv {

namespace {

// Where the role waits for the factory, on the widget itself.
constexpr const char* kRoleProperty = "kivAccessibleRole";

// A button of ours under the role it was given; the toolkit's own button interface is private to
// it, so the little of it that a reader uses is here: the name, the checked or selected state and
// the press.
class RoledButtonInterface : public QAccessibleWidget {
public:
    RoledButtonInterface(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QString text(QAccessible::Text which) const override {
        QString text = QAccessibleWidget::text(which);
        // Our buttons draw their text as it stands, with no mnemonic to strip.
        if (which == QAccessible::Name && text.isEmpty())
            text = button()->text();
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (role() == QAccessible::ListItem) {
            state.selectable = true;
            state.selected = button()->isChecked();
        } else if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled() && !widget()->testAttribute(Qt::WA_TransparentForMouseEvents))
            names << ownAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == ownAction() && widget()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString ownAction() const { return role() == QAccessible::CheckBox ? toggleAction() : pressAction(); }
};

QAccessibleInterface* roledInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const auto given = static_cast<QAccessible::Role>(role.toInt());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return new RoledButtonInterface(button, given);
    return new QAccessibleWidget(widget, given);
}

} // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // One factory for the whole program, asked before the toolkit's own ones; it answers only for
    // widgets that carry a role.
    static const bool installed = [] {
        QAccessible::installFactory(&roledInterface);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

} // namespace kiv
