#pragma once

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
// "Показать в папке", which has `launcher` show that file and leaves the message open.
QCoro::Task<void> deskMessage(QWidget* context, QString title, QString body, std::optional<QString> reveal = {},
                              Launcher* launcher = nullptr);

// A question with a "no" and a "yes" button; true only for "yes".
QCoro::Task<bool> deskAsk(QWidget* context, QString title, QString body, QString no, QString yes);

// Megabytes as the flows write them: bytes / 1048576, from 10 up rounded to a whole number,
// below that with one decimal and a decimal comma.
QString deskMb(std::int64_t bytes);

// Whether the page of `context` is still on its navigator.
bool deskStillShown(const QPointer<QWidget>& context);

// Shows `text` in the snack bar of the screen of `context`, when it has one, for 4 s.
void deskSnack(const QPointer<QWidget>& context, const QString& text);

} // namespace kiv
