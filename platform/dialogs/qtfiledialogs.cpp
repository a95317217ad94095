#include "qtfiledialogs.h"

#include "core/base/numbers.h"
#include "core/base/usererror.h"
#include "core/music/pluralru.h"
#include "core/ui/completion.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

#include <memory>

namespace kiv {

namespace {

// Opens `dialog` and completes with the chosen path, or nothing when it was cancelled or deleted
// (its owner went away) before an answer.
QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    auto answer = std::make_shared<detail::Completion<std::optional<QString>>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList chosen = dialog->selectedFiles();
        std::optional<QString> path;
        if (result == QDialog::Accepted && !chosen.isEmpty())
            path = QDir::fromNativeSeparators(chosen.first());
        answer->complete(path);
        dialog->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(std::nullopt); });
    dialog->open();
    std::optional<QString> path = co_await detail::awaitCompletion(answer);
    co_return path;
}

// The picker's "Тип" column in Russian. The toolkit's Russian catalogue has no word for a folder,
// and it describes a file by its MIME type in the language of the program's locale, which stays US
// English for numbers; so a file is named by its extension, as the send dialog names tracks.
// The file list asks from its own thread: this reads nothing but the file's name and kind.
class RussianFileTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        if (info.isRoot())
            return QStringLiteral("Диск");
        if (info.isDir())
            return QStringLiteral("Папка");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("Файл") : QStringLiteral("Файл ") + suffix.toUpper();
    }
};

// The picker's "Размер" and "Дата изменения" columns in Russian. The file list writes them in the
// system's locale ("3 bytes", "17 Dec" where that is English or C), which the program leaves alone
// for numbers; so the sizes are written as the program writes sizes elsewhere (a decimal comma,
// megabytes as bytes / 1048576) and the dates as day, month and year in digits.
class RussianFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case kSizeColumn:
            return files->isDir(source) ? QString() : sizeText(files->size(source));
        case kDateColumn:
            return files->lastModified(source).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

    static QString sizeText(qint64 bytes) {
        constexpr qint64 kKb = 1024;
        if (bytes < kKb) {
            const int n = static_cast<int>(bytes);
            return QString::number(n) + u' ' +
                   pluralRu(n, QStringLiteral("байт"), QStringLiteral("байта"), QStringLiteral("байт"));
        }
        if (bytes < kKb * kKb)
            return decimalCommaTrimmed(static_cast<double>(bytes) / kKb, 1) + QStringLiteral(" КБ");
        if (bytes < kKb * kKb * kKb)
            return decimalCommaTrimmed(megabytes(bytes), 1) + QStringLiteral(" МБ");
        return decimalCommaTrimmed(megabytes(bytes) / kKb, 1) + QStringLiteral(" ГБ");
    }

private:
    // QFileSystemModel's columns: name, size, type, date modified.
    static constexpr int kSizeColumn = 1;
    static constexpr int kDateColumn = 3;
};

// A filter with a name, as the dialog's "Типы файлов" list shows it: "Файлы mp3, wav (*.mp3 ...)".
// Without one the list shows only the bare patterns.
QString filterOf(const QStringList& extensions, const QStringList& patterns) {
    QStringList names;
    for (const QString& extension : extensions)
        names.append(extension.toLower());
    return QStringLiteral("Файлы %1 (%2)")
        .arg(names.join(QStringLiteral(", ")), patterns.join(QLatin1Char(' ')));
}

} // namespace

QtFileDialogs::QtFileDialogs(QWidget* owner) : m_owner(owner) {}

QFileDialog* QtFileDialogs::makeDialog(const QString& title, const QString& initialFolder) const {
    // QFileDialog starts in the working folder unless told otherwise.
    const QString start =
        !initialFolder.isEmpty() && QFileInfo(initialFolder).isDir() ? initialFolder : QDir::homePath();
    auto* dialog = new QFileDialog(m_owner, title, start);
    dialog->setWindowModality(Qt::WindowModal);
    // Outlives every dialog, which does not own its provider; made once and kept to the end.
    static RussianFileTypes* const fileTypes = new RussianFileTypes;
    dialog->setIconProvider(fileTypes);
    dialog->setProxyModel(new RussianFileColumns(dialog));
    return dialog;
}

QCoro::Task<std::optional<PickedFile>> QtFileDialogs::openFile(QString title, QStringList extensions,
                                                               FileContents contents, QString initialFolder) {
    if (!m_owner)
        co_return std::nullopt;
    QFileDialog* dialog = makeDialog(title, initialFolder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList patterns;
    for (const QString& extension : extensions) {
        // Name filters are case-sensitive where the file system is.
        patterns.append(QStringLiteral("*.") + extension.toLower());
        patterns.append(QStringLiteral("*.") + extension.toUpper());
    }
    if (!patterns.isEmpty())
        dialog->setNameFilter(filterOf(extensions, patterns));
    QCoro::Task<std::optional<QString>> shown = runDialog(dialog);
    const std::optional<QString> path = co_await shown;
    if (!path)
        co_return std::nullopt;
    PickedFile picked;
    picked.path = *path;
    if (contents == FileContents::withBytes) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly))
            picked.bytes = file.readAll();
    }
    co_return picked;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QString title, QString suggestedName,
                                                            QString initialFolder, QString extension) {
    if (!m_owner)
        throw UserError(QStringLiteral("нет главного окна, к которому оно открывается"));
    QFileDialog* dialog = makeDialog(title, initialFolder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!extension.isEmpty())
        dialog->setNameFilter(filterOf({extension}, {QStringLiteral("*.") + extension.toLower(),
                                                     QStringLiteral("*.") + extension.toUpper()}));
    if (!suggestedName.isEmpty())
        dialog->selectFile(suggestedName);
    QCoro::Task<std::optional<QString>> shown = runDialog(dialog);
    std::optional<QString> path = co_await shown;
    co_return path;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(QString title, QString initialFolder) {
    if (!m_owner)
        co_return std::nullopt;
    QFileDialog* dialog = makeDialog(title, initialFolder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QCoro::Task<std::optional<QString>> shown = runDialog(dialog);
    std::optional<QString> path = co_await shown;
    co_return path;
}

} // namespace kiv
