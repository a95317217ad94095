#include "velmoapp.h"

#include "core/ui/navigator.h"
#include "core/ui/theme.h"

#include <QLocale>

namespace kiv {

VelmoApp::VelmoApp(const HomeFactory& home, QWidget* parent) : Shell(parent) {
    // The one declared locale, US English, is the toolkit's for numbers (a decimal point, as the
    // engine and the files write them); its words are Russian from its translations (the entry),
    // and every text of ours is Russian.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The about dialog names the application by the title of its shell.
    setWindowTitle(title());
    rootTheme().applyTo(this);
    navigator().setHome(home ? home() : new QWidget);
}

} // namespace kiv
