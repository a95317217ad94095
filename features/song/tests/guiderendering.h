#pragma once

#include "testsupport/fakefolders.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace kiv::testing {

// The test clock's `backgroundBusy` while guides render into `folders`: a render counts as
// background work while its file is still empty (the pool's thread count alone does not show a
// render whose thread waits for its notes). `folders` outlives the answer's use.
inline std::function<bool()> guideRenderBusy(const FakeKnownFolders& folders) {
    return [&folders] {
        for (const QFileInfo& file :
             QDir(folders.temporary()).entryInfoList({QStringLiteral("guide_*")}, QDir::Files))
            if (file.size() == 0)
                return true;
        return false;
    };
}

} // namespace kiv::testing
