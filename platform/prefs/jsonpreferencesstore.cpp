#include "jsonpreferencesstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kiv {

namespace {

// Settings files are a few kilobytes; anything far larger is not ours and is not read whole.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

Json toJson(const PrefValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json list = Json::array();
                for (const QString& s : v) list.push_back(s.toStdString());
                return list;
            } else {
                return v;
            }
        },
        value);
}

std::optional<PrefValue> fromJson(const Json& json) {
    if (json.is_boolean()) return PrefValue(json.get<bool>());
    // An integer above the int64 range (JSON allows any) reads as the nearest one, not wrapped.
    if (json.is_number_unsigned())
        return PrefValue(
            qint64(std::min<std::uint64_t>(json.get<std::uint64_t>(), std::numeric_limits<qint64>::max())));
    if (json.is_number_integer()) return PrefValue(json.get<qint64>());
    if (json.is_number_float()) return PrefValue(json.get<double>());
    if (json.is_string()) return PrefValue(QString::fromStdString(json.get<std::string>()));
    if (json.is_array()) {
        QStringList list;
        for (const Json& element : json) {
            if (!element.is_string()) return std::nullopt;
            list.append(QString::fromStdString(element.get<std::string>()));
        }
        return PrefValue(list);
    }
    return std::nullopt;
}

} // namespace

JsonPreferencesStore::JsonPreferencesStore(QString filePath) : m_filePath(std::move(filePath)) {
    QFile file(m_filePath);
    if (!file.exists()) return; // a first start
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
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) out.append(QString::fromStdString(it.key()));
    return out;
}

std::optional<PrefValue> JsonPreferencesStore::value(const QString& key) const {
    const auto it = m_entries.find(key.toStdString());
    if (it == m_entries.end()) return std::nullopt;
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

bool JsonPreferencesStore::moveDamagedAside() {
    if (!QFileInfo::exists(m_filePath)) { // gone since the start: nothing left to keep
        m_damaged = false;
        return true;
    }
    const QString aside = m_filePath + QStringLiteral(".damaged");
    // One damaged file is kept, the newest; a rename does not replace an existing file.
    if (QFileInfo(aside).isSymLink() || QFileInfo::exists(aside)) QFile::remove(aside);
    if (!QFile::rename(m_filePath, aside)) return false;
    m_damaged = false;
    const QString message =
        QStringLiteral("Файл настроек %1 не удалось прочитать; он сохранён как %2, настройки начаты заново.\n")
            .arg(QDir::toNativeSeparators(m_filePath), QDir::toNativeSeparators(aside));
    std::fputs(message.toUtf8().constData(), stderr);
    std::fflush(stderr);
    return true;
}

bool JsonPreferencesStore::save() {
    if (m_unreadable) return false;
    if (m_damaged && !moveDamagedAside()) return false; // never write over what could not be kept
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = dumpJson(m_entries);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace kiv
