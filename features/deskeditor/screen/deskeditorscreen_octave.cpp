// The octave check on the editor screen: the part against the vocal track, with the wait, the
// information and the verdict dialogs and the offer to shift the whole part.
#include "core/base/tasks.h"
#include "core/ui/dialogs.h"
#include "core/ui/theme.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/jobs/deskoctavetexts.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <chrono>

namespace kiv {

namespace {

constexpr int kWaitWidth = 420;
constexpr int kTextWidth = 520;
// The request to add notes first stays longer than the other messages.
constexpr std::chrono::seconds kAddNotesFirst{2};

QString octaveTitle() {
    return QStringLiteral("Октава партии и вокал");
}

QString noVocalText() {
    return QStringLiteral(
        "В проекте нет дорожки с отдельным вокалом (в имени — vocal, vox, acapella, вокал или "
        "голос). Добавь её: Правка → «Добавить mp3-дорожку…».");
}

// The wait dialog's content: the line above an indeterminate bar.
QWidget* waitContent(const QString& text) {
    auto* content = new QWidget;
    content->setFixedWidth(kWaitWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* line = new QLabel(text);
    line->setWordWrap(true);
    column->addWidget(line);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    column->addWidget(bar);
    return content;
}

} // namespace

QCoro::Task<void> DeskEditorScreen::checkOctave() {
    QPointer<DeskEditorScreen> self(this);
    if (project().notes.isEmpty()) {
        toast(addNotesFirstText(), kAddNotesFirst);
        co_return;
    }
    QCoro::Task<void> flushed = flushFieldsForTest();
    co_await flushed;
    if (!self || !self->stillShown())
        co_return;

    self->m_octaveTimer.reset();
    const std::shared_ptr<DeskTrack> track = self->octaveCheck().watch(self->project().tracks);
    if (!track) {
        QCoro::Task<void> told = self->octaveInfo(noVocalText());
        co_await told;
        co_return;
    }

    if (self->octaveCheck().running()) {
        DialogSpec spec;
        spec.title = octaveTitle();
        spec.content = waitContent(octaveWaitText(track->name));
        DialogButton hide;
        hide.label = QStringLiteral("Скрыть");
        hide.value = false;
        spec.buttons.push_back(hide);
        const ModalHandle wait = openDialog(self, std::move(spec));
        startDetached(self->closeWhenAnalysed(wait));
        QCoro::Task<ModalAnswer> waited = wait.answer();
        const ModalAnswer answer = co_await waited;
        // Hidden: the analysis goes on, and the next check or trial uses it.
        if (!answer || !answer->toBool())
            co_return;
        if (!self || !self->stillShown())
            co_return;
    }

    DeskOctaveWatch& check = self->octaveCheck();
    if (const std::optional<QString> error = check.error()) {
        QCoro::Task<void> told = self->octaveInfo(*error, QStringLiteral("Не удалось сверить октаву"));
        co_await told;
        co_return;
    }
    const std::optional<OctaveVerdict> verdict = check.verdict(self->project());
    if (!verdict)
        co_return;

    const OctaveDialogText text =
        octaveDialogText(*verdict, deskOctaveOffBars(self->project(), *verdict), track->name);
    MessageSpec message;
    message.title = octaveTitle();
    message.body = text.text;
    message.maxBodyWidth = kTextWidth;
    if (text.action) {
        DialogButton keep;
        keep.label = QStringLiteral("Оставить как есть");
        keep.value = false;
        DialogButton shift;
        shift.label = *text.action;
        shift.look = ButtonLook::filled;
        shift.value = true;
        message.buttons.push_back(keep);
        message.buttons.push_back(shift);
    } else {
        message.buttons.push_back(DialogButton::understood());
    }
    QCoro::Task<ModalAnswer> shown = showMessage(self, std::move(message));
    const ModalAnswer answer = co_await shown;
    if (answer && answer->toBool() && self && self->stillShown())
        self->shiftOctave(verdict->shiftSemitones / 12, true);
}

// Closes the wait dialog, answering true, once the analysis has ended, unless the user has
// covered or closed it meanwhile. A superseded analysis completes the signal too: the loop then
// looks again at what runs now.
QCoro::Task<void> DeskEditorScreen::closeWhenAnalysed(ModalHandle wait) {
    QPointer<DeskEditorScreen> self(this);
    while (self && self->m_state.octave && self->m_state.octave->running()) {
        QCoro::Task<bool> ended = detail::awaitCompletion(self->m_state.octave->done());
        co_await ended;
    }
    if (wait.isTop())
        wait.close(true);
}

QCoro::Task<void> DeskEditorScreen::octaveInfo(QString text, QString title) {
    MessageSpec message;
    message.title = title.isEmpty() ? octaveTitle() : title;
    message.body = std::move(text);
    message.maxBodyWidth = kTextWidth;
    message.buttons.push_back(DialogButton::understood());
    QCoro::Task<ModalAnswer> shown = showMessage(this, std::move(message));
    co_await shown;
}

} // namespace kiv
