#pragma once

#include "core/base/usererror.h"
#include "core/package/kivmanifest.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace kiv {

enum class KivProblem {
    tooBig,         // one small part above 4 MiB, or all parts together above 300 MiB
    tooManyEntries, // more than 31 parts
    changedOnDisk,  // a part's file changed between its digest and its copy into the package
};

// A package that cannot be made as asked; the message is shown to the user as it stands.
class KivPackageException : public UserError {
public:
    KivPackageException(KivProblem problem, QString message)
        : UserError(std::move(message)), m_problem(problem) {}
    KivProblem problem() const { return m_problem; }

private:
    KivProblem m_problem;
};

// A part list that the send job never builds: a bad part path or extension, or a wrong number
// of parts of one role. A bad path names the argument ("path") and carries the refused value,
// which also ends the message; a wrong count has neither.
class KivArgumentError : public UserError {
public:
    explicit KivArgumentError(QString message) : UserError(std::move(message)) {}
    KivArgumentError(QString name, QString value, const QString& message)
        : UserError(message + QStringLiteral(": ") + value), m_name(std::move(name)),
          m_value(std::move(value)) {}

    const std::optional<QString>& argumentName() const { return m_name; }
    const std::optional<QString>& invalidValue() const { return m_value; }

private:
    std::optional<QString> m_name;
    std::optional<QString> m_value;
};

// Thrown by `writeSync` when its cancel check answered true.
class KivCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "package writing cancelled"; }
};

// Writes a song package (".kiv"). Synchronous and free of any event-loop object: it runs in the
// job worker on copies of its inputs and may be called from any one thread.
namespace KivWriter {

// Called with the fraction done, 0 to 1, never decreasing. Every byte counts twice: once when it
// is hashed (first half) and once when it is written (second half).
using Progress = std::function<void(double fraction)>;
// Asked between chunks of 1 MiB and between parts; true ends the writing with KivCancelled.
using CancelCheck = std::function<bool()>;

// Validates `sources`, digests each with SHA-256, and writes "kiv.json" (the head with its files
// listed, deflated) followed by the parts in order (audio stored, the others deflated) to
// `outputPath`, created or replaced. `modified` is every entry's time (a local time for the
// phone). Files are hashed and copied in 1 MiB chunks, never loaded whole.
//
// Until every part is hashed the output is not opened, so these leave no file behind:
// KivPackageException (too many parts, a part or the whole too big, a file whose length changed
// since it was measured), KivArgumentError (bad path, extension or role count), UserError (a
// part's file cannot be opened or read). Once the output is open: UserError (a file cannot be
// read or the output written), KivPackageException `changedOnDisk` (a file's bytes differ from
// the ones hashed). KivCancelled and whatever the callbacks throw may come at any time. A partly
// written output is the caller's to delete.
void writeSync(const QString& outputPath, const KivManifest& head, const QList<KivSource>& sources,
               const QDateTime& modified, const Progress& progress = {}, const CancelCheck& cancelled = {});

} // namespace KivWriter

} // namespace kiv
