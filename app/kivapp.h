#pragma once

#include "features/deskeditor/screen/deskenvironment.h"

#include <qcoro/qcorotask.h>

namespace kiv {

class MainWindow;
struct Services;

struct DeskJobServices;

// What the long jobs get from the host's services.
DeskJobServices deskJobServices(const Services& services);

// What the editor's screens get from the host's services.
DeskEnvironment deskEnvironment(const Services& services);

// What the host starts: registers the licences of the shipped libraries beside the fonts', then
// runs the app's entry with the editor's home screen as the root view's home.
QCoro::Task<void> startKivApp(const Services& services, MainWindow& window);

// What the host runs as the program ends, after the event loop and the window have gone, whatever
// ended them (the window's close, the menu's "Выход", a start that failed): the settings' changes
// that earlier writes had to leave (a lock held too long, a full disk) are written, and when they
// still cannot be, a message box says so and why, and waits for its one button, "Понятно". The
// window is gone by then, so the box is a window of its own; nothing else would tell the user
// before the changes are lost.
void finishKivApp(const Services& services);

} // namespace kiv
