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

} // namespace kiv
