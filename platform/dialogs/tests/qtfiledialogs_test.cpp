#include "core/base/usererror.h"
#include "platform/dialogs/qtfiledialogs.h"
#include "testsupport/wait.h"

#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace kiv {
namespace {

// Qt's own dialog (the offscreen platform has no native one), answered from the event loop once
// it is open.
class QtFileDialogsTest : public ::testing::Test {
protected:
    QtFileDialogsTest() {
        owner.resize(400, 300);
        owner.show();
    }

    // Runs `answer` on the dialog once it is shown; records how it was shown.
    void whenShown(std::function<void(QFileDialog*)> answer) {
        QTimer::singleShot(0, &owner, [this, answer] {
            QFileDialog* dialog = nullptr;
            (void)QTest::qWaitFor(
                [&] { return (dialog = owner.findChild<QFileDialog*>()) && dialog->isVisible(); }, 5000);
            ASSERT_NE(dialog, nullptr);
            modality = dialog->windowModality();
            title = dialog->windowTitle();
            answer(dialog);
        });
    }

    QWidget owner;
    QtFileDialogs dialogs{&owner};
    QTemporaryDir folder;
    Qt::WindowModality modality = Qt::NonModal;
    QString title;
};

TEST_F(QtFileDialogsTest, opensAFileModalToTheOwnerAndReadsItsBytesWhenAsked) {
    const QString path = folder.filePath("project.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"version\": 2}");
    file.close();

    whenShown([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->nameFilters(), QStringList("Файлы json (*.json *.JSON)"));
        // The list's "Тип" column, which the toolkit would fill with "Folder" and "JSON document".
        ASSERT_NE(dialog->iconProvider(), nullptr);
        EXPECT_EQ(dialog->iconProvider()->type(QFileInfo(folder.path())), "Папка");
        EXPECT_EQ(dialog->iconProvider()->type(QFileInfo(path)), "Файл JSON");
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice
    });
    const std::optional<PickedFile> picked = testing::waitFor(
        dialogs.openFile("Выбери файл project.json", {"json"}, FileContents::withBytes, folder.path()));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->path, path);
    EXPECT_EQ(picked->bytes, QByteArray("{\"version\": 2}"));
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(title, "Выбери файл project.json");
    EXPECT_EQ(owner.findChild<QFileDialog*>(), nullptr); // the dialog is gone once answered
}

