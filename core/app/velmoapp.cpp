#include "velmoapp.h"

#include "core/ui/navigator.h"
#include "core/ui/theme.h"

#include <QLocale>

namespace kiv {

VelmoApp::VelmoApp(const HomeFactory& home, QWidget* parent) : Shell(parent) {
    // The toolkit's own labels (the about dialog and its licence page) follow the one declared
    // locale, US English; every text of ours is Russian.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The about dialog names the application by the title of its shell.
    setWindowTitle(title());
    rootTheme().applyTo(this);
    navigator().setHome(home ? home() : new QWidget);
}

} // namespace kiv
