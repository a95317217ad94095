#pragma once

#include "core/base/knownfolders.h"

#include <QTemporaryDir>

namespace kiv::testing {

// Known folders inside one temporary folder of the test: temp/, cache/, data/, documents/ and
// downloads/ under it, created at construction.
class FakeKnownFolders : public KnownFolders {
public:
    FakeKnownFolders();

    QString temporary() const override { return m_root.filePath("temp"); }
    QString cache() const override { return m_root.filePath("cache"); }
    QString appData() const override { return m_root.filePath("data"); }
    QString documents() const override { return m_root.filePath("documents"); }
    QString downloads() const override { return m_root.filePath("downloads"); }

    QString root() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};

} // namespace kiv::testing
