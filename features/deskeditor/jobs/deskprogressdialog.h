#pragma once

#include "core/ui/completion.h"
#include "features/deskeditor/jobs/deskprogressjob.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

class QWidget;

// The one progress dialog of the long jobs, and the exit hold it puts on the window.
//
// The dialog is an in-window modal over the screen of `context` that neither Esc nor a click
// outside closes. It shows the job's step, its bar and, once the user tried to close the window,
// why the window stays; its one action, "Отмена", is enabled while the job can be cancelled. It
// closes exactly once: when the job's outcome arrives, or at once when "Отмена" was pressed and
// the job agreed to stop (the job then winds down behind it). While it shows, its job is the
// current one. UI thread only.
namespace kiv {

// How a job's run ended: its value, or the error it threw.
template <typename T> struct DeskJobOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// How a flow tells the user about a run that has ended: cancelled (by "Отмена", or by the job's
// own DeskExportCancelled), failed with a text (empty when it simply gave no value), or done.
struct DeskJobEnd {
    bool cancelled = false;
    QString failure;
};
DeskJobEnd deskJobEnd(bool closedByCancel, const std::exception_ptr& error);
template <typename T> DeskJobEnd deskJobEnd(const std::optional<DeskJobOutcome<T>>& outcome) {
    return deskJobEnd(!outcome, outcome ? outcome->error : nullptr);
}

// Shows the dialog for `job` until `ended` completes (true) or "Отмена" closes it (false). False
// also when no dialog could be shown.
QCoro::Task<bool> deskShowExportProgress(QWidget* context, std::shared_ptr<DeskProgressJob> job,
                                         std::shared_ptr<detail::Completion<bool>> ended, QString title);

// When a job's progress dialog shows: tells the job that the user tried to close the window (its
// dialog then says why it stays) and answers true. False when none shows.
bool deskExportHoldsExit();

namespace detail {
template <typename T>
QCoro::Task<void> settleOutcome(QCoro::Task<T> run, std::shared_ptr<DeskJobOutcome<T>> outcome,
                                std::shared_ptr<Completion<bool>> ended) {
    try {
        T value = co_await run;
        outcome->value.emplace(std::move(value));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    ended->complete(true);
}
} // namespace detail

// Runs `run` under the progress dialog. Answers its outcome when the dialog closed with it; none
// when the user pressed "Отмена" (the run goes on to its cleanup without anybody waiting for it)
// or no dialog could be shown.
template <typename T>
QCoro::Task<std::optional<DeskJobOutcome<T>>> deskRunWithProgress(QWidget* context,
                                                                  std::shared_ptr<DeskProgressJob> job,
                                                                  QCoro::Task<T> run, QString title) {
    auto outcome = std::make_shared<DeskJobOutcome<T>>();
    auto ended = std::make_shared<detail::Completion<bool>>();
    detail::settleOutcome(std::move(run), outcome, ended);
    QCoro::Task<bool> shown = deskShowExportProgress(context, std::move(job), ended, std::move(title));
    const bool byOutcome = co_await shown;
    if (!byOutcome)
        co_return std::nullopt;
    std::optional<DeskJobOutcome<T>> answer = *outcome;
    co_return answer;
}

} // namespace kiv
