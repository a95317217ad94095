#pragma once

#include "core/base/usererror.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

// The shape of a long job of the editor (saving a track with a new tempo and key, packing a song
// for the phone) as the one progress dialog shows it. UI thread only.
namespace kiv {

// What the progress dialog shows of a job at one moment. A plain value.
struct DeskExportProgress {
    QString label;                  // the step being done
    std::optional<double> fraction; // 0 to 1; none: an indeterminate bar
    bool cancellable = true;        // whether "Отмена" is enabled

    bool operator==(const DeskExportProgress&) const = default;
};

// A job that failed; the message is finished Russian text that the flows show as it stands.
class DeskExportFailure : public UserError {
public:
    using UserError::UserError;
};

// A job that stopped because the user cancelled it.
class DeskExportCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "job cancelled"; }
};

// A long job as its progress dialog sees it: the progress, whether the user tried to close the
// window meanwhile, and the cancel request. `changed()` follows every change of either value.
// Jobs are held by std::shared_ptr; a running job keeps itself alive until it has cleaned up.
class DeskProgressJob : public QObject, public std::enable_shared_from_this<DeskProgressJob> {
    Q_OBJECT

public:
    explicit DeskProgressJob(DeskExportProgress first) : m_progress(std::move(first)) {}

    const DeskExportProgress& progress() const { return m_progress; }
    bool exitAsked() const { return m_exitAsked; }
    // The user tried to close the window while the job's dialog showed; never goes back.
    void askExit();

    // Asks the job to stop. False once the result is being put in place, when nothing can be
    // stopped any more; true otherwise (also when it was already asked).
    virtual bool cancel() = 0;

signals:
    void changed();

protected:
    void setProgress(DeskExportProgress progress);

private:
    DeskExportProgress m_progress;
    bool m_exitAsked = false;
};

} // namespace kiv
