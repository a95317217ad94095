#pragma once

#include "features/deskeditor/jobs/deskjobservices.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

// The messages and questions of the export and send flows, and the size text they share.
// UI thread only; each completes once its dialog has closed (at once without a dialog host).
namespace kiv {

class Launcher;

// A message with the body as selectable text and "Понятно"; with `reveal` (a path) also
// "Показать в папке", which has `launcher` show that file and leaves the message open (a desktop
// without a file manager gets the file's folder in a snack bar instead).
QCoro::Task<void> deskMessage(QWidget* context, QString title, QString body,
                              std::optional<QString> reveal = {}, Launcher* launcher = nullptr);

// The save dialog of the flows, starting in `lastFolder`, or else in the downloads folder. Answers
// the path as typed; nothing when the user cancelled, the page has gone, or no dialog could be
// shown: that one a message "Не получится сохранить" tells, and the answer comes once it has closed.
QCoro::Task<std::optional<QString>> deskAskSavePath(QPointer<QWidget> context, DeskJobServices services,
                                                    std::optional<QString> lastFolder, QString title,
                                                    QString suggestedName, QString extension);

// Whether the existing file `path` may be written over: for a name the save dialog did not ask
// about, since its extension was added afterwards. True only for "Перезаписать" while the page of
// `context` still shows.
QCoro::Task<bool> deskAskOverwrite(QPointer<QWidget> context, QString path);

// Megabytes as the flows write them: bytes / 1048576, from 10 up rounded to a whole number,
// below that with one decimal and a decimal comma.
QString deskMb(std::int64_t bytes);

// Whether the page of `context` is still on its navigator.
bool deskStillShown(const QPointer<QWidget>& context);

// Shows `text` in the snack bar of the screen of `context`, when it has one, for 4 s.
void deskSnack(const QPointer<QWidget>& context, const QString& text);

} // namespace kiv
