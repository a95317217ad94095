/*
 * Tests Navigator, a page stack above a fixed home page where push and replace return a task that
 * resolves with the value the page is popped with, or an empty QVariant when the page leaves any
 * other way. awaitPage wraps such a task so a test can see when the awaiting flow resumes, which
 * happens from the event loop rather than inside pop. The cases cover replace, replace on the home
 * page, the poppedTo signal, and removing pages below or at the top.
 */
#include "core/ui/navigator.h"
#include "testsupport/wait.h"

#include <QLabel>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <vector>

namespace kiv {
namespace {

// Stores the page's result and sets finished only once the task resumes; out and finished must
// outlive the flow.
QCoro::Task<void> awaitPage(QCoro::Task<QVariant> pushed, QVariant* out, bool* finished) {
    *out = co_await pushed;
    *finished = true;
}

TEST(Navigator, completesAPushWithThePopResultFromTheEventLoop) {
    Navigator navigator;
    navigator.setHome(new QLabel("home"));
    QVariant result;
    bool finished = false;
    auto* page = new QLabel("page");
    auto flow = awaitPage(navigator.push(page), &result, &finished);
    EXPECT_EQ(navigator.top(), page);
    EXPECT_TRUE(navigator.isShown(page));

    navigator.pop(42);
    EXPECT_FALSE(navigator.isShown(page));
    EXPECT_EQ(navigator.top(), navigator.home());
    EXPECT_FALSE(finished); // resumed from the event loop, not inside pop()
    testing::waitFor(flow);
    EXPECT_TRUE(finished);
    EXPECT_EQ(result.toInt(), 42);
}

TEST(Navigator, replacesTheTopPageAndKeepsTheHome) {
    Navigator navigator;
    auto* home = new QLabel("home");
    navigator.setHome(home);
    // firstResult starts as a valid string so the later isValid check proves the replaced push
    // delivered an empty value.
    QVariant firstResult = "unset", secondResult;
    bool firstDone = false, secondDone = false;
    QPointer<QLabel> first = new QLabel("first");
    auto a = awaitPage(navigator.push(first), &firstResult, &firstDone);
    auto* second = new QLabel("second");
    auto b = awaitPage(navigator.replace(second), &secondResult, &secondDone);
    // depth counts pages above home, so a replace keeps it at 1.
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.top(), second);
    testing::waitFor(a);
    EXPECT_FALSE(firstResult.isValid());
    EXPECT_TRUE(first.isNull()); // deleted later, once the flows had run

    navigator.pop();
    navigator.pop(); // the home page is never popped
    EXPECT_EQ(navigator.top(), home);
    EXPECT_TRUE(navigator.isShown(home));
    testing::waitFor(b);
    EXPECT_TRUE(secondDone);
}

// With only home on the stack, replace adds the page instead, since home is never replaced;
// popToHome then ends that push with an empty value.
TEST(Navigator, replaceOnTheHomePagePushes) {
    Navigator navigator;
    navigator.setHome(new QLabel("home"));
    auto* page = new QLabel("page");
    auto pushed = navigator.replace(page);
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.top(), page);
    navigator.popToHome();
    EXPECT_EQ(navigator.depth(), 0);
    EXPECT_FALSE(testing::waitFor(pushed).isValid());
}

// poppedTo fires only for a pop that reveals a page: replacing the top emits nothing, and a pop
// with only home left emits nothing.
TEST(Navigator, tellsWhatAPopUncoversButNotWhatAReplacePassesThrough) {
    Navigator navigator;
    auto* home = new QLabel("home");
    navigator.setHome(home);
    std::vector<QWidget*> uncovered;
    QObject::connect(&navigator, &Navigator::poppedTo, [&](QWidget* top) { uncovered.push_back(top); });
    auto first = navigator.push(new QLabel("first"));
    auto second = navigator.replace(new QLabel("second"));
    EXPECT_TRUE(uncovered.empty());
    navigator.pop();
    EXPECT_EQ(uncovered, std::vector<QWidget*>{home});
    navigator.pop(); // nothing left to pop: nothing uncovered
    EXPECT_EQ(uncovered.size(), 1u);
    EXPECT_FALSE(testing::waitFor(first).isValid());
    EXPECT_FALSE(testing::waitFor(second).isValid());
}

// remove on a lower page drops it, completes its push with an empty value and deletes it later;
// removing home does nothing.
TEST(Navigator, removesAPageBelowTheTopAndCompletesItsPush) {
    Navigator navigator;
    navigator.setHome(new QLabel("home"));
    QVariant lowResult = "unset";
    bool lowDone = false;
    QPointer<QLabel> low = new QLabel("low");
    auto flow = awaitPage(navigator.push(low), &lowResult, &lowDone);
    auto* high = new QLabel("high");
    auto highPushed = navigator.push(high);

    navigator.remove(low);
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.top(), high);
    EXPECT_FALSE(navigator.isShown(low));
    testing::waitFor(flow);
    EXPECT_TRUE(lowDone);
    EXPECT_FALSE(lowResult.isValid());
    EXPECT_TRUE(low.isNull());

    navigator.remove(navigator.home()); // the home page stays
    navigator.remove(high);             // the top page goes as a pop would, with an empty value
    EXPECT_EQ(navigator.depth(), 0);
    EXPECT_FALSE(testing::waitFor(highPushed).isValid());
}

} // namespace
} // namespace kiv
