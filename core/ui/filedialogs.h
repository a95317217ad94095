#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kiv {

// Whether an open dialog also reads the chosen file.
enum class FileContents { pathOnly, withBytes };

// A file chosen in an open dialog.
struct PickedFile {
    QString path;
    std::optional<QByteArray> bytes; // with FileContents::withBytes, when the file could be read
};

// The platform's file dialogs, modal to the main window. Each operation completes once the user
// has chosen or cancelled; nothing means cancelled (or no dialog could be shown). Each dialog
// starts in `initialFolder`, or in the home folder when that is empty or gone (never in the
// program's working folder, which means nothing to the user). The real one is
// QtFileDialogs (platform/dialogs); screens' tests script a fake. UI thread only; a flow that
// awaits a dialog must check its own screen afterwards, since the screen may have gone meanwhile.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // One existing file whose name ends with one of `extensions` (lower case, without the dot).
    virtual QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions,
                                                            FileContents contents, QString initialFolder) = 0;
    // A path to save to: the dialog has `suggestedName` filled in and offers the one filter of
    // files ending with `extension` (lower case, without the dot; empty: any file). The path comes
    // back as typed, without an extension added. Throws UserError when no dialog can be shown:
    // that is a failure, not a cancel.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QString initialFolder, QString extension) = 0;
    // An existing folder.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString initialFolder) = 0;
};

} // namespace kiv
