/*
 * Tests that the toolkit's own texts read Russian once loadToolkitTranslations has run. It covers
 * the non-native file pickers' labels, buttons, tool tips, columns and filter, the picker's
 * file-not-found box, standard buttons, a line edit's context menu and native key names. Each text
 * is read from the live widget, found by object name or type, and compared against both its
 * English source and the Russian wording.
 */
#include "core/app/toolkittranslations.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

// Each text the toolkit draws, as its English reads and as Debian's Russian catalogue reads it:
// a text still English means the catalogue was never loaded.
struct Worded {
    // Names the text in a failure message.
    const char* what;
    QString shown;
    QString english;
    QString russian;
};

// The inequality fails on its own when the English text is still shown. That tells a catalogue
// that never loaded apart from one that words a text differently.
void expectRussian(const std::vector<Worded>& texts) {
    for (const Worded& text : texts) {
        EXPECT_NE(text.shown, text.english) << text.what;
        EXPECT_EQ(text.shown, text.russian) << text.what;
    }
}

// A missing child reads as a text such as "<no lookInLabel>", so the check fails on that text
// instead of dereferencing null.
QString labelNamed(const QFileDialog& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

QString buttonText(const QFileDialog& dialog, QDialogButtonBox::StandardButton which) {
    const auto* box = dialog.findChild<QDialogButtonBox*>();
    const QPushButton* button = box ? box->button(which) : nullptr;
    return button ? button->text() : QStringLiteral("<no button>");
}

QString toolTipOf(const QFileDialog& dialog, const char* name) {
    const auto* button = dialog.findChild<QAbstractButton*>(QString::fromLatin1(name));
    return button ? button->toolTip() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Reads the column title from the tree view's model; the checks below read columns 0 to 3 as name,
// size, type and date.
QString header(const QFileDialog& dialog, int column) {
    const auto* view = dialog.findChild<QTreeView*>();
    return view ? view->model()->headerData(column, Qt::Horizontal).toString() : QStringLiteral("<no view>");
}

// The program's pickers are the toolkit's own dialog (our file dialogs never ask for a native one).
std::unique_ptr<QFileDialog> picker(const QString& folder, QFileDialog::FileMode mode) {
    // Each picker is made on its folder and switched to the toolkit's own widgets. It is then
    // shown and given one pass of the event loop before its children are read.
    auto dialog = std::make_unique<QFileDialog>(nullptr, QStringLiteral("Выбери"), folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(mode);
    // The folder chooser also hides files. Its Choose button, Directory label and Directories
    // filter are read from it below.
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->show();
    QApplication::processEvents();
    return dialog;
}

TEST(ToolkitTranslations, theFilePickersLabelsButtonsAndColumnsAreRussian) {
    // Loading happens once per process: in a later test the static pointer is already set, and the
    // call answers true at once.
    ASSERT_TRUE(loadToolkitTranslations());
    QTemporaryDir folder;
    const auto open = picker(folder.path(), QFileDialog::ExistingFile);
    const auto choose = picker(folder.path(), QFileDialog::Directory);
    expectRussian({
        {"look in", labelNamed(*open, "lookInLabel"), "Look in:", "Перейти к:"},
        {"file name", labelNamed(*open, "fileNameLabel"), "File &name:", "&Имя файла:"},
        {"directory", labelNamed(*choose, "fileNameLabel"), "Directory:", "Каталог:"},
        {"files of type", labelNamed(*open, "fileTypeLabel"), "Files of type:", "Типы файлов:"},
        {"open", buttonText(*open, QDialogButtonBox::Open), "&Open", "&Открыть"},
        {"choose", buttonText(*choose, QDialogButtonBox::Open), "&Choose", "&Выбрать"},
        {"cancel", buttonText(*open, QDialogButtonBox::Cancel), "Cancel", "Отмена"},
        {"back", toolTipOf(*open, "backButton"), "Back", "Назад"},
        {"new folder", toolTipOf(*open, "newFolderButton"), "Create New Folder", "Создать папку"},
        {"name column", header(*open, 0), "Name", "Имя"},
        {"size column", header(*open, 1), "Size", "Размер"},
        {"type column", header(*open, 2), "Type", "Тип"},
        {"date column", header(*open, 3), "Date Modified", "Дата изменения"},
        {"directories filter", choose->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText(),
         "Directories", "Каталоги"},
    });
}

TEST(ToolkitTranslations, aPickersFileNotFoundBoxIsRussian) {
    ASSERT_TRUE(loadToolkitTranslations());
    QTemporaryDir folder;
    const auto open = picker(folder.path(), QFileDialog::ExistingFile);
    QString message;
    // The picker's box is modal and runs its own loop: it is read and closed from inside it.
    QTimer::singleShot(0, [&message] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->reject();
        }
    });
    // A name that is not in the empty temporary folder makes accept open the modal box. The timer
    // queued above fires inside that box's loop, reads its text and rejects it, and only then does
    // accept return.
    open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("нет-такого.mp3"));
    QMetaObject::invokeMethod(open.get(), "accept");
    // The box's text is the typed name followed by two Russian lines, joined by newlines.
    EXPECT_EQ(message, "нет-такого.mp3\nФайл не найден.\nПроверьте правильность указанного имени файла.");
}

