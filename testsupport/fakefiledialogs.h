#pragma once

#include "core/base/usererror.h"
#include "core/ui/filedialogs.h"

#include <QFile>
#include <QStringList>

#include <deque>
#include <optional>

namespace kiv::testing {

// File dialogs that answer from a script, one answer per dialog in the order they are asked;
// an empty script answers as if the user cancelled. Records every dialog's title and the folder
// it starts in.
class FakeFileDialogs : public FileDialogs {
public:
    // The next dialog answers `path` (nothing: cancelled).
    void answer(std::optional<QString> path) { m_answers.push_back(std::move(path)); }

    // With the file's bytes when they are asked for and the file can be read, as the real one.
    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions,
                                                    FileContents contents, QString initialFolder) override {
        asked << title;
        initialFolders << initialFolder;
        offeredExtensions = extensions;
        const std::optional<QString> path = next();
        if (!path)
            co_return std::nullopt;
        PickedFile picked;
        picked.path = *path;
        QFile file(*path);
        if (contents == FileContents::withBytes && file.open(QIODevice::ReadOnly))
            picked.bytes = file.readAll();
        co_return picked;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QString initialFolder,
                                                 QString extension) override {
        asked << title;
        suggested << suggestedName;
        initialFolders << initialFolder;
        offeredExtensions = QStringList(extension);
        if (saveFails)
            throw UserError(QStringLiteral("нет окна"));
        co_return next();
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString initialFolder) override {
        asked << title;
        initialFolders << initialFolder;
        co_return next();
    }

    QStringList asked;
    QStringList offeredExtensions;
    QStringList initialFolders; // of every dialog
    QStringList suggested;      // of the save dialogs
    bool saveFails = false;     // the save dialog cannot be shown

private:
    std::optional<QString> next() {
        if (m_answers.empty())
            return std::nullopt;
        std::optional<QString> path = m_answers.front();
        m_answers.pop_front();
        return path;
    }

    std::deque<std::optional<QString>> m_answers;
};

} // namespace kiv::testing
