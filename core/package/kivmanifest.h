#pragma once

#include "core/base/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The values of a song package (".kiv"): the parts handed to the writer and the manifest
// "kiv.json" that lists them for the phone app. Plain values, usable on any thread.
namespace kiv {

// What a part of the package is for. `backing` and `vocal` are the audio roles; the others are
// the small roles, each limited to 4 MiB.
enum class KivRole { melody, text, chart, backing, vocal, project };

// The role's name as the manifest writes it: "melody", "text", ...
QString kivRoleName(KivRole role);

// The lower-case file extensions a part of the role may have.
QStringList kivRoleExtensions(KivRole role);

bool kivIsAudioRole(KivRole role);

// One part handed to the writer: either bytes in memory or a file on disk, never both, which is
// why it is made only through the two factories.
class KivSource {
public:
    static KivSource fromBytes(QString path, KivRole role, QString name, QByteArray bytes,
                               std::optional<double> volume = std::nullopt);
    static KivSource fromFile(QString path, KivRole role, QString name, QString filePath,
                              std::optional<double> volume = std::nullopt);

    const QString& path() const { return m_path; } // the entry's path inside the package
    KivRole role() const { return m_role; }
    const QString& name() const { return m_name; }            // display name
    std::optional<double> volume() const { return m_volume; } // playback volume 0 to 1 of audio
    const std::optional<QByteArray>& bytes() const { return m_bytes; }
    const std::optional<QString>& filePath() const { return m_filePath; }

private:
    KivSource(QString path, KivRole role, QString name, std::optional<double> volume);

    QString m_path;
    KivRole m_role;
    QString m_name;
    std::optional<double> m_volume;
    std::optional<QByteArray> m_bytes;
    std::optional<QString> m_filePath;
};

// One part as the manifest lists it.
struct KivFileEntry {
    QString path;
    KivRole role = KivRole::melody;
    QString name;
    std::optional<double> volume;
    std::optional<QString> sha256; // lower-case hexadecimal, 64 characters; the writer always sets it

    // Keys "path", "role", "name", then "volume" and "sha256" when present.
    Json toJson() const;

    bool operator==(const KivFileEntry&) const = default;
};

// The manifest "kiv.json". The send job fills the head and leaves `files` empty; the writer
// completes it with one entry per part.
struct KivManifest {
    int v = 1;                     // format version
    std::optional<QString> app;    // the producing application
    std::optional<QString> editor; // its version
    std::optional<QString> uid;    // the song's stable identity
    std::optional<int> rev;        // the song's revision
    QString artist;
    QString title;
    std::optional<double> bpm;
    int offsetMs = 0; // milliseconds between the audio start and tick 0 of the part
    QString stem;     // file-system-safe song stem
    QList<KivFileEntry> files;

    KivManifest withFiles(QList<KivFileEntry> entries) const;

    // "format": "kiv" first, then the fields in order; absent values leave their key out, never
    // written as null. A whole `bpm` keeps its ".0".
    Json toJson() const;

    // A stem that every file system accepts: the base name with <>:"|?* replaced by "_"; "song"
    // for an absent, empty, "." or ".." result and for one longer than 60 characters.
    static QString safeStem(const std::optional<QString>& name);

    bool operator==(const KivManifest&) const = default;
};

// The last segment of a path split at "\" and "/" that is not blank (empty when there is none),
// with the control characters U+0000 to U+001F and U+007F removed, trimmed.
QString kivBaseName(const QString& path);

} // namespace kiv
