#pragma once

#include "core/ui/bodytext.h"
#include "core/ui/modallayer.h"
#include "core/ui/shell.h"
#include "core/ui/themedbutton.h"

#include <QLabel>
#include <QList>
#include <QString>

// What the topmost dialog of a shell shows, for the tests that answer the flows' dialogs.
namespace kiv::testing {

// The topmost shown modal of `shell`, or none.
inline ModalLayer* topModalOf(const Shell& shell) {
    const QList<ModalLayer*> layers = shell.dialogs().findChildren<ModalLayer*>(Qt::FindDirectChildrenOnly);
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return nullptr;
}
// The top modal's headline, or empty.
inline QString topTitleOf(const Shell& shell) {
    ModalLayer* top = topModalOf(shell);
    if (!top)
        return {};
    for (QLabel* label : top->card()->findChildren<QLabel*>())
        if (label->font().pixelSize() == 20 || label->objectName() == "title")
            return label->text();
    return {};
}
// The top message's body, or empty.
inline QString topBodyOf(const Shell& shell) {
    ModalLayer* top = topModalOf(shell);
    const auto* body = top ? top->card()->findChild<BodyText*>() : nullptr;
    return body ? body->text() : QString();
}
// The top modal's button with `label`, or none.
inline ThemedButton* topButtonOf(const Shell& shell, const QString& label) {
    ModalLayer* top = topModalOf(shell);
    if (!top)
        return nullptr;
    for (ThemedButton* button : top->card()->findChildren<ThemedButton*>())
        if (button->text() == label)
            return button;
    return nullptr;
}

} // namespace kiv::testing
