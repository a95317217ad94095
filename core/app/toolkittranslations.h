#pragma once

namespace kiv {

// Installs the toolkit's own Russian translations (Qt's "qt_ru" catalogue and the module
// catalogues it names, from the folder Qt was built to read them from), so that every text the
// toolkit draws itself reads Russian like the rest of the program: the file pickers, the standard
// buttons of its boxes, the line edits' context menus, the key names of QKeySequence's native text.
// Numbers are not touched: the locale that formats them stays as the program sets it.
// Installed once per process; a later call does nothing. Answers whether the translations are in
// place; without them (the catalogues not installed) the toolkit simply speaks its English. UI
// thread only, after the application object exists.
bool loadToolkitTranslations();

} // namespace kiv
