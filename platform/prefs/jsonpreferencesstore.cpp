#include "jsonpreferencesstore.h"

#include "core/base/filewriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace kiv {

namespace {

// Settings files are a few kilobytes; anything far larger is not ours and is not read whole.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// Damaged files are kept as "<file>.damaged-<n>", the newest few: enough to find the one that
// still held the user's values after a damage or two, and no pile of them over the years.
const QString kDamagedInfix = QStringLiteral(".damaged-");
constexpr qsizetype kDamagedCopiesKept = 3;
// Copies are numbered from 1 up, one per damage: a number beyond this was never ours (nobody
// meets a million damaged settings files), so such a name is neither counted nor trimmed, and the
// next number always fits.
constexpr qint64 kMaxDamagedCopyNumber = 999'999'999;

// A write holds the lock for a read and a write of a few kilobytes; another editor's write is
// waited for this long, on the UI thread, before this change is left for the next write.
constexpr std::chrono::milliseconds kLockWait{2000};
// A lock this old is taken for the leftover of an editor that hung or whose process id the system
// gave to another program; one of an editor that died goes at once (QLockFile asks the system).
constexpr std::chrono::milliseconds kStaleLockAge{10000};

Json toJson(const PrefValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json list = Json::array();
                for (const QString& s : v)
                    list.push_back(s.toStdString());
                return list;
            } else {
                return v;
            }
        },
        value);
}

std::optional<PrefValue> fromJson(const Json& json) {
    if (json.is_boolean())
        return PrefValue(json.get<bool>());
    // An integer above the int64 range (JSON allows any) reads as the nearest one, not wrapped.
    if (json.is_number_unsigned())
        return PrefValue(
            qint64(std::min<std::uint64_t>(json.get<std::uint64_t>(), std::numeric_limits<qint64>::max())));
    if (json.is_number_integer())
        return PrefValue(json.get<qint64>());
    if (json.is_number_float())
        return PrefValue(json.get<double>());
    if (json.is_string())
        return PrefValue(QString::fromStdString(json.get<std::string>()));
    if (json.is_array()) {
        QStringList list;
        for (const Json& element : json) {
            if (!element.is_string())
                return std::nullopt;
            list.append(QString::fromStdString(element.get<std::string>()));
        }
        return PrefValue(list);
    }
    return std::nullopt;
}

// What the settings file held when it was read.
struct FileContents {
    enum class State { missing, read, tooLarge, unreadable } state = State::missing;
    QByteArray bytes;
};

FileContents readSettingsFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {}; // a first start
    if (file.size() > kMaxFileBytes)
        return {FileContents::State::tooLarge, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {FileContents::State::unreadable, {}};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {FileContents::State::unreadable, {}};
    return {FileContents::State::read, std::move(bytes)};
}

// The JSON object that `contents` hold, else nothing (a damaged file).
std::optional<Json> objectIn(const FileContents& contents) {
    if (contents.state != FileContents::State::read)
        return std::nullopt;
    auto json = parseJson(contents.bytes);
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

void apply(Json& entries, const std::string& key, const std::optional<Json>& value) {
    if (value)
        entries[key] = *value;
    else
        entries.erase(key);
}

} // namespace

JsonPreferencesStore::JsonPreferencesStore(QString filePath) : m_filePath(std::move(filePath)) {
    const FileContents contents = readSettingsFile(m_filePath);
    if (auto json = objectIn(contents)) {
        m_entries = std::move(*json);
        m_knownBytes = contents.bytes;
    }
}

QStringList JsonPreferencesStore::keys() const {
    QStringList out;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        out.append(QString::fromStdString(it.key()));
    return out;
}

std::optional<PrefValue> JsonPreferencesStore::value(const QString& key) const {
    const auto it = m_entries.find(key.toStdString());
    if (it == m_entries.end())
        return std::nullopt;
    return fromJson(*it);
}

bool JsonPreferencesStore::setValue(const QString& key, const PrefValue& value) {
    change(key.toStdString(), toJson(value));
    return writeChanges();
}

