#include "hostmain.h"

#include "app/kivapp.h"
#include "core/app/services.h"
#include "core/ui/mainwindow.h"
#include "host/startup.h"
#include "host/version.h"
#include "platform/dialogs/qtfiledialogs.h"
#include "platform/folders/qtknownfolders.h"
#include "platform/launcher/desktoplauncher.h"
#include "platform/media/ffmpegmediaservice.h"
#include "platform/mic/qtmicrecorder.h"
#include "platform/mpv/mpvplayerfactory.h"
#include "platform/prefs/jsonpreferencesstore.h"

#include <QApplication>
#include <QDir>
#include <QLocale>

namespace kiv {

namespace {

constexpr QPoint kWindowOrigin{kMainWindowOrigin.x, kMainWindowOrigin.y};
constexpr QSize kWindowFrame{kMainWindowSize.width, kMainWindowSize.height};

QString fromAscii(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

struct BootState {
    bool failed = false;
    bool loopRunning = false;
};

QCoro::Task<void> boot(const Services& services, MainWindow& window, BootState& state) {
    try {
        co_await startKivApp(services, window);
    } catch (...) {
        // The entry has already printed why; the window was never shown.
        state.failed = true;
        if (state.loopRunning)
            QCoreApplication::exit(1);
    }
}

} // namespace

int runHost(int& argc, char** argv, const HostOptions& options) {
    QApplication app(argc, argv);
    // The per-user folders are named after the company and the product, the same names that the
    // Windows host's version block gives.
    QApplication::setOrganizationName(fromAscii(version::companyName));
    QApplication::setApplicationName(fromAscii(version::productName));
    QApplication::setApplicationVersion(fromAscii(version::text));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // The services, in their fixed order: decoding and conversion, time zones, the players'
    // library, the microphone, sharing, the launcher; then the known folders, the preferences and
    // the file dialogs. Those that exist so far are made here. They are made before the window
    // and so outlive it and every screen in it.
    // The usual sound servers first; the null output last, so that a machine without a sound
    // device still plays (silently, with the positions advancing) instead of failing every player.
    FfmpegMediaService media;
    MpvPlayerFactory players(options.mpvLibrary.isEmpty() ? MpvLibrary::defaultFileName()
                                                          : options.mpvLibrary,
                             QStringLiteral("pipewire,pulse,alsa,null"));
    DesktopLauncher launcher;
    QtKnownFolders folders;
    JsonPreferencesStore preferences(QDir(folders.appData()).filePath(QStringLiteral("settings.json")));
    QtFileDialogs fileDialogs;
    Services services;
    services.media = &media;
    services.players = &players;
    services.launcher = &launcher;
    services.folders = &folders;
    services.preferences = &preferences;
    services.fileDialogs = &fileDialogs;
    services.makeMicRecorder = [] { return std::make_shared<QtMicRecorder>(); };
    // The job worker is installed beside the host.
    services.workerProgram =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kiv-worker"));

    int code = 0;
    {
        MainWindow window;
        window.setWindowTitle(QString::fromStdWString(std::wstring(kMainWindowTitle)));
        window.placeFrame(kWindowOrigin, kWindowFrame);
        if (options.onShown)
            QObject::connect(&window, &MainWindow::firstShown, &window,
                             [&window, &options] { options.onShown(window); });
        // The file dialogs are modal to the main window.
        fileDialogs.setOwner(&window);

        BootState state;
        auto started = boot(services, window, state);
        if (!state.failed) {
            state.loopRunning = true;
            code = QApplication::exec();
        }
        if (state.failed)
            code = 1;
    }
    // Every way out ends the event loop and then comes here, once the window and every screen in
    // it are gone, so that what they wrote as they closed is among what is written last.
    finishKivApp(services);
    return code;
}

} // namespace kiv