// The list's sizes and dates, which the toolkit writes in the system's locale ("14 bytes",
// "5 Mar" where that is English or C), read Russian whatever the system's language.
TEST_F(QtFileDialogsTest, theListWritesSizesAndDatesInRussian) {
    const struct {
        const char* name;
        qint64 size;
        QString shown;
    } files[] = {
        {"one.json", 1, "1 байт"},
        {"few.json", 14, "14 байт"},
        {"three.json", 3, "3 байта"},
        {"kilo.json", 1536, "1,5 КБ"},
        {"mega.json", 3 * 1048576 + 104858, "3,1 МБ"},
    };
    const QDateTime modified(QDate(2026, 3, 5), QTime(7, 9));
    for (const auto& f : files) {
        QFile file(folder.filePath(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(f.size));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir("папка"));

    whenShown([&](QFileDialog* dialog) {
        const auto answered = qScopeGuard([dialog] { dialog->reject(); });
        QAbstractItemModel* list = dialog->proxyModel()
                                       ? static_cast<QAbstractItemModel*>(dialog->proxyModel())
                                       : dialog->findChild<QAbstractItemView*>("treeView")->model();
        ASSERT_NE(list, nullptr);
        const auto rowOf = [&](const QString& name) {
            const QModelIndex root = dialog->findChild<QAbstractItemView*>("treeView")->rootIndex();
            for (int row = 0; row < list->rowCount(root); ++row)
                if (list->index(row, 0, root).data().toString() == name)
                    return list->index(row, 0, root);
            return QModelIndex();
        };
        // The list is filled from the toolkit's own thread.
        (void)QTest::qWaitFor([&] { return rowOf("mega.json").isValid() && rowOf("папка").isValid(); }, 5000);
        for (const auto& f : files) {
            const QModelIndex row = rowOf(f.name);
            ASSERT_TRUE(row.isValid()) << f.name;
            EXPECT_EQ(row.siblingAtColumn(1).data().toString(), f.shown) << f.name;
            EXPECT_EQ(row.siblingAtColumn(3).data().toString(), "05.03.2026 07:09") << f.name;
        }
        const QModelIndex sub = rowOf("папка");
        ASSERT_TRUE(sub.isValid());
        EXPECT_EQ(sub.siblingAtColumn(1).data().toString(), QString());
    });
    (void)testing::waitFor(dialogs.openFile("Выбери файл", {"json"}, FileContents::pathOnly, folder.path()));
}

TEST_F(QtFileDialogsTest, answersNothingWhenCancelledOrWhenTheOwnerGoesAway) {
    whenShown([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(testing::waitFor(dialogs.chooseFolder("Выбери папку", QString())).has_value());

    auto* shortLived = new QWidget;
    shortLived->show();
    QtFileDialogs orphaned(shortLived);
    QTimer::singleShot(50, shortLived, [shortLived] { delete shortLived; });
    EXPECT_FALSE(testing::waitFor(orphaned.saveFile("Сохранить", "a.kiv", folder.path(), "kiv")).has_value());

    // Without a window to open it on, no dialog can be shown: a failure, not a cancel.
    QtFileDialogs ownerless;
    EXPECT_THROW(testing::waitFor(ownerless.saveFile("Сохранить", "a.kiv", folder.path(), "kiv")), UserError);
}

TEST_F(QtFileDialogsTest, choosesAFolderAndSavesUnderTheSuggestedName) {
    whenShown([&](QFileDialog* dialog) {
        dialog->selectFile(folder.path());
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice
    });
    EXPECT_EQ(testing::waitFor(dialogs.chooseFolder("Выбери папку песни", QString())), folder.path());

    whenShown([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList("Файлы kiv (*.kiv *.KIV)"));
        static_cast<QDialog*>(dialog)
            ->accept(); // QFileDialog's own accept checks the choice // the suggested name as it stands
    });
    EXPECT_EQ(testing::waitFor(dialogs.saveFile("Сохранить", "song.kiv", folder.path(), "kiv")),
              folder.filePath("song.kiv"));
}

// QFileDialog opens in the program's working folder unless told otherwise, which means nothing to
// the user: each dialog starts where it is asked to, else in the home folder.
TEST_F(QtFileDialogsTest, startsInTheGivenFolderElseAtHome) {
    QTemporaryDir working;
    const QString wasWorking = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const struct {
        const char* what;
        QString initialFolder;
        QString expected;
    } cases[] = {
        {"the given folder", folder.path(), folder.path()},
        {"none", QString(), QDir::homePath()},
        {"a folder that is gone", folder.filePath("gone"), QDir::homePath()},
    };
    for (const auto& c : cases) {
        QStringList started;
        for (int dialog = 0; dialog < 3; ++dialog) {
            whenShown([&](QFileDialog* shown) {
                started << shown->directory().absolutePath();
                shown->reject();
            });
            if (dialog == 0)
                testing::waitFor(
                    dialogs.openFile("Импорт MIDI", {"mid"}, FileContents::pathOnly, c.initialFolder));
            if (dialog == 1)
                testing::waitFor(dialogs.chooseFolder("Выбери папку", c.initialFolder));
            if (dialog == 2)
                testing::waitFor(dialogs.saveFile("Сохранить", "a.kiv", c.initialFolder, "kiv"));
        }
        EXPECT_EQ(started, QStringList({c.expected, c.expected, c.expected})) << c.what;
    }
    QDir::setCurrent(wasWorking);
}

} // namespace
} // namespace kiv
