#pragma once

#include "core/ui/filedialogs.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

namespace kiv {

// The file dialogs on Qt's QFileDialog: the system's native dialog where the platform has one,
// Qt's own otherwise. Each is window-modal to `owner` (the main window) and shown without a nested
// event loop, so the window keeps painting while it is open. A dialog whose owner goes away
// answers nothing. UI thread only.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* owner = nullptr);
    // The window the dialogs are modal to; without one no dialog is shown.
    void setOwner(QWidget* owner) { m_owner = owner; }

    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions,
                                                    FileContents contents, QString initialFolder) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QString initialFolder,
                                                 QString extension) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString initialFolder) override;

private:
    QFileDialog* makeDialog(const QString& title, const QString& initialFolder) const;

    QPointer<QWidget> m_owner;
};

} // namespace kiv
