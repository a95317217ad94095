/*
 * Carries out the shared messages, the save-path question, the overwrite question, the megabyte
 * text and the snack bar of the export and send flows. Each coroutine awaits its dialog and then
 * checks deskStillShown before acting on the answer, so a page that has left its navigator gets
 * neither a path nor a further dialog. The reveal button does not close the message: it starts a
 * detached task that asks the launcher and falls back to a snack bar when the launcher answers
 * false.
 */
#include "deskjobdialogs.h"

#include "core/base/knownfolders.h"
#include "core/base/numbers.h"
#include "core/base/tasks.h"
#include "core/base/usererror.h"
#include "core/ui/dialogs.h"
#include "core/ui/filedialogs.h"
#include "core/ui/launcher.h"
#include "core/ui/navigator.h"
#include "core/ui/snackbars.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace kiv {

namespace {

// Answers empty without a KnownFolders or when downloads() throws, so a missing downloads folder
// only leaves the save dialog without a starting folder.
QString downloadsOf(KnownFolders* folders) {
    if (!folders)
        return {};
    try {
        return folders->downloads();
    } catch (...) {
        return {};
    }
}

// Without a file manager to start, the snack bar says where the file lies.
QCoro::Task<void> showInFolderOrSayWhere(Launcher* launcher, QString path, QPointer<QWidget> context) {
    QCoro::Task<bool> showing = launcher->showInFolder(path);
    const bool shown = co_await showing;
    // The page may have gone while the launcher worked; the QPointer is then null and no snack bar
    // is tried.
    if (shown || !context)
        co_return;
    if (SnackBarHost* bars = SnackBarHost::of(context))
        bars->showSnackBar(QStringLiteral("Файловый менеджер не открылся. Папка файла: ") +
                           QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
}

} // namespace

QCoro::Task<void> deskMessage(QWidget* context, QString title, QString body, std::optional<QString> reveal,
                              Launcher* launcher) {
    MessageSpec spec;
    spec.title = title;
    spec.body = body;
    // The two buttons are added together, so without a path or a launcher the button list stays
    // empty.
    if (reveal && launcher) {
        DialogButton show;
        show.label = QStringLiteral("Показать в папке");
        // The path is copied and the widget held as a QPointer because the press comes later,
        // possibly after the page is gone.
        show.onPressed = [launcher, path = *reveal, context = QPointer<QWidget>(context)] {
            startDetached(showInFolderOrSayWhere(launcher, path, context));
        };
        spec.buttons.push_back(std::move(show));
        spec.buttons.push_back(DialogButton::understood());
    }
    QCoro::Task<ModalAnswer> shown = showMessage(context, std::move(spec));
    co_await shown;
}

QCoro::Task<std::optional<QString>> deskAskSavePath(QPointer<QWidget> context, DeskJobServices services,
                                                    std::optional<QString> lastFolder, QString title,
                                                    QString suggestedName, QString extension) {
    if (!services.fileDialogs)
        co_return std::nullopt;
    // value_or receives downloadsOf already evaluated, so it runs even when lastFolder is set; its
    // failures are swallowed there.
    const QString initialFolder = lastFolder.value_or(downloadsOf(services.folders));
    std::optional<QString> path;
    QString noDialog;
    try {
        QCoro::Task<std::optional<QString>> saving =
            services.fileDialogs->saveFile(title, suggestedName, initialFolder, extension);
        path = co_await saving;
    } catch (...) {
        // Only the text is kept here because a coroutine cannot co_await inside a catch handler;
        // the message follows after the try block.
        noDialog = errorText(std::current_exception());
    }
    // Checked before the error message, so a page that has gone gets no dialog and a path chosen
    // for it is dropped.
    if (!deskStillShown(context))
        co_return std::nullopt;
    if (!noDialog.isEmpty()) {
        QCoro::Task<void> told = deskMessage(context, QStringLiteral("Не получится сохранить"),
                                             QStringLiteral("Не открылось окно сохранения: ") + noDialog);
        co_await told;
        co_return std::nullopt;
    }
    co_return path;
}

QCoro::Task<bool> deskAskOverwrite(QPointer<QWidget> context, QString path) {
    QCoro::Task<bool> asked = askQuestion(context, QStringLiteral("Файл уже есть"),
                                          QStringLiteral("Перезаписать?\n") + QDir::toNativeSeparators(path),
                                          QStringLiteral("Отмена"), QStringLiteral("Перезаписать"));
    const bool yes = co_await asked;
    // The page is checked only after a yes, and a yes for a page that has gone counts as no.
    co_return yes&& deskStillShown(context);
}

QString deskMb(std::int64_t bytes) {
    const double mb = megabytes(bytes);
    // 15.4 MB becomes "15"; smaller sizes keep one decimal with a comma.
    if (mb >= 10)
        return QString::number(roundToInt(mb, 0, std::numeric_limits<std::int64_t>::max()));
    return decimalComma(mb, 1);
}

bool deskStillShown(const QPointer<QWidget>& context) {
    // The null check comes first, so Navigator never receives a dead widget.
    return context && Navigator::stillShown(context);
}

void deskSnack(const QPointer<QWidget>& context, const QString& text) {
    if (!context)
        return;
    if (SnackBarHost* bars = SnackBarHost::of(context))
        bars->showSnackBar(text, std::chrono::seconds(4));
}

} // namespace kiv
