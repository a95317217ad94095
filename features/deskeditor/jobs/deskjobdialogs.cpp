#include "deskjobdialogs.h"

#include "core/base/numbers.h"
#include "core/ui/dialogs.h"
#include "core/ui/launcher.h"
#include "core/ui/navigator.h"
#include "core/ui/snackbars.h"

#include <chrono>

namespace kiv {

QCoro::Task<void> deskMessage(QWidget* context, QString title, QString body, std::optional<QString> reveal,
                              Launcher* launcher) {
    MessageSpec spec;
    spec.title = title;
    spec.body = body;
    if (reveal && launcher) {
        DialogButton show;
        show.label = QStringLiteral("Показать в папке");
        show.onPressed = [launcher, path = *reveal] { launcher->showInFolder(path); };
        spec.buttons.push_back(std::move(show));
        spec.buttons.push_back(DialogButton::understood());
    }
    QCoro::Task<ModalAnswer> shown = showMessage(context, std::move(spec));
    co_await shown;
}

QCoro::Task<bool> deskAsk(QWidget* context, QString title, QString body, QString no, QString yes) {
    MessageSpec spec;
    spec.title = title;
    spec.body = body;
    DialogButton refuse;
    refuse.label = no;
    refuse.value = false;
    DialogButton agree;
    agree.label = yes;
    agree.look = ButtonLook::filled;
    agree.value = true;
    spec.buttons.push_back(std::move(refuse));
    spec.buttons.push_back(std::move(agree));
    QCoro::Task<ModalAnswer> shown = showMessage(context, std::move(spec));
    const ModalAnswer answer = co_await shown;
    co_return answer && answer->toBool();
}

QString deskMb(std::int64_t bytes) {
    const double mb = megabytes(bytes);
    if (mb >= 10) return QString::number(roundToInt(mb, 0, std::numeric_limits<std::int64_t>::max()));
    return decimalComma(mb, 1);
}

bool deskStillShown(const QPointer<QWidget>& context) { return context && Navigator::stillShown(context); }

void deskSnack(const QPointer<QWidget>& context, const QString& text) {
    if (!context) return;
    if (SnackBarHost* bars = SnackBarHost::of(context)) bars->showSnackBar(text, std::chrono::seconds(4));
}

} // namespace kiv
