#include "jsonpreferencesstore.h"

#include "core/base/filewriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

} // namespace

JsonPreferencesStore::JsonPreferencesStore(QString filePath) : m_filePath(std::move(filePath)) {
    QFile file(m_filePath);
    if (!file.exists())
        return; // a first start
    if (file.size() > kMaxFileBytes) {
        m_damaged = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return;
    }
    if (auto json = parseJson(bytes); json && json->is_object())
        m_entries = std::move(*json);
    else
        m_damaged = true;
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
    m_entries[key.toStdString()] = toJson(value);
    return save();
}

bool JsonPreferencesStore::remove(const QString& key) {
    m_entries.erase(key.toStdString());
    return save();
}

// The numbers of the damaged copies beside the settings file ("settings.json.damaged-3" is 3).
QList<qint64> JsonPreferencesStore::damagedCopyNumbers() const {
    const QFileInfo file(m_filePath);
    const QString prefix = file.fileName() + kDamagedInfix;
    QList<qint64> numbers;
    for (const QString& name :
         file.dir().entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        bool ok = false;
        const qint64 number = QStringView(name).sliced(prefix.size()).toLongLong(&ok);
        if (ok && number > 0)
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool JsonPreferencesStore::moveDamagedAside() {
    if (!QFileInfo::exists(m_filePath)) { // gone since the start: nothing left to keep
        m_damaged = false;
        return true;
    }
    // Each damaged file gets a name of its own, one above the newest copy: a later damage (a file
    // that holds nothing but defaults, say) must not take the place of the copy that still holds
    // the user's own values. A rename does not replace an existing file.
    const QList<qint64> numbers = damagedCopyNumbers();
    const QString aside =
        m_filePath + kDamagedInfix + QString::number(numbers.isEmpty() ? 1 : numbers.last() + 1);
    if (!QFile::rename(m_filePath, aside))
        return false;
    m_damaged = false;
    for (qsizetype i = 0; i + kDamagedCopiesKept - 1 < numbers.size(); ++i)
        QFile::remove(m_filePath + kDamagedInfix + QString::number(numbers[i]));
    const QString message =
        QStringLiteral(
            "Файл настроек %1 не удалось прочитать; он сохранён как %2, настройки начаты заново.\n")
            .arg(QDir::toNativeSeparators(m_filePath), QDir::toNativeSeparators(aside));
    std::fputs(message.toUtf8().constData(), stderr);
    std::fflush(stderr);
    return true;
}

bool JsonPreferencesStore::save() {
    if (m_unreadable)
        return false;
    if (m_damaged && !moveDamagedAside())
        return false; // never write over what could not be kept
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    try {
        writeFileReplacing(m_filePath, dumpJson(m_entries));
    } catch (const FileError&) {
        return false;
    }
    return true;
}

} // namespace kiv
