/*
 * Runs the editor's project actions as coroutines. Each action first asks the optional guard,
 * except sending to the phone. All but the new project then ask for a folder or a file through the
 * environment's dialogs and turn the answer into a DeskProject. go then builds a DeskEditorScreen
 * and pushes it onto, or swaps it into, the navigator of the context. The context is held in a
 * QPointer and checked with stillShown after each co_await, so a screen closed meanwhile ends the
 * flow with no effect. Failures to open are caught in openOrReport and shown as snack bars.
 */
#include "deskactions.h"

#include "core/base/usererror.h"
#include "core/ui/filedialogs.h"
#include "core/ui/mainwindow.h"
#include "core/ui/navigator.h"
#include "core/ui/snackbars.h"
#include "features/deskeditor/screen/deskeditorscreen.h"

#include <QPointer>

#include <functional>

namespace kiv::DeskActions {

namespace {

// A null QPointer, meaning the widget is gone, answers false before the navigator is asked.
bool stillShown(const QPointer<QWidget>& context) {
    return context && Navigator::stillShown(context);
}

// The guard's answer; yes when there is none.
QCoro::Task<bool> agreed(DeskGuard guard) {
    if (!guard)
        co_return true;
    QCoro::Task<bool> asked = guard();
    const bool yes = co_await asked;
    co_return yes;
}

using Opener = std::function<DeskProject(const QString& path)>;

// Opens what `path` names as a project, or reports why not in `bars` and answers none.
std::shared_ptr<DeskProject> openOrReport(const Opener& open, const QString& path, const QString& leadIn,
                                          const QPointer<SnackBarHost>& bars) {
    // Any exception from the opener becomes a snack bar text: leadIn followed by errorText of the
    // current exception. Without a snack bar host the error is dropped and null is still returned.
    try {
        return std::make_shared<DeskProject>(open(path));
    } catch (...) {
        if (bars)
            bars->showSnackBar(leadIn + errorText(std::current_exception()));
        return nullptr;
    }
}

// These adapters give both static openers the one Opener signature, so openOrReport serves a
// folder and a file alike.
DeskProject openSongFolder(const QString& folder) {
    return DeskProject::openFolder(folder);
}
DeskProject openProjectFile(const QString& path) {
    return DeskProject::open(path);
}

} // namespace

QCoro::Task<void> go(QWidget* context, DeskEnvironment environment, std::shared_ptr<DeskProject> project,
                     bool replace) {
    // With no navigator above the context, nothing is created and the task ends at once.
    Navigator* navigator = Navigator::of(context);
    if (!navigator)
        co_return;
    // The screen is made only once a navigator is known, taking over the project and the
    // environment.
    auto* screen = new DeskEditorScreen(std::move(project), std::move(environment));
    // Awaiting this keeps the coroutine, and every flow that awaits go, suspended for as long as
    // the editor page is open.
    QCoro::Task<QVariant> closed = replace ? navigator->replace(screen) : navigator->push(screen);
    co_await closed;
}

QCoro::Task<void> newProject(QWidget* context, DeskEnvironment environment, bool replace, DeskGuard guard) {
    // The context may be deleted while the guard runs; the QPointer then turns null, which
    // stillShown checks.
    QPointer<QWidget> self(context);
    QCoro::Task<bool> asked = agreed(std::move(guard));
    const bool yes = co_await asked;
    if (!yes || !stillShown(self))
        co_return;
    // A fresh default project, with no dialog and no error path.
    QCoro::Task<void> opened = go(self, std::move(environment), std::make_shared<DeskProject>(), replace);
    co_await opened;
}

QCoro::Task<void> openFolder(QWidget* context, DeskEnvironment environment, bool replace, DeskGuard guard,
                             QString startFolder) {
    QPointer<QWidget> self(context);
    QCoro::Task<bool> asked = agreed(std::move(guard));
    const bool yes = co_await asked;
    // Without file dialogs in the environment there is nothing to ask with, so the flow ends
    // silently.
    if (!yes || !stillShown(self) || !environment.fileDialogs)
        co_return;
    // Taken before the dialog while the screen is known to be shown; if the host disappears
    // meanwhile, the QPointer lets openOrReport skip the report.
    const QPointer<SnackBarHost> bars = SnackBarHost::of(self);
    QCoro::Task<std::optional<QString>> chosen = environment.fileDialogs->chooseFolder(
        QStringLiteral("Выбери папку песни (с файлом .mid)"), startFolder);
    const std::optional<QString> folder = co_await chosen;
    if (!folder || !stillShown(self))
        co_return;
    std::shared_ptr<DeskProject> project =
        openOrReport(&openSongFolder, *folder, QStringLiteral("Не удалось открыть папку: "), bars);
    if (!project)
        co_return;
    QCoro::Task<void> opened = go(self, std::move(environment), std::move(project), replace);
    co_await opened;
}

QCoro::Task<void> openProject(QWidget* context, DeskEnvironment environment, bool replace, DeskGuard guard,
                              QString startFolder) {
    QPointer<QWidget> self(context);
    QCoro::Task<bool> asked = agreed(std::move(guard));
    const bool yes = co_await asked;
    if (!yes || !stillShown(self) || !environment.fileDialogs)
        co_return;
    const QPointer<SnackBarHost> bars = SnackBarHost::of(self);
    // Only json files are offered, and pathOnly asks for the chosen path alone.
    const QStringList extensions(QStringLiteral("json"));
    QCoro::Task<std::optional<PickedFile>> chosen = environment.fileDialogs->openFile(
        QStringLiteral("Выбери файл project.json"), extensions, FileContents::pathOnly, startFolder);
    const std::optional<PickedFile> file = co_await chosen;
    if (!file || !stillShown(self))
        co_return;
    std::shared_ptr<DeskProject> project =
        openOrReport(&openProjectFile, file->path, QStringLiteral("Не удалось открыть проект: "), bars);
    if (!project)
        co_return;
    QCoro::Task<void> opened = go(self, std::move(environment), std::move(project), replace);
    co_await opened;
}

QCoro::Task<void> sendFolderToPhone(QWidget* context, DeskEnvironment environment, QString startFolder) {
    QPointer<QWidget> self(context);
    // Unlike the other actions, there is no guard and no check of the context before the dialog.
    // Both the dialogs and the send flow must be present.
    if (!environment.fileDialogs || !environment.sendToPhone)
        co_return;
    const QPointer<SnackBarHost> bars = SnackBarHost::of(self);
    QCoro::Task<std::optional<QString>> chosen = environment.fileDialogs->chooseFolder(
        QStringLiteral("Выбери папку песни для телефона (с файлом .mid)"), startFolder);
    const std::optional<QString> folder = co_await chosen;
    if (!folder || !stillShown(self))
        co_return;
    std::shared_ptr<DeskProject> project =
        openOrReport(&openSongFolder, *folder, QStringLiteral("Не удалось открыть папку: "), bars);
    if (!project)
        co_return;
    // The project goes only to the send flow and is released when the flow ends; no editor is
    // opened.
    QCoro::Task<void> sent = environment.sendToPhone(self, std::move(project));
    co_await sent;
}

QCoro::Task<void> quit(DeskEnvironment environment, DeskGuard guard) {
    // quit has no context, so after the guard agrees nothing is checked against any screen.
    QCoro::Task<bool> asked = agreed(std::move(guard));
    const bool yes = co_await asked;
    if (!yes)
        co_return;
    // The application ends with code 0 whatever the ending step reports.
    try {
        // A custom ending step from the environment takes precedence. If there is none, or if it
        // throws, MainWindow::endApplication runs.
        if (environment.endApplication)
            environment.endApplication();
        else
            MainWindow::endApplication();
    } catch (...) {
        MainWindow::endApplication();
    }
}

} // namespace kiv::DeskActions
