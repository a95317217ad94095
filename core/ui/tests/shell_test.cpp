/*
 * Checks that Shell::of, Navigator::of, DialogHost::of and SnackBarHost::of reach the fixture
 * shell's parts from a home page widget, a pushed page's child and dialog content, and that the
 * last three return null once the page is popped, before it is even deleted. Navigator::stillShown
 * is true for pages on the stack and false for modal content.
 */
#include "core/ui/snackbars.h"
#include "shellfixture.h"

#include <QLabel>
#include <QPointer>

namespace kiv {
namespace {

class ShellLookupTest : public testing::ShellTest {};

TEST_F(ShellLookupTest, findsTheShellsPartsFromPagesAndDialogsUntilThePageLeaves) {
    auto* editor = new QWidget;
    auto* field = new QLabel("поле", editor);
    auto pushed = shell.navigator().push(editor);
    ModalHandle modal = openMessage(field, MessageSpec{"Заголовок", "текст", {}, 520, true});

    const struct {
        const char* name;
        const QWidget* from;
    } places[] = {{"home page", pageField}, {"pushed page", field}, {"dialog content", modal.content()}};
    for (const auto& place : places) {
        EXPECT_EQ(Shell::of(place.from), &shell) << place.name;
        EXPECT_EQ(Navigator::of(place.from), &shell.navigator()) << place.name;
        EXPECT_EQ(DialogHost::of(place.from), &shell.dialogs()) << place.name;
        EXPECT_EQ(SnackBarHost::of(place.from), &shell.snackBars()) << place.name;
    }
    EXPECT_TRUE(Navigator::stillShown(field));
    EXPECT_TRUE(Navigator::stillShown(pageField));
    EXPECT_FALSE(Navigator::stillShown(modal.content()));

    modal.dismiss();
    shell.navigator().pop();
    // Gone from the stack: its flows find nothing to show things in, before it is even deleted.
    QPointer<QLabel> left = field;
    ASSERT_FALSE(left.isNull());
    EXPECT_FALSE(Navigator::stillShown(field));
    EXPECT_EQ(Navigator::of(field), nullptr);
    EXPECT_EQ(DialogHost::of(field), nullptr);
    EXPECT_EQ(SnackBarHost::of(field), nullptr);
    // With no dialog host found, a message opened from the popped page is not shown.
    EXPECT_FALSE(openMessage(field, MessageSpec{"Заголовок", "текст", {}, 520, true}).isShown());
    // The popped page is deleted later, so its deletion is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return left.isNull(); }, 2000));
}

} // namespace
} // namespace kiv
