/*
 * Exercises the modal layer of a shell: dialogs, messages and sheets opened from a page through
 * openDialog, openMessage and openSheet, each returning a ModalHandle whose answer() task resolves
 * once, when the modal closes. The tests send real mouse and key events to the fixture's shown
 * shell, then wait on recorded answer flows, which resume from the event loop. They cover button
 * answers, dismissal rules, stacking, blocking of input and focus, opening without a host, message
 * body layout, sizing inside the window, theming and growth. Each test relies on ShellTest's
 * destructor to flush posted and deferred deletions afterwards.
 */
#include "core/ui/bodytext.h"
#include "core/ui/dialogs.h"
#include "shellfixture.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QShortcut>

namespace kiv {
namespace {

using testing::record;
using testing::Recorded;

// Fixture helpers that build a standard two-button question and find the card widget of an open
// modal.
class DialogHostTest : public testing::ShellTest {
protected:
    // Builds a two-button dialog spec where button 0 answers false and button 1 is the filled one
    // answering true, so tests index buttons by this order. Without a content argument a fresh
    // label is made; either way the widget goes to the dialog, and the first test checks that the
    // dialog deletes it after closing.
    DialogSpec question(QWidget* content = nullptr) {
        DialogSpec spec;
        spec.title = "Перезаписать файлы песни?";
        spec.content = content ? content : new QLabel("Аудиодорожки не трогаются.");
        DialogButton cancel;
        cancel.label = "Отмена";
        cancel.value = false;
        DialogButton overwrite;
        overwrite.label = "Перезаписать";
        overwrite.look = ButtonLook::filled;
        overwrite.value = true;
        spec.buttons = {cancel, overwrite};
        return spec;
    }

