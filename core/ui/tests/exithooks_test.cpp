/*
 * Tests ExitHook, which attaches an asynchronous exit handler to a QObject so that closing a
 * MainWindow first asks the hooks beneath its root view. Handler and respond() make handlers that
 * answer at once, wait on a Completion the test completes later, or throw, each counting how often
 * it was asked. The cases check that hooks are asked one at a time in creation order, that a
 * cancel or a throw keeps the window open, that a second close while one waits asks nothing, and
 * that hooks of deleted owners or popped pages are skipped.
 */
#include "core/ui/exithooks.h"
#include "core/ui/mainwindow.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "testsupport/wait.h"

#include <QPointer>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace kiv {
namespace {

// A screen's exit handler: answers at once, waits for the test's answer, or throws.
struct Handler {
    enum class Kind { answers, waits, throws };
    Kind kind = Kind::answers;
    ExitAnswer answer = ExitAnswer::exit;
    // Created only when a waiting handler is asked; the test completes it to supply that handler's
    // answer.
    std::shared_ptr<detail::Completion<ExitAnswer>> pending;
    // Counts calls to respond, including those that throw.
    int asked = 0;
};

// Increments asked before acting, so a throwing handler still counts as asked. A waiting handler
// replaces pending with a fresh Completion on each request, which is why the second round
// completes a new one.
QCoro::Task<ExitAnswer> respond(Handler* handler) {
    ++handler->asked;
    if (handler->kind == Handler::Kind::throws)
        throw std::runtime_error("the handler failed");
    if (handler->kind == Handler::Kind::waits) {
        handler->pending = std::make_shared<detail::Completion<ExitAnswer>>();
        QCoro::Task<ExitAnswer> waiting = detail::awaitCompletion(handler->pending);
        const ExitAnswer answer = co_await waiting;
        co_return answer;
    }
    co_return handler->answer;
}

// The hook is parented to owner and its lambda keeps the raw Handler pointer, so the Handler must
// outlive every request.
ExitHook* hookOn(QObject* owner, Handler* handler) {
    return new ExitHook(owner, [handler] { return respond(handler); });
}

// From the cases, a cancel or a throw from any hook keeps the window open, yet every hook is still
// asked exactly once, even those after the one that cancels or throws.
TEST(ExitHooks, theWindowClosesOnlyWhenNoHookCancelsAndEveryHookIsAsked) {
    using Kind = Handler::Kind;
    const ExitAnswer exit = ExitAnswer::exit, cancel = ExitAnswer::cancel;
    const struct {
        const char* name;
        std::vector<std::pair<Kind, ExitAnswer>> hooks;
        bool closes;
    } cases[] = {
        {"no hook", {}, true},
        {"one exit", {{Kind::answers, exit}}, true},
        {"all exit", {{Kind::answers, exit}, {Kind::answers, exit}}, true},
        {"the last cancels", {{Kind::answers, exit}, {Kind::answers, cancel}}, false},
        {"the first cancels", {{Kind::answers, cancel}, {Kind::answers, exit}}, false},
        {"a handler throws", {{Kind::throws, exit}, {Kind::answers, exit}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        auto* root = new QWidget;
        std::vector<Handler> handlers(c.hooks.size());
        for (std::size_t i = 0; i < handlers.size(); ++i) {
            handlers[i].kind = c.hooks[i].first;
            handlers[i].answer = c.hooks[i].second;
            // Each hook sits on its own child QObject of root, so it is found beneath the root
            // view.
            hookOn(new QObject(root), &handlers[i]);
        }
        window.setRootView(root);
        window.close();
        // Hooks that answer at once close the window within the request.
        EXPECT_EQ(!window.isVisible(), c.closes);
        for (const Handler& handler : handlers)
            EXPECT_EQ(handler.asked, 1);
    }
}

TEST(ExitHooks, aWaitingHookHoldsTheWindowAndASecondRequestAsksNothing) {
    MainWindow window;
    auto* root = new QWidget;
    Handler first, second;
    first.kind = Handler::Kind::waits;
    hookOn(root, &first);
    hookOn(root, &second);
    window.setRootView(root);

    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(first.asked, 1);
    EXPECT_EQ(second.asked, 0); // one at a time, in the order they were made
    window.close();
    EXPECT_EQ(first.asked, 1);

    // Completing with cancel resumes the chain from the event loop, which then asks the second
    // hook; the window stays open.
    first.pending->complete(ExitAnswer::cancel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.asked == 1; }, 2000));
    EXPECT_TRUE(window.isVisible());

    // Cancelled: the next request asks again, and this time the answer closes the window.
    window.close();
    // The new request asks the first hook again, which makes a new pending.
    EXPECT_EQ(first.asked, 2);
    first.pending->complete(ExitAnswer::exit);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    EXPECT_EQ(second.asked, 2);
}

// Deleting an owner takes its hook with it, and a popped page's hook is skipped although the page
// is not yet deleted.
TEST(ExitHooks, hooksOfADeletedOwnerOrOfAPageOffTheNavigatorAreNotAsked) {
    MainWindow window;
    auto* shell = new Shell;
    auto* home = new QWidget;
    auto* editor = new QWidget;
    auto* gone = new QObject(home);
    Handler homeHandler, editorHandler, goneHandler;
    hookOn(home, &homeHandler);
    hookOn(editor, &editorHandler);
    hookOn(gone, &goneHandler);
    shell->navigator().setHome(home);
    auto pushed = shell->navigator().push(editor);
    window.setRootView(shell);

    delete gone;
    shell->navigator().pop(); // the editor is deleted only later
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(homeHandler.asked, 1);
    EXPECT_EQ(editorHandler.asked, 0);
    EXPECT_EQ(goneHandler.asked, 0);
    // Lets the editor's push task finish before the locals go away.
    testing::waitFor(pushed);
}

// Destroys the window while its only hook waits, then completes the wait; the test passes if
// nothing crashes within the short wait that follows.
TEST(ExitHooks, theWindowGoingAwayWhileAHookWaitsLeavesTheFlowAlone) {
    Handler waiting;
    waiting.kind = Handler::Kind::waits;
    {
        MainWindow window;
        auto* root = new QWidget;
        hookOn(root, &waiting);
        window.setRootView(root);
        window.close();
        ASSERT_EQ(waiting.asked, 1);
    }
    // The chain checks its window after the wait; answering now must not touch the dead window.
    waiting.pending->complete(ExitAnswer::exit);
    QTest::qWait(20);
    SUCCEED();
}

} // namespace
} // namespace kiv
