#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <vector>

class QStackedLayout;

namespace kiv {

namespace detail {
struct PageState {
    bool done = false;
    QVariant result;
    std::coroutine_handle<> waiter;
};
} // namespace detail

// A stack of pages over a home page, one page showing at a time. The navigator owns the pages on
// its stack; a page that leaves it is deleted later (deleteLater), never under a flow that is
// still running for it. "Still shown" means still on the stack, whether or not it is visible.
// UI thread only.
class Navigator : public QWidget {
    Q_OBJECT

public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The page at the bottom, which is never popped.
    void setHome(QWidget* home);
    QWidget* home() const;
    QWidget* top() const;
    int depth() const { return static_cast<int>(m_pages.size()); }

    // Puts `page` on top. Completes with the value it is popped with; with an empty value when
    // it is replaced or the navigator goes away.
    QCoro::Task<QVariant> push(QWidget* page);
    // Puts `page` in place of the top page (the home page stays); the replaced page's push
    // completes with an empty value.
    QCoro::Task<QVariant> replace(QWidget* page);
    // Takes the top page off (never the home page) and completes its push with `result`.
    void pop(const QVariant& result = {});
    // Pops every page above the home page.
    void popToHome();

    bool isShown(const QWidget* page) const;

signals:
    // The top page changed.
    void topChanged(QWidget* top);

private:
    struct Entry {
        QPointer<QWidget> page;
        std::shared_ptr<detail::PageState> state;
    };
    struct Closed {
        std::shared_ptr<detail::PageState> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        QVariant await_resume() const { return state->result; }
    };

    std::shared_ptr<detail::PageState> addPage(QWidget* page);
    void removeTop(const QVariant& result);
    static void complete(const std::shared_ptr<detail::PageState>& state, const QVariant& result);

    QStackedLayout* m_stack;
    QPointer<QWidget> m_home;
    std::vector<Entry> m_pages;
};

} // namespace kiv