bool JsonPreferencesStore::remove(const QString& key) {
    change(key.toStdString(), std::nullopt);
    return writeChanges();
}

void JsonPreferencesStore::change(const std::string& key, std::optional<Json> value) {
    apply(m_entries, key, value);
    // One entry per key: a later change of a key that is still unwritten replaces the earlier.
    std::erase_if(m_unwritten, [&key](const Change& c) { return c.first == key; });
    m_unwritten.emplace_back(key, std::move(value));
}

bool JsonPreferencesStore::writeChanges() {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    lock.setStaleLockTime(kStaleLockAge);
    if (!lock.tryLock(kLockWait))
        return false; // the change stays unwritten and goes with the next write

    // The file as it is now, which another editor may have written since it was last read here.
    const FileContents contents = readSettingsFile(m_filePath);
    Json entries = Json::object();
    switch (contents.state) {
    case FileContents::State::missing:
        break;
    case FileContents::State::unreadable:
        return false; // never write over what could not be read: the next write may read it
    case FileContents::State::read:
        if (m_knownBytes && contents.bytes == *m_knownBytes) {
            entries = m_entries;
            break;
        }
        if (auto json = objectIn(contents)) {
            entries = std::move(*json);
            break;
        }
        [[fallthrough]];
    case FileContents::State::tooLarge:
        // Written through a link, the damaged file is the one the link names, and its copy goes
        // beside it; the link stays for the new file.
        if (const QFileInfo file(m_filePath);
            !moveDamagedAside(file.isSymLink() ? file.canonicalFilePath() : m_filePath))
            return false; // never write over what could not be kept
        break;
    }
    for (const auto& [key, value] : m_unwritten)
        apply(entries, key, value);
    m_entries = entries;
    m_knownBytes.reset();

    const QByteArray bytes = dumpJson(entries);
    try {
        writeFileReplacing(m_filePath, bytes, AtALink::writeThrough);
    } catch (const FileError&) {
        return false;
    }
    m_knownBytes = bytes;
    m_unwritten.clear();
    return true;
}

// The numbers of the damaged copies beside the file ("settings.json.damaged-3" is 3).
QList<qint64> JsonPreferencesStore::damagedCopyNumbers(const QString& damagedFile) const {
    const QFileInfo file(damagedFile);
    const QString prefix = file.fileName() + kDamagedInfix;
    QList<qint64> numbers;
    for (const QString& name :
         file.dir().entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        bool ok = false;
        const qint64 number = QStringView(name).sliced(prefix.size()).toLongLong(&ok);
        if (ok && number > 0 && number <= kMaxDamagedCopyNumber)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool JsonPreferencesStore::moveDamagedAside(const QString& damagedFile) {
    if (damagedFile.isEmpty() || !QFileInfo::exists(damagedFile)) // gone since it was read
        return true;
    // Each damaged file gets a name of its own, one above the newest copy: a later damage (a file
    // that holds nothing but defaults, say) must not take the place of the copy that still holds
    // the user's own values. A rename does not replace an existing file.
    const QList<qint64> numbers = damagedCopyNumbers(damagedFile);
    const QString aside =
        damagedFile + kDamagedInfix + QString::number(numbers.isEmpty() ? 1 : numbers.last() + 1);
    if (!QFile::rename(damagedFile, aside))
        return false;
    for (qsizetype i = 0; i + kDamagedCopiesKept - 1 < numbers.size(); ++i)
        QFile::remove(damagedFile + kDamagedInfix + QString::number(numbers[i]));
    const QString message =
        QStringLiteral(
            "Файл настроек %1 не удалось прочитать; он сохранён как %2, настройки начаты заново.\n")
            .arg(QDir::toNativeSeparators(m_filePath), QDir::toNativeSeparators(aside));
    std::fputs(message.toUtf8().constData(), stderr);
    std::fflush(stderr);
    return true;
}

} // namespace kiv
