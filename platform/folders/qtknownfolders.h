#pragma once

#include "core/base/knownfolders.h"

namespace kiv {

// The user's known folders through QStandardPaths (organisation "KIV", application "kiv-editor"
// must be set on the application first), and a private temporary folder: on Linux
// "kiv-editor-<uid>" in the system temporary folder, mode 0700, owned by us and not a link, so that
// no other user can plant or read our temporary files; on Windows the system temporary folder.
class QtKnownFolders : public KnownFolders {
public:
    // `systemTemp` is where the private folder is made; empty means QDir::tempPath().
    explicit QtKnownFolders(QString systemTemp = {});

    QString temporary() const override;
    QString cache() const override;
    QString appData() const override;
    QString documents() const override;
    QString downloads() const override;

private:
    QString m_systemTemp;
};

} // namespace kiv
