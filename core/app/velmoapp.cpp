#include "velmoapp.h"

#include "core/ui/navigator.h"
#include "core/ui/theme.h"

#include <QLocale>
#include <QVBoxLayout>

namespace kiv {

VelmoApp::VelmoApp(const HomeFactory& home, QWidget* parent) : QWidget(parent), m_navigator(new Navigator(this)) {
    // The toolkit's own labels (the about dialog and its licence page) follow the one declared
    // locale, US English; every text of ours is Russian.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    rootTheme().applyTo(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_navigator->setHome(home ? home() : new QWidget);
}

} // namespace kiv
