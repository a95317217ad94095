#pragma once

#include "core/base/json.h"
#include "core/settings/preferencesstore.h"

namespace kiv {

// The preferences store as one JSON object in a file. The file is read once when the store is
// made: a file that is missing, unreadable or not a JSON object gives an empty store, so the app
// always starts. Every change rewrites the file through a temporary file and a rename, so a crash
// never leaves it half-written. Types are kept: JSON integers are ints, numbers with a fraction
// or a ".0" are doubles. UI thread only.
class JsonPreferencesStore : public PreferencesStore {
public:
    explicit JsonPreferencesStore(QString filePath);

    QStringList keys() const override;
    std::optional<PrefValue> value(const QString& key) const override;
    bool setValue(const QString& key, const PrefValue& value) override;
    bool remove(const QString& key) override;

    const QString& filePath() const { return m_filePath; }

private:
    bool save() const;

    QString m_filePath;
    Json m_entries = Json::object();
};

} // namespace kiv
