#pragma once

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>
#include <vector>

namespace kiv::testing {

// What a screen reader hears of one control, through the accessibility bridge.
struct SpokenControl {
    QWidget* widget = nullptr;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString value;
};

inline QAccessible::Role accessibleRole(QWidget* widget) {
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
    return spoken ? spoken->role() : QAccessible::NoRole;
}

// A scroll bar that a scroll area, a text view or a list keeps for itself: the toolkit's own, read
// as that view's scroll bar; every other slider is a control of its own.
inline bool isAViewsOwnScrollBar(const QWidget* widget) {
    const auto* bar = qobject_cast<const QScrollBar*>(widget);
    if (!bar)
        return false;
    for (const QWidget* up = bar->parentWidget(); up; up = up->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(up);
        if (!area)
            continue;
        if (area->horizontalScrollBar() != bar && area->verticalScrollBar() != bar)
            continue;
        return qobject_cast<const QScrollArea*>(area) || qobject_cast<const QAbstractItemView*>(area) ||
               qobject_cast<const QTextEdit*>(area) || qobject_cast<const QPlainTextEdit*>(area);
    }
    return false;
}

// Every control of `root` that a person sets or reads a value from, and that is shown with it:
// sliders, text fields and spin boxes that take input, check boxes and radio buttons, whatever
// their class (a drawn button of ours counts by the role the bridge gives it). A spin box's or a
// combo box's inner field is part of it, not a field of its own.
inline std::vector<SpokenControl> spokenControls(QWidget& root) {
    std::vector<SpokenControl> controls;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || isAViewsOwnScrollBar(widget))
            continue;
        if (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) ||
            qobject_cast<QComboBox*>(widget->parentWidget()))
            continue;
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
        if (!spoken)
            continue;
        const QAccessible::Role role = spoken->role();
        const bool field = role == QAccessible::EditableText && !spoken->state().readOnly;
        if (field || role == QAccessible::Slider || role == QAccessible::ScrollBar ||
            role == QAccessible::Dial || role == QAccessible::SpinBox || role == QAccessible::ComboBox ||
            role == QAccessible::CheckBox || role == QAccessible::RadioButton) {
            QString value = spoken->text(QAccessible::Value);
            if (value.isEmpty() && spoken->valueInterface())
                value = spoken->valueInterface()->currentValue().toString();
            controls.push_back({widget, role, spoken->text(QAccessible::Name), value});
        }
    }
    return controls;
}

// The controls of `root` with no name of their own, each as "<class> (<role>): name «…», value
// «…»": a name that is empty or merely the value it holds says nothing of what the control is for.
inline QStringList unnamedControls(QWidget& root) {
    QStringList unnamed;
    for (const SpokenControl& control : spokenControls(root)) {
        const QString name = control.name.trimmed();
        if (!name.isEmpty() && name != control.value.trimmed())
            continue;
        unnamed << QStringLiteral("%1 (%2): name «%3», value «%4»")
                       .arg(QString::fromLatin1(control.widget->metaObject()->className()))
                       .arg(static_cast<int>(control.role))
                       .arg(control.name, control.value);
    }
    return unnamed;
}

// For EXPECT_TRUE: every control of `root` has a name of its own, else which do not.
inline ::testing::AssertionResult everyControlNamed(QWidget& root) {
    const QStringList unnamed = unnamedControls(root);
    if (unnamed.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "controls without a name of their own:\n"
                                         << unnamed.join(QLatin1Char('\n')).toStdString();
}

// The names of `root`'s controls, to check that a walk found the controls it was meant to.
inline QStringList controlNames(QWidget& root) {
    QStringList names;
    for (const SpokenControl& control : spokenControls(root))
        names << control.name;
    return names;
}

} // namespace kiv::testing
