#include "jsonpreferencesstore.h"

#include "core/base/filewriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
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
// meets a million damaged settings files), so such a name is neither counted nor trimmed. A copy
// numbered at this bound (made by hand) leaves no number above it: the lowest free one is taken.
constexpr qint64 kMaxDamagedCopyNumber = 999'999'999;

// A write holds the lock for a read and a write of a few kilobytes; another editor's write is
// waited for this long, on the UI thread, before this change is left for the next write.
constexpr std::chrono::milliseconds kLockWait{2000};
// A lock is taken from its holder only when no running editor holds it. One whose editor died, or
// whose process id the system gave to another program, goes at once (QLockFile asks the system);
// one that does not say who holds it (left empty or cut short by an editor killed while it made
// it) goes once it is this old. A running editor keeps its lock however long it holds it (QLockFile
// keeps a system lock on the file while its holder lives): taking it would let two writes of the
// file race, so an editor that hangs inside a write makes each write here wait kLockWait and
// leave its change for a later one, until that editor ends.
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
    QString failure; // why an unreadable file could not be read
};

FileContents unreadableFile(const QString& path, int systemError) {
    return {FileContents::State::unreadable,
            {},
            QStringLiteral("не удалось прочитать файл «%1»: %2")
                .arg(QDir::toNativeSeparators(path), qtReadFailureReason(path, systemError))};
}

FileContents readSettingsFile(const QString& path) {
    // Asked of the file the path names: a link to a file not there yet is a first start too.
    // (QFile's own exists() answers for the link itself.)
    if (!QFileInfo::exists(path))
        return {}; // a first start
    QFile file(path);
    if (file.size() > kMaxFileBytes)
        return {FileContents::State::tooLarge, {}, {}};
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return unreadableFile(path, errno);
    errno = 0;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadableFile(path, errno);
    return {FileContents::State::read, std::move(bytes), {}};
}

// Why the lock could not be taken, as the message at the program's end says it.
QString lockFailure(const QLockFile& lock, const QString& path) {
    const QString shownPath = QDir::toNativeSeparators(path);
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("не удалось записать файл «%1»: его занял другой запущенный редактор")
            .arg(shownPath);
    case QLockFile::PermissionError:
        return QStringLiteral("не удалось записать файл «%1»: %2").arg(shownPath, fileErrorReason(EACCES));
    default:
        return QStringLiteral("не удалось записать файл «%1»: не удалось создать файл «%2»")
            .arg(shownPath, QDir::toNativeSeparators(lock.fileName()));
    }
}

// The number of the next damaged copy, beside the copies numbered `numbers` (ascending): one above
// the newest, or the lowest free one when the newest stands at the bound.
qint64 nextDamagedCopyNumber(const QList<qint64>& numbers) {
    if (numbers.isEmpty())
        return 1;
    if (numbers.last() < kMaxDamagedCopyNumber)
        return numbers.last() + 1;
    qint64 free = 1;
    for (const qint64 number : numbers) {
        if (number > free)
            break;
        free = number + 1;
    }
    return free;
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
        m_holdsState = true;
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

std::optional<QString> JsonPreferencesStore::flush() {
    if (m_unwritten.empty() || writeChanges())
        return std::nullopt;
    return m_lastFailure;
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
    if (!lock.tryLock(kLockWait)) {
        m_lastFailure = lockFailure(lock, m_filePath);
        return false; // the change stays unwritten and goes with the next write
    }

    // The file as it is now, which another editor may have written since it was last read here.
    // A file that is gone or damaged gets back what this store held: the state it last read or
    // wrote with its changes since (before any read that is its changes alone, a first start), so
    // that no value it reported written is lost to another program's deletion or cut-off save.
    const FileContents contents = readSettingsFile(m_filePath);
    Json entries = Json::object();
    switch (contents.state) {
    case FileContents::State::missing:
        entries = m_entries;
        break;
    case FileContents::State::unreadable:
        m_lastFailure = contents.failure;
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
        entries = m_entries;
        break;
    }
    for (const auto& [key, value] : m_unwritten)
        apply(entries, key, value);
    m_entries = entries;
    m_holdsState = true;
    m_knownBytes.reset();

    const QByteArray bytes = dumpJson(entries);
    try {
        writeFileReplacing(m_filePath, bytes, AtALink::writeThrough);
    } catch (const FileError& error) {
        m_lastFailure = error.message();
        return false;
    }
    m_knownBytes = bytes;
    m_unwritten.clear();
    m_lastFailure.clear();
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
    const QString aside = damagedFile + kDamagedInfix + QString::number(nextDamagedCopyNumber(numbers));
    if (!QFile::rename(damagedFile, aside)) {
        m_lastFailure = QStringLiteral("не удалось записать файл «%1»: не удалось сохранить его прежнее "
                                       "содержимое как «%2»")
                            .arg(QDir::toNativeSeparators(m_filePath), QDir::toNativeSeparators(aside));
        return false;
    }
    for (qsizetype i = 0; i + kDamagedCopiesKept - 1 < numbers.size(); ++i)
        QFile::remove(damagedFile + kDamagedInfix + QString::number(numbers[i]));
    const QString message =
        (m_holdsState ? QStringLiteral("Файл настроек %1 не удалось прочитать; он сохранён как %2, а "
                                       "настройки, известные этому редактору, записаны заново.\n")
                      : QStringLiteral("Файл настроек %1 не удалось прочитать; он сохранён как %2, "
                                       "настройки начаты заново.\n"))
            .arg(QDir::toNativeSeparators(m_filePath), QDir::toNativeSeparators(aside));
    std::fputs(message.toUtf8().constData(), stderr);
    std::fflush(stderr);
    return true;
}

} // namespace kiv
