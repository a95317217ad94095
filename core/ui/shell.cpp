#include "shell.h"

#include "core/ui/dialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/snackbars.h"

#include <QVBoxLayout>

namespace kiv {

Shell::Shell(QWidget* parent) : QWidget(parent), m_navigator(new Navigator(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    // Made after the navigator, so they stack above it in this order.
    m_dialogs = new DialogHost(this);
    m_snackBars = new SnackBarHost(this);
}

Shell* Shell::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* shell = qobject_cast<Shell*>(const_cast<QWidget*>(w)))
            return shell;
    return nullptr;
}

} // namespace kiv
