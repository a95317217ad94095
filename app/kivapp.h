#pragma once

#include <qcoro/qcorotask.h>

namespace kiv {

class MainWindow;
struct Services;

// What the host starts: the app's entry with the editor's home screen as the root view's home.
QCoro::Task<void> startKivApp(const Services& services, MainWindow& window);

} // namespace kiv
