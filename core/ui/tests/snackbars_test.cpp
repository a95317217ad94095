/*
 * Tests SnackBarHost, which shows one text bar at a time in the shell. A new bar replaces the
 * shown one and its own duration governs hiding, 4000 ms when none is given; removeAll hides it at
 * once. A bar over an open sheet keeps the inverse surface colour while a click at its spot
 * reaches the modal below.
 */
#include "core/ui/snackbars.h"
#include "shellfixture.h"

#include <QLabel>

namespace kiv {
namespace {

using namespace std::chrono_literals;

class SnackBarTest : public testing::ShellTest {
protected:
    // Finds the host from a page widget rather than from the shell itself.
    SnackBarHost& bars() { return *SnackBarHost::of(pageField); }
};

TEST_F(SnackBarTest, aNewBarReplacesTheOneShowingAndDropsItsTime) {
    bars().showSnackBar("Сохранено: /tmp/a", 40ms);
    bars().showSnackBar("Не удалось сохранить: диск полон", 10s);
    int visible = 0;
    for (QLabel* bar : shell.snackBars().findChildren<QLabel*>())
        visible += bar->isVisible();
    EXPECT_EQ(visible, 1);
    // Well past the first bar's time: its timer must not take the second one away.
    QTest::qWait(200);
    // After 200 ms, well past the first bar's 40 ms but well inside the second's 10 s, the second
    // bar must still be showing.
    ASSERT_TRUE(bars().isShowing());
    EXPECT_EQ(bars().text(), "Не удалось сохранить: диск полон");
    EXPECT_EQ(bars().duration(), 10s);
}

TEST_F(SnackBarTest, eachBarHidesAfterItsOwnDurationTheToolkitsByDefault) {
    bars().showSnackBar("Отправка отменена");
    EXPECT_EQ(bars().duration(), 4000ms);
    bars().showSnackBar("Импортировано нот: 12", 30ms);
    EXPECT_EQ(bars().duration(), 30ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bars().isShowing(); }, 5000));
    EXPECT_EQ(bars().text(), "");
    EXPECT_FALSE(shell.snackBars().isVisible());

    bars().showSnackBar("Сначала добавь ноты: двойной щелчок по пустому месту сетки", 2s);
    bars().removeAll();
    EXPECT_FALSE(bars().isShowing());
}

TEST_F(SnackBarTest, aBarStaysReadableOverAnOpenSheetAndLetsClicksThrough) {
    SheetSpec spec;
    spec.content = new QLabel("Результат");
    ModalHandle sheet = openSheet(page, spec);
    bars().showSnackBar("Запись сохранена: /tmp/kiv_recording_1.wav", 10s);
    QLabel* bar = shell.snackBars().findChild<QLabel*>();
    ASSERT_NE(bar, nullptr);
    // A point six pixels into the bar at mid height, in shell coordinates, serves both the colour
    // sample and the hit test.
    const QPoint centre = bar->mapTo(&shell, QPoint(6, bar->height() / 2));
    EXPECT_EQ(shell.grab().toImage().pixelColor(centre), rootTheme().colors.inverseSurface);
    // What a click there reaches is the modal below the bar.
    QWidget* hit = shell.childAt(centre);
    ASSERT_NE(hit, nullptr);
    // childAt returns a widget under the dialog host, so the bar does not take the click.
    EXPECT_TRUE(shell.dialogs().isAncestorOf(hit));
    sheet.dismiss();
}

} // namespace
} // namespace kiv
