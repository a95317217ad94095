#pragma once

#include "features/deskeditor/screen/deskenvironment.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

class QWidget;

// The project actions of the menu bar and the home screen: a new project, a song folder, a saved
// project, a song folder sent to the phone, and quitting. Each runs on the UI thread with a
// widget of its screen as context; after every wait (the guard, a dialog) it goes on only while
// that screen is still on the navigator, and stops silently otherwise. With `replace` (from the
// editor) the opened editor takes the place of the current one, else it is pushed over it. The
// dialogs start in `startFolder` (the open project's folder), else in the home folder.
namespace kiv::DeskActions {

QCoro::Task<void> newProject(QWidget* context, DeskEnvironment environment, bool replace = false,
                             DeskGuard guard = {});
// Asks for a song folder ("Выбери папку песни (с файлом .mid)") and opens the editor on it; a
// folder that cannot be opened is reported in a snack bar ("Не удалось открыть папку: ...").
QCoro::Task<void> openFolder(QWidget* context, DeskEnvironment environment, bool replace = false,
                             DeskGuard guard = {}, QString startFolder = {});
// Asks for a project.json and opens the editor on it ("Не удалось открыть проект: ...").
QCoro::Task<void> openProject(QWidget* context, DeskEnvironment environment, bool replace = false,
                              DeskGuard guard = {}, QString startFolder = {});
// Asks for a song folder and runs the send flow on it without opening the editor; the project is
// dropped afterwards, whatever the flow set in it.
QCoro::Task<void> sendFolderToPhone(QWidget* context, DeskEnvironment environment, QString startFolder = {});
// After the guard (when given) agrees, ends the program with exit code 0 without asking any exit
// hook; nothing is saved on this path.
QCoro::Task<void> quit(DeskEnvironment environment, DeskGuard guard = {});

// Opens the editor on `project` on the navigator of `context`; completes when that page closes.
QCoro::Task<void> go(QWidget* context, DeskEnvironment environment, std::shared_ptr<DeskProject> project,
                     bool replace);

} // namespace kiv::DeskActions
