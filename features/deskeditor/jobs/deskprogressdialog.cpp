/*
 * Shows a modal progress dialog for a DeskProgressJob that the user cannot dismiss, and answers
 * how it closed. The content and the Cancel button's enabled state follow the job's `changed`
 * signal. The dialog closes at most once: when `ended` completes, or when Cancel is pressed and
 * the job accepts the cancel. The file-wide currentJob records the job being shown, so that
 * deskExportHoldsExit can ask it to hold the exit, which reveals the hint. deskJobEnd then turns
 * the way the dialog closed and any error into a cancel or a failure text.
 */
#include "deskprogressdialog.h"

#include "core/base/usererror.h"
#include "core/ui/dialogs.h"
#include "core/ui/theme.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace kiv {

namespace {

constexpr int kContentWidth = 360;

// The job whose dialog is showing.
QPointer<DeskProgressJob> currentJob;

// The percentage is clamped and floored, so 0.999 shows "99 %" and never rounds up to 100 early;
// without a fraction, only the label shows.
QString stepText(const DeskExportProgress& progress) {
    if (!progress.fraction)
        return progress.label;
    const double percent = std::floor(std::clamp(*progress.fraction, 0.0, 1.0) * 100);
    return progress.label + QStringLiteral(": ") + QString::number(static_cast<int>(percent)) +
           QStringLiteral(" %");
}

// The content of the dialog: the step, the bar and the hint, rebuilt on every change of the job.
class ProgressContent : public QWidget {
public:
    explicit ProgressContent(std::shared_ptr<DeskProgressJob> job) : m_job(std::move(job)) {
        setFixedWidth(kContentWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_step = new QLabel;
        m_step->setObjectName(QStringLiteral("step"));
        m_step->setWordWrap(true);
        m_step->setFont(pixelFont(14));
        column->addWidget(m_step);
        column->addSpacing(12);
        m_bar = new QProgressBar;
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(4);
        column->addWidget(m_bar);
        m_hintGap = new QWidget;
        m_hintGap->setFixedHeight(12);
        column->addWidget(m_hintGap);
        m_hint = new QLabel;
        m_hint->setObjectName(QStringLiteral("hint"));
        m_hint->setWordWrap(true);
        m_hint->setFont(pixelFont(12));
        QPalette palette = m_hint->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.6f));
        m_hint->setPalette(palette);
        column->addWidget(m_hint);
        rebuild();
    }

    void rebuild() {
        const DeskExportProgress& progress = m_job->progress();
        m_step->setText(stepText(progress));
        if (progress.fraction) {
            m_bar->setRange(0, 1000);
            // The bar counts in thousandths, rounded: 0.4567 gives 457.
            m_bar->setValue(static_cast<int>(std::lround(std::clamp(*progress.fraction, 0.0, 1.0) * 1000)));
        } else {
            // A range of 0 to 0 makes QProgressBar show a busy indicator for a step of unknown
            // length.
            m_bar->setRange(0, 0);
        }
        // The hint and its gap show only once an exit was asked; the text depends on whether the
        // step can still be cancelled.
        const bool hinted = m_job->exitAsked();
        m_hintGap->setVisible(hinted);
        m_hint->setVisible(hinted);
        m_hint->setText(
            progress.cancellable
                ? QStringLiteral("Закрыть окно можно, когда сохранение закончится, или прерви его кнопкой "
                                 "«Отмена».")
                : QStringLiteral("Файл уже записывается на место: закрыть окно можно, как только запись "
                                 "закончится."));
    }

private:
    std::shared_ptr<DeskProgressJob> m_job;
    QLabel* m_step;
    QProgressBar* m_bar;
    QWidget* m_hintGap;
    QLabel* m_hint;
};

// The dialog's own state: it closes once, by the outcome or by "Отмена".
struct DialogState {
    bool closed = false;
    ModalHandle route;

    // This guard keeps the outcome and Cancel from closing the route twice, and keeps it from
    // closing a route that is no longer shown.
    void close(bool byOutcome) {
        if (closed || !route.isShown())
            return;
        closed = true;
        route.close(byOutcome);
    }
};

QCoro::Task<void> closeOnOutcome(std::shared_ptr<detail::Completion<bool>> ended,
                                 std::shared_ptr<DialogState> state) {
    QCoro::Task<bool> waited = detail::awaitCompletion(ended);
    co_await waited;
    state->close(true);
}

} // namespace

// True, after asking the job to hold the exit, only while a dialog's job is still alive; the
// QPointer turns null once the job is destroyed.
bool deskExportHoldsExit() {
    if (!currentJob)
        return false;
    currentJob->askExit();
    return true;
}

DeskJobEnd deskJobEnd(bool closedByCancel, const std::exception_ptr& error) {
    DeskJobEnd end;
    end.cancelled = closedByCancel;
    // Without an error, the cancel flag is kept as the caller passed it. A DeskExportCancelled
    // error also counts as a cancel, and any other error becomes the failure text.
    if (!error)
        return end;
    try {
        std::rethrow_exception(error);
    } catch (const DeskExportCancelled&) {
        end.cancelled = true;
    } catch (...) {
        end.failure = errorText(std::current_exception());
    }
    return end;
}

QCoro::Task<bool> deskShowExportProgress(QWidget* context, std::shared_ptr<DeskProgressJob> job,
                                         std::shared_ptr<detail::Completion<bool>> ended, QString title) {
    currentJob = job.get();
    auto state = std::make_shared<DialogState>();
    auto* content = new ProgressContent(job);

    DialogButton cancel;
    cancel.label = QStringLiteral("Отмена");
    // The weak pointer keeps the button from holding the job alive. The dialog closes only if the
    // job accepts the cancel, and then not by outcome.
    cancel.onPressed = [state, weakJob = std::weak_ptr(job)] {
        const std::shared_ptr<DeskProgressJob> pressed = weakJob.lock();
        if (state->closed || !pressed)
            return;
        if (pressed->cancel())
            state->close(false);
    };
    DialogSpec spec;
    spec.title = title;
    spec.content = content;
    spec.buttons.push_back(std::move(cancel));
    spec.dismissible = false;
    state->route = openDialog(context, std::move(spec));

    // The QPointers let refresh skip widgets that were destroyed with the dialog while the job
    // still emits `changed`.
    if (ThemedButton* button = state->route.button(0)) {
        const QPointer<ProgressContent> shownContent = content;
        const QPointer<ThemedButton> shownButton = button;
        auto refresh = [job = job.get(), shownContent, shownButton] {
            if (shownContent)
                shownContent->rebuild();
            if (shownButton)
                shownButton->setEnabled(job->progress().cancellable);
        };
        refresh();
        // With content as the context object, the connection ends when the content is destroyed.
        QObject::connect(job.get(), &DeskProgressJob::changed, content, refresh);
    }
    closeOnOutcome(ended, state);

    QCoro::Task<ModalAnswer> answered = state->route.answer();
    const ModalAnswer answer = co_await answered;
    // The pointer is cleared only if no later dialog has replaced this job meanwhile.
    if (currentJob == job.get())
        currentJob = nullptr;
    // The answer is true only when one exists and converts to true.
    co_return answer && answer->toBool();
}

} // namespace kiv
