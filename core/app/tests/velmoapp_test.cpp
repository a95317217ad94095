/*
 * Renders the root view with a message dialog and a snack bar over a sample home page, and saves
 * the screenshot to the test output folder. It then checks the layout: the card is centred and
 * clear of the bar, and the bar sits 24 px above the bottom edge. It also checks that the scrim,
 * card and bar are painted from the root theme.
 */
#include "core/app/velmoapp.h"
#include "core/ui/dialogs.h"
#include "core/ui/mainwindow.h"
#include "core/ui/navigator.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Builds a page laid out like the home screen, with a title, wrapped help text and three buttons.
// It is handed to VelmoApp as its home factory, so the dialog has a realistic page beneath it.
QWidget* homeLikePage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(48, 40, 48, 40);
    auto* title = new QLabel("KIV · Редактор партий");
    title->setFont(pixelFont(30, QFont::Bold));
    auto* help =
        new QLabel("Рисуй вокальную партию под mp3-дорожки, меняй темп и тональность на лету, подписывай "
                   "слоги прямо на нотах. Проект сохраняется папкой «Артист - Название»: .mid, текст, слоги "
                   "по нотам и аудио.");
    help->setWordWrap(true);
    help->setMaximumWidth(720);
    help->setFont(pixelFont(15));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(new ThemedButton("Новый проект", ButtonLook::filled));
    buttons->addWidget(new ThemedButton("Открыть папку песни", ButtonLook::outlined));
    buttons->addWidget(new ThemedButton("Открыть проект", ButtonLook::outlined));
    buttons->addStretch();
    column->addWidget(title);
    column->addSpacing(6);
    column->addWidget(help);
    column->addSpacing(28);
    column->addLayout(buttons);
    column->addStretch();
    return page;
}

TEST(VelmoApp, drawsAMessageDialogAndASnackBarOverAPageInTheRootTheme) {
    MainWindow window;
    window.resize(1280, 720);
    auto* root = new VelmoApp(&homeLikePage);
    window.setRootView(root);
    QWidget* page = root->navigator().home();

    MessageSpec spec;
    spec.title = "Перезаписать файлы песни?";
    spec.body = "Папка: /home/user/Песни/Артист - Название\n\n"
                "Будут перезаписаны:\n"
                "  Песня.mid — ноты (128)\n"
                "  Песня.txt — название, темп, сдвиг нот и текст песни\n"
                "  Песняchart.txt — слоги по нотам (128)\n"
                "  project.json — проект для следующего открытия\n\n"
                "Аудиодорожки не трогаются.";
    DialogButton cancel;
    cancel.label = "Отмена";
    cancel.value = false;
    DialogButton overwrite;
    overwrite.label = "Перезаписать";
    overwrite.look = ButtonLook::filled;
    overwrite.value = true;
    spec.buttons = {cancel, overwrite};
    ModalHandle modal = openMessage(page, spec);
    // The bar is kept for 30 seconds, so it is still shown when the window is grabbed.
    SnackBarHost::of(page)->showSnackBar("Сохранено: /home/user/Песни/Артист - Название/project.json",
                                         std::chrono::seconds(30));
    // Lets the event loop run for 50 ms so the dialog and bar are laid out before the grab.
    QTest::qWait(50);

    const QImage shot = window.grab().toImage();
    const QString folder = QStringLiteral(KIV_TEST_OUTPUT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(QDir(folder).filePath("shell-dialog-snackbar.png")));

    // The card is centred and clear of the snack bar, which floats 24 px above the bottom edge.
    QWidget* body = modal.content();
    // The card is taken as the third ancestor of the content widget, which depends on how
    // openMessage nests its widgets.
    QWidget* card = body->parentWidget()->parentWidget()->parentWidget();
    const QRect cardRect(card->mapTo(&window, QPoint(0, 0)), card->size());
    EXPECT_NEAR(cardRect.center().x(), window.width() / 2, 1);
    EXPECT_LE(body->width(), 520);
    QLabel* bar = root->snackBars().findChild<QLabel*>();
    ASSERT_NE(bar, nullptr);
    const QRect barRect(bar->mapTo(&window, QPoint(0, 0)), bar->size());
    EXPECT_FALSE(barRect.intersects(cardRect));
    // QRect's bottom is its last row, top + height - 1. So in a 720 px window, a bar ending on row
    // 695 leaves 720 - 1 - 695 = 24.
    EXPECT_EQ(window.height() - 1 - barRect.bottom(), 24);
    // The page lies under the scrim, the card and the bar in their theme colours.
    const ColorScheme& colors = rootTheme().colors;
    // The pixel at (5, 5) is page under the scrim, so it must be darker than the theme's surface
    // colour.
    EXPECT_LT(qGray(shot.pixel(5, 5)), qGray(colors.surface.rgb()));
    EXPECT_EQ(shot.pixelColor(cardRect.left() + 30, cardRect.top() + 6), colors.surfaceContainerHigh);
    EXPECT_EQ(shot.pixelColor(barRect.left() + 6, barRect.center().y()), colors.inverseSurface);
}

} // namespace
} // namespace kiv
