#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace kiv {

// A typed value of the preferences store. Integers and doubles stay apart: a value written as an
// int reads back as an int.
using PrefValue = std::variant<bool, qint64, double, QString, QStringList>;

// The key-value preferences store behind AppSettings. The real one keeps one JSON file in the
// per-user application-data folder (platform/prefs); tests use one in memory. UI thread only.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual QStringList keys() const = 0;
    virtual std::optional<PrefValue> value(const QString& key) const = 0;
    // Both change memory at once and answer false when the change could not be stored; the
    // in-memory value keeps its new state either way.
    virtual bool setValue(const QString& key, const PrefValue& value) = 0;
    virtual bool remove(const QString& key) = 0;

    // Writes what earlier writes had to leave unwritten (a lock held too long, a full disk), as the
    // program ends. Answers nothing when every change is stored, else why one is not, as a finished
    // Russian phrase ("не удалось записать файл «…»: нет места на диске"). A store that writes
    // every change at once has nothing left.
    virtual std::optional<QString> flush() { return std::nullopt; }
};

} // namespace kiv
