#include "kivapp.h"

#include "core/app/entry.h"

namespace kiv {

QCoro::Task<void> startKivApp(const Services& services, MainWindow& window) {
    // The home screen arrives with the editor's screens; until then the navigator opens empty.
    co_await appMain(services, window, {});
}

} // namespace kiv
