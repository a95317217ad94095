#include "platform/dialogs/qtfiledialogs.h"

#include "core/base/usererror.h"
#include "testsupport/wait.h"

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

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
            (void)QTest::qWaitFor([&] { return (dialog = owner.findChild<QFileDialog*>()) && dialog->isVisible(); }, 5000);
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
        EXPECT_TRUE(dialog->nameFilters().join(' ').contains("*.json"));
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice
    });
    const std::optional<PickedFile> picked =
        testing::waitFor(dialogs.openFile("Выбери файл project.json", {"json"}, FileContents::withBytes));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->path, path);
    EXPECT_EQ(picked->bytes, QByteArray("{\"version\": 2}"));
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(title, "Выбери файл project.json");
    EXPECT_EQ(owner.findChild<QFileDialog*>(), nullptr); // the dialog is gone once answered
}

TEST_F(QtFileDialogsTest, answersNothingWhenCancelledOrWhenTheOwnerGoesAway) {
    whenShown([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_FALSE(testing::waitFor(dialogs.chooseFolder("Выбери папку")).has_value());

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
    EXPECT_EQ(testing::waitFor(dialogs.chooseFolder("Выбери папку песни")), folder.path());

    whenShown([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList("(*.kiv *.KIV)"));
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice // the suggested name as it stands
    });
    EXPECT_EQ(testing::waitFor(dialogs.saveFile("Сохранить", "song.kiv", folder.path(), "kiv")),
              folder.filePath("song.kiv"));
}

} // namespace
} // namespace kiv
