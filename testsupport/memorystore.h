/*
 * Keeps the preferences as an ordered list of key-value pairs searched one by one, so keys()
 * answers them in the order they were first set. Tests read `writes` and set `failWrites` to see
 * how callers meet a refused write.
 */
#pragma once

#include "core/settings/preferencesstore.h"

#include <QList>

#include <utility>

namespace kiv::testing {

// A preferences store in memory that keeps insertion order, like the file store, and can be told
// to refuse writes.
class MemoryPreferencesStore : public PreferencesStore {
public:
    QStringList keys() const override {
        QStringList out;
        for (const auto& [k, v] : m_entries)
            out.append(k);
        return out;
    }
    std::optional<PrefValue> value(const QString& key) const override {
        for (const auto& [k, v] : m_entries)
            if (k == key)
                return v;
        return std::nullopt;
    }
    // An existing key keeps its place and takes the new value. The value is stored even while
    // failWrites is set; only the answer says false.
    bool setValue(const QString& key, const PrefValue& value) override {
        ++writes;
        for (auto& [k, v] : m_entries)
            if (k == key) {
                v = value;
                return !failWrites;
            }
        m_entries.append({key, value});
        return !failWrites;
    }
    bool remove(const QString& key) override {
        ++writes;
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].first == key)
                m_entries.removeAt(i);
        return !failWrites;
    }

    int writes = 0;
    bool failWrites = false;

private:
    QList<std::pair<QString, PrefValue>> m_entries;
};

} // namespace kiv::testing
