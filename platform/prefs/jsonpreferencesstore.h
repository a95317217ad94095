#pragma once

#include "core/base/json.h"
#include "core/settings/preferencesstore.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <string>
#include <vector>

namespace kiv {

// The preferences store as one JSON object in a file, which every running editor of the user
// shares. The file is read when the store is made: a file that is missing, unreadable or not a
// JSON object gives an empty store, so the app always starts.
//
// Each change is written on its own against the file as it is at that moment: under a lock file
// beside it ("<file>.lock", QLockFile; one left by an editor that died does not hold), the file is
// read again, the change is applied to what it holds, and the whole file is rewritten through
// writeFileReplacing, so a crash or a full disk never leaves it cut off, and a key that another
// editor wrote in the meantime stays. Of two editors that change one key, the later write wins.
// After each write, keys() and value() answer what the file then holds (another editor's values
// included); between writes, what it held when it was last read. A change that could not be
// written (a full disk, a lock held too long) is kept and written with the next one, or by
// flush() as the program ends. A symbolic link at the file is written through: the file it names
// gets the settings and the link stays; a link to a file not there yet is a first start, and the
// first write makes that file.
//
// What the user has achieved lives in that file, so an empty store never simply overwrites it: a
// file that exists but is not a JSON object (nested too deep counts as none, or is far too large
// to be our settings) is moved aside before the write to a name of its own, the same name +
// ".damaged-" and a number above the newest copy's (the three newest copies are kept), and said
// so on standard error; a file that could not be opened or read is never written over, and that
// write answers false (a later one may read it again). A file that another program damaged or
// deleted after this store had read or written it gets back what the store then held, with the
// change: every value this store reported written stays written.
// Types are kept: JSON integers are ints, numbers with a fraction or a ".0" are doubles.
// UI thread only.
class JsonPreferencesStore : public PreferencesStore {
public:
    explicit JsonPreferencesStore(QString filePath);

    QStringList keys() const override;
    std::optional<PrefValue> value(const QString& key) const override;
    bool setValue(const QString& key, const PrefValue& value) override;
    bool remove(const QString& key) override;
    std::optional<QString> flush() override;

    const QString& filePath() const { return m_filePath; }

private:
    // One change not yet in the file: a key's new value, or none for a removal.
    using Change = std::pair<std::string, std::optional<Json>>;

    void change(const std::string& key, std::optional<Json> value);
    bool writeChanges();
    bool moveDamagedAside(const QString& damagedFile);
    QList<qint64> damagedCopyNumbers(const QString& damagedFile) const;

    QString m_filePath;
    // The file as last read or written, with the changes not yet written applied.
    Json m_entries = Json::object();
    // The bytes of the file that m_entries holds (before the unwritten changes): a file that
    // still holds them need not be parsed again.
    std::optional<QByteArray> m_knownBytes;
    // Whether m_entries holds a state of the file that this store read or wrote; before that it
    // holds nothing but this store's own changes.
    bool m_holdsState = false;
    std::vector<Change> m_unwritten;
    // Why the last write failed, as a finished Russian phrase; empty after one that went through.
    QString m_lastFailure;
};

} // namespace kiv