    // Walks up from the content to the widget whose parent inherits kiv::ModalLayer, which is the
    // card; tests take the card's parent as the layer holding the scrim. A null content skips the
    // loop and returns null.
    static QWidget* card(const ModalHandle& modal) {
        QWidget* w = modal.content();
        while (w && w->parentWidget() && !w->parentWidget()->inherits("kiv::ModalLayer"))
            w = w->parentWidget();
        return w;
    }
};

// The click hides the modal at once, but the answer flow resumes only later from the event loop,
// hence the check that recorded.done is still false before waitFor.
TEST_F(DialogHostTest, answersThePressedButtonsValueFromTheEventLoopAndDeletesTheContent) {
    QPointer<QLabel> content = new QLabel("текст");
    ModalHandle modal = openDialog(page, question(content));
    ASSERT_TRUE(modal.isShown());
    EXPECT_EQ(shell.dialogs().openCount(), 1);
    Recorded recorded;
    // The flow starts awaiting here, so the answer that arrives later is captured in recorded.
    auto flow = record(modal.answer(), &recorded);

    // Button 1 is the filled overwrite button, whose value is true.
    QTest::mouseClick(modal.button(1), Qt::LeftButton);
    EXPECT_FALSE(modal.isShown());
    EXPECT_EQ(shell.dialogs().openCount(), 0);
    EXPECT_FALSE(recorded.done); // goes on from the event loop, not inside the click
    testing::waitFor(flow);
    ASSERT_TRUE(recorded.answer.has_value());
    EXPECT_EQ(*recorded.answer, QVariant(true));
    // Deleting the content is deferred, so it is polled for up to two seconds rather than checked
    // at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return content.isNull(); }, 2000));
    // With no modal left open, the dialog host itself is hidden.
    EXPECT_FALSE(shell.dialogs().isVisible());
}

// Esc and a scrim click close only dismissible modals, and a click on the card closes none; the
// card case is checked for dialogs only.
TEST_F(DialogHostTest, escAndAClickOnTheScrimFollowTheDismissibleOption) {
    enum class Gesture { escape, clickScrim, clickCard };
    const struct {
        bool sheet;
        bool dismissible;
        Gesture gesture;
        bool closes;
    } cases[] = {
        {false, true, Gesture::escape, true},       {false, true, Gesture::clickScrim, true},
        {false, true, Gesture::clickCard, false},   {false, false, Gesture::escape, false},
        {false, false, Gesture::clickScrim, false}, {true, true, Gesture::escape, true},
        {true, true, Gesture::clickScrim, true},    {true, false, Gesture::escape, false},
        {true, false, Gesture::clickScrim, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sheet " << c.sheet << " dismissible " << c.dismissible
                                          << " gesture " << static_cast<int>(c.gesture));
        ModalHandle modal;
        if (c.sheet) {
            SheetSpec spec;
            spec.content = new QLabel("Результат");
            spec.dismissible = c.dismissible;
            modal = openSheet(page, spec);
        } else {
            DialogSpec spec = question();
            spec.dismissible = c.dismissible;
            modal = openDialog(page, spec);
        }
        Recorded recorded;
        auto flow = record(modal.answer(), &recorded);
        // The layer is the card's parent: a click at (5, 5) lands on its scrim outside the card,
        // while the card's geometry gives its centre in layer coordinates.
        QWidget* modalCard = card(modal);
        QWidget* layer = modalCard->parentWidget();
        if (c.gesture == Gesture::escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        if (c.gesture == Gesture::clickScrim)
            QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
        if (c.gesture == Gesture::clickCard)
            QTest::mouseClick(layer, Qt::LeftButton, {}, modalCard->geometry().center());
        // The closed state is checked straight after the gesture, since the gesture closes the
        // modal synchronously.
        EXPECT_EQ(!modal.isShown(), c.closes);
        // Modals still open are closed from code so every flow ends; these answer the string, so
        // for example a non-dismissible Esc case records an answer while a dismissed one records
        // none.
        if (modal.isShown())
            modal.close(QStringLiteral("by code"));
        testing::waitFor(flow);
        // A dismissal answers nothing; only the code closed the others.
        EXPECT_EQ(recorded.answer.has_value(), !c.closes);
    }
}

// With two stacked modals, closing the lower one from code leaves the upper open and on top, and
// only the first close of the upper counts, so the later close(3) and dismiss() change nothing.
TEST_F(DialogHostTest, closesFromCodeAnywhereInTheStackAndAnswersOnce) {
    ModalHandle lower = openDialog(page, question());
    // The fourth MessageSpec field is the body's maximum width, as the body-width test checks with
    // 520.
    ModalHandle upper =
        openMessage(page, MessageSpec{"Октава партии и вокал", "Слушаем вокал…", {}, 420, false});
    EXPECT_FALSE(lower.isTop());
    EXPECT_TRUE(upper.isTop());
    Recorded lowerAnswer, upperAnswer;
    auto a = record(lower.answer(), &lowerAnswer);
    auto b = record(upper.answer(), &upperAnswer);

    lower.close(1);
    EXPECT_FALSE(lower.isShown());
    EXPECT_TRUE(upper.isShown());
    EXPECT_TRUE(upper.isTop());
    upper.close(2);
    upper.close(3); // closed already: changes nothing
    upper.dismiss();
    testing::waitFor(a);
    testing::waitFor(b);
    EXPECT_EQ(*lowerAnswer.answer, QVariant(1));
    EXPECT_EQ(*upperAnswer.answer, QVariant(2));
    // Once closed, the handle no longer reaches the content or the buttons and returns null for
    // both.
    EXPECT_EQ(upper.content(), nullptr);
    EXPECT_EQ(upper.button(0), nullptr);
    // Awaiting a modal that has closed answers at once.
    EXPECT_EQ(*testing::waitFor(upper.answer()), QVariant(2));
}

// A button with onPressed runs its action and leaves the dialog open, while the understood()
// button closes it with the answer false.
TEST_F(DialogHostTest, aButtonWithItsOwnActionKeepsTheDialogOpen) {
    int revealed = 0;
    MessageSpec spec{"Файл для телефона готов", "/tmp/Песня.kiv", {}, 520, true};
    DialogButton reveal;
    reveal.label = "Показать в папке";
    reveal.onPressed = [&revealed] { ++revealed; };
    // This order makes the reveal button index 0 and the understood button index 1.
    spec.buttons = {reveal, DialogButton::understood()};
    ModalHandle modal = openMessage(page, spec);
    QTest::mouseClick(modal.button(0), Qt::LeftButton);
    EXPECT_EQ(revealed, 1);
    EXPECT_TRUE(modal.isShown());
    EXPECT_EQ(modal.button(1)->text(), "Понятно");
    EXPECT_EQ(modal.button(1)->look(), ButtonLook::filled);
    QTest::mouseClick(modal.button(1), Qt::LeftButton);
    EXPECT_EQ(*testing::waitFor(modal.answer()), QVariant(false));
}

// While a modal is up, a click, typing and a page shortcut on the page below all have no effect;
// after closing, the same inputs each take effect exactly once.
TEST_F(DialogHostTest, thePageBelowGetsNoInputWhileAModalIsOpen) {
    int shortcuts = 0;
    auto* save = new QShortcut(QKeySequence("Ctrl+S"), page);
    QObject::connect(save, &QShortcut::activated, [&shortcuts] { ++shortcuts; });
    pageField->setFocus();

    ModalHandle modal = openDialog(page, question());
    QTest::mouseClick(pageButton, Qt::LeftButton);
    QTest::keyClicks(pageField, "abc");
    // The key goes to the focused widget, which is inside the modal while it is open, so the
    // page's Ctrl+S shortcut must not fire.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(pageClicks, 0);
    EXPECT_EQ(pageField->text(), "");
    EXPECT_EQ(shortcuts, 0);

    modal.close(false);
    QTest::mouseClick(pageButton, Qt::LeftButton);
    QTest::keyClicks(pageField, "abc");
    QTest::keyClick(pageField, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(pageClicks, 1);
    EXPECT_EQ(pageField->text(), "abc");
    EXPECT_EQ(shortcuts, 1);
}

// Focus moves to initialFocus on open, five Tab presses never leave the layer, focus set below
// from code is pulled back, and dismissing returns focus to the field that had it before.
TEST_F(DialogHostTest, focusMovesIntoTheModalStaysThereAndComesBack) {
    pageField->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), pageField);
    auto* field = new QLineEdit;
    DialogSpec spec = question(field);
    spec.initialFocus = field;
    ModalHandle modal = openDialog(page, spec);
    QWidget* layer = card(modal)->parentWidget();
    EXPECT_EQ(QApplication::focusWidget(), field);
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The index is streamed so a failure shows which Tab press let focus escape.
        ASSERT_TRUE(layer->isAncestorOf(QApplication::focusWidget())) << i;
    }
    // Focus taken below from code is pulled back into the modal.
    pageButton->setFocus();
    EXPECT_TRUE(layer->isAncestorOf(QApplication::focusWidget()));