TEST(ToolkitTranslations, standardButtonsContextMenusAndKeyNamesAreRussian) {
    ASSERT_TRUE(loadToolkitTranslations());
    QMessageBox message(QMessageBox::Warning, QStringLiteral("Заголовок"), QStringLiteral("Текст"),
                        QMessageBox::Ok | QMessageBox::Cancel);
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close |
                             QDialogButtonBox::Save);
    QLineEdit field(QStringLiteral("текст"));
    // The menu is handed to the caller, so it is held here and deleted at the end of the test.
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList menuTexts;
    // Separators are skipped, and only the text before a tab is kept, dropping the shortcut shown
    // beside each action. The seven actions then join with bars in the order below.
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            menuTexts << action->text().section(QLatin1Char('\t'), 0, 0);
    // Reads a key combination as the platform's native text, the form whose key names the
    // catalogue translates.
    const auto native = [](QKeyCombination key) {
        return QKeySequence(key).toString(QKeySequence::NativeText);
    };
    expectRussian({
        {"message box ok", message.button(QMessageBox::Ok)->text(), "OK", "ОК"},
        {"message box cancel", message.button(QMessageBox::Cancel)->text(), "Cancel", "Отмена"},
        {"button box ok", buttons.button(QDialogButtonBox::Ok)->text(), "OK", "ОК"},
        {"button box cancel", buttons.button(QDialogButtonBox::Cancel)->text(), "Cancel", "Отмена"},
        {"button box close", buttons.button(QDialogButtonBox::Close)->text(), "Close", "Закрыть"},
        {"button box save", buttons.button(QDialogButtonBox::Save)->text(), "Save", "Сохранить"},
        {"context menu", menuTexts.join(QLatin1Char('|')), "&Undo|&Redo|Cu&t|&Copy|&Paste|Delete|Select All",
         "&Отменить действие|&Повторить действие|&Вырезать|&Копировать|В&ставить|Удалить|Выделить всё"},
        {"shift up", native(Qt::ShiftModifier | Qt::Key_Up), "Shift+Up", "Shift+Вверх"},
        {"shift down", native(Qt::ShiftModifier | Qt::Key_Down), "Shift+Down", "Shift+Вниз"},
    });
    // Russian keyboards and the catalogue write these as they stand.
    EXPECT_EQ(native(QKeyCombination(Qt::Key_Delete)), "Del");
    EXPECT_EQ(native(Qt::ControlModifier | Qt::Key_S), "Ctrl+S");
}

} // namespace
} // namespace kiv
