#pragma once

#include "core/base/json.h"
#include "core/settings/preferencesstore.h"

#include <QList>

namespace kiv {

// The preferences store as one JSON object in a file. The file is read once when the store is
// made: a file that is missing, unreadable or not a JSON object gives an empty store, so the app
// always starts. Every change rewrites the file through writeFileReplacing, so a crash or a full
// disk never leaves it cut off. What the user has achieved lives in that file, so an empty store
// never simply overwrites it: a file that exists but is not a JSON object (nested too deep
// counts as none, or is far too large to be our settings) is moved aside before the first write
// to a name of its own, the same name + ".damaged-" and a number above the newest copy's (the
// three newest copies are kept), and said so on standard error; a file that could not be opened
// or read is never written this run (the next start may read it again), and every write then
// answers false.
// Types are kept: JSON integers are ints, numbers with a fraction or a ".0" are doubles.
// UI thread only.
class JsonPreferencesStore : public PreferencesStore {
public:
    explicit JsonPreferencesStore(QString filePath);

    QStringList keys() const override;
    std::optional<PrefValue> value(const QString& key) const override;
    bool setValue(const QString& key, const PrefValue& value) override;
    bool remove(const QString& key) override;

    const QString& filePath() const { return m_filePath; }

private:
    bool save();
    bool moveDamagedAside();
    QList<qint64> damagedCopyNumbers() const;

    QString m_filePath;
    Json m_entries = Json::object();
    bool m_damaged = false;    // exists, was read, holds no JSON object: moved aside before writing
    bool m_unreadable = false; // exists but could not be opened or read: never written
};

} // namespace kiv