    modal.dismiss();
    EXPECT_EQ(QApplication::focusWidget(), pageField);
}

// Opening from a widget outside any shell shows nothing, deletes the content at once and answers
// an empty optional; deleting the shell under an open modal ends its flow with no answer.
TEST_F(DialogHostTest, answersNothingWithoutAHostOrWhenTheHostGoesAway) {
    QWidget outside;
    QPointer<QLabel> content = new QLabel("x");
    DialogSpec spec = question(content);
    ModalHandle orphan = openDialog(&outside, spec);
    EXPECT_FALSE(orphan.isShown());
    // Unlike a closed dialog's content, the orphan's content is already gone on return, with no
    // wait.
    EXPECT_TRUE(content.isNull());
    EXPECT_FALSE(testing::waitFor(orphan.answer()).has_value());

    auto* other = new Shell;
    other->navigator().setHome(new QWidget);
    ModalHandle modal = openDialog(other->navigator().home(), question());
    Recorded recorded;
    auto flow = record(modal.answer(), &recorded);
    // Deleting the shell closes its modal; the flow still completes, marked done but with an empty
    // answer.
    delete other;
    EXPECT_FALSE(modal.isShown());
    testing::waitFor(flow);
    EXPECT_TRUE(recorded.done);
    EXPECT_FALSE(recorded.answer.has_value());
}

// Message bodies become BodyText as plain text, so the markup case shows literally, selectable by
// mouse and no wider than the 520 limit; only the long text reaches exactly the limit, and the
// height covers the wrapped text via heightForWidth.
TEST_F(DialogHostTest, aMessageBodyIsSelectablePlainTextAtMostItsMaximumWidth) {
    const struct {
        QString body;
        bool wraps;
    } cases[] = {
        {"Понятно и коротко.", false},
        {QString("Голос в «Вокал» звучит на октаву НИЖЕ нот: так в 40 из 52 нот, где он слышен уверенно. ")
             .repeated(4),
         true},
        {"<b>Папка:</b> C:\\Песни\\<Артист>", false},
    };
    for (const auto& c : cases) {
        ModalHandle modal = openMessage(page, MessageSpec{"Октава партии и вокал", c.body, {}, 520, true});
        auto* body = qobject_cast<BodyText*>(modal.content());
        ASSERT_NE(body, nullptr);
        EXPECT_LE(body->width(), 520);
        // A width of exactly 520 marks a wrapped body; short bodies size to their text and stay
        // narrower.
        EXPECT_EQ(body->width() == 520, c.wraps) << body->width();
        EXPECT_EQ(body->text(), c.body);
        EXPECT_EQ(body->textFormat(), Qt::PlainText);
        EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_GE(body->height(), body->heightForWidth(body->width()));
        modal.dismiss();
    }
}

// Content 2000 pixels tall keeps its full height while the card stays inside the 800 by 600 shell,
// so the content has to scroll within the card; a sheet sits on the bottom edge, 640 wide, with
// its top at 56.
TEST_F(DialogHostTest, keepsTallContentInsideTheWindowAndScrollsIt) {
    for (bool sheet : {false, true}) {
        auto* tall = new QWidget;
        tall->setMinimumSize(300, 2000);
        ModalHandle modal;
        if (sheet) {
            SheetSpec spec;
            spec.content = tall;
            spec.dismissible = false;
            modal = openSheet(page, spec);
        } else {
            modal = openDialog(page, question(tall));
        }
        const QRect cardRect = card(modal)->geometry();
        EXPECT_TRUE(QRect(QPoint(0, 0), shell.size()).contains(cardRect)) << sheet;
        EXPECT_EQ(tall->height(), 2000);
        if (sheet) {
            // QRect::bottom() is the last pixel row, hence shell.height() - 1.
            EXPECT_EQ(cardRect.bottom(), shell.height() - 1); // along the bottom edge
            EXPECT_EQ(cardRect.width(), 640);
            EXPECT_EQ(cardRect.top(), 56);
        }
        modal.dismiss();
    }
}

// A modal takes the theme of the widget it is opened from: the home page carries the root theme,
// the pushed page has the app theme applied to it.
TEST_F(DialogHostTest, aModalIsDrawnInTheThemeOfThePageThatOpenedIt) {
    const Theme practice = buildAppTheme();
    auto* trial = new QWidget;
    practice.applyTo(trial);
    auto pushed = shell.navigator().push(trial);
    const struct {
        QWidget* context;
        QColor card;
    } cases[] = {{page, rootTheme().colors.surfaceContainerHigh},
                 {trial, practice.colors.surfaceContainerHigh}};
    for (const auto& c : cases) {
        ModalHandle modal = openDialog(c.context, question());
        QWidget* modalCard = card(modal);
        // Samples the pixel four rows down at the card's horizontal middle, which must be the
        // surfaceContainerHigh colour of that theme.
        EXPECT_EQ(modalCard->grab().toImage().pixelColor(modalCard->width() / 2, 4), c.card);
        modal.dismiss();
    }
    // The two cases only tell the themes apart if this colour differs between them.
    EXPECT_NE(rootTheme().colors.surfaceContainerHigh, practice.colors.surfaceContainerHigh);
}

// Showing a hidden label inside the content must grow the card; the growth comes after a relayout,
// so the height is polled.
TEST_F(DialogHostTest, theCardFollowsContentThatGrows) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Упаковка: 40 %"));
    auto* hint = new QLabel("Закрыть окно можно, когда сохранение закончится.");
    hint->hide();
    layout->addWidget(hint);
    ModalHandle modal = openDialog(page, question(content));
    const int before = card(modal)->height();
    hint->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return card(modal)->height() > before; }, 2000));
    // After growing, the content is given at least its size hint in height.
    EXPECT_GE(content->height(), content->sizeHint().height());
}

} // namespace
} // namespace kiv
