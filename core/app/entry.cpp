#include "entry.h"

#include "core/app/fontlicenses.h"
#include "core/app/services.h"
#include "core/app/tempsweep.h"
#include "core/app/toolkittranslations.h"
#include "core/audio/audioplayer.h"
#include "core/base/usererror.h"
#include "core/settings/appsettings.h"
#include "core/ui/licenses.h"
#include "core/ui/mainwindow.h"

#include <cstdio>
#include <exception>

namespace kiv {

namespace {

// Started and not awaited: its result (bytes freed) is of no interest, and it never fails.
QCoro::Task<void> sweepInBackground(const KnownFolders& folders) {
    try {
        co_await TempSweep::run(folders);
    } catch (...) {
    }
}

void printStartUpFailure(const QString& message) {
    std::fputs(message.toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void startUp(const Services& services, MainWindow& window, VelmoApp::HomeFactory home) {
    // 1. The toolkit is bound: the host made the application object before calling us. Its own
    // words (pickers, standard buttons, key names) are Russian from here on, before any screen is
    // built; without its catalogues it stays usable in English, so that is no reason to stop.
    loadToolkitTranslations();
    // 2. The font licences, read only when the about dialog asks for them.
    LicenseRegistry::addLicense(&fontLicenses);

    // 3. and 4. The title of every player's stream, then the player back end itself.
    services.players->setMediaTitle(QStringLiteral("kiv-editor"));
    services.players->load();

    // 5. and 6. Every setting is in memory before the first frame.
    AppSettings& settings = AppSettings::instance();
    settings.load(*services.preferences);
    settings.ensureLegacyEstimate();

    // 7. The sweep overlaps the first frames.
    sweepInBackground(*services.folders);

    // 8. The root view.
    window.setRootView(new VelmoApp(std::move(home)));
}

} // namespace

QCoro::Task<void> appMain(const Services& services, MainWindow& window, VelmoApp::HomeFactory home) {
    // Without a root view the window never shows, so standard output is the only place where a
    // failed start can say why; every failure says it, not only the expected ones.
    try {
        startUp(services, window, std::move(home));
    } catch (const UserError& error) {
        printStartUpFailure(error.message());
        throw;
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        printStartUpFailure(QStringLiteral("Не удалось запустить kiv-editor: %1").arg(reason));
        throw;
    } catch (...) {
        printStartUpFailure(QStringLiteral("Не удалось запустить kiv-editor: неизвестная ошибка."));
        throw;
    }
    co_return;
}

} // namespace kiv
