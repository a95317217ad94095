/*
 * Shows a file in the desktop's file manager and answers whether anything was started. On Windows,
 * explorer.exe is started detached. Elsewhere, ShowItems is called asynchronously over the session
 * bus, and the coroutine waits on a completion that the watcher's finished signal fills. Where the
 * bus is down or the call errs, the file's parent folder is opened instead.
 */
#include "desktoplauncher.h"

#include "core/ui/completion.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace kiv {

namespace {

// Opens the folder only; the file is not selected in it.
bool openFolderOf(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

QCoro::Task<bool> DesktopLauncher::showInFolder(QString path) {
#ifdef Q_OS_WIN
    co_return QProcess::startDetached(QStringLiteral("explorer.exe"),
                                      {QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList(QUrl::fromLocalFile(path).toString()) << QString();
        // Shared with the lambda, so the completion lives until both the lambda and the waiting
        // coroutine are done with it.
        auto answered = std::make_shared<detail::Completion<bool>>();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [answered](QDBusPendingCallWatcher* done) {
                             answered->complete(!QDBusPendingReply<>(*done).isError());
                             // deleteLater, not delete: the watcher is still emitting the signal
                             // that runs this lambda.
                             done->deleteLater();
                         });
        const bool shown = co_await detail::awaitCompletion(answered);
        if (shown)
            co_return true;
    }
    co_return openFolderOf(path);
#endif
}

} // namespace kiv
