#include "navigator.h"

#include <QCoreApplication>
#include <QStackedLayout>

namespace kiv {

Navigator::Navigator(QWidget* parent) : QWidget(parent), m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator() {
    for (Entry& entry : m_pages) complete(entry.state, {});
}

void Navigator::setHome(QWidget* home) {
    if (m_home) {
        m_stack->removeWidget(m_home);
        m_home->deleteLater();
    }
    m_home = home;
    m_stack->insertWidget(0, home);
    if (m_pages.empty()) {
        m_stack->setCurrentWidget(home);
        emit topChanged(home);
    }
}

QWidget* Navigator::home() const { return m_home; }

QWidget* Navigator::top() const { return m_pages.empty() ? m_home.data() : m_pages.back().page.data(); }

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    Closed closed{addPage(page)};
    // Nothing of the navigator is touched after the wait: it may be gone by then.
    QVariant result = co_await closed;
    co_return result;
}

QCoro::Task<QVariant> Navigator::replace(QWidget* page) {
    if (!m_pages.empty()) removeTop({});
    Closed closed{addPage(page)};
    QVariant result = co_await closed;
    co_return result;
}

void Navigator::pop(const QVariant& result) {
    if (!m_pages.empty()) removeTop(result);
}

void Navigator::popToHome() {
    while (!m_pages.empty()) removeTop({});
}

bool Navigator::isShown(const QWidget* page) const {
    if (!page) return false;
    if (page == m_home) return true;
    for (const Entry& entry : m_pages)
        if (entry.page == page) return true;
    return false;
}

std::shared_ptr<detail::PageState> Navigator::addPage(QWidget* page) {
    auto state = std::make_shared<detail::PageState>();
    m_pages.push_back({page, state});
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    page->setFocus();
    emit topChanged(page);
    return state;
}

void Navigator::removeTop(const QVariant& result) {
    Entry entry = std::move(m_pages.back());
    m_pages.pop_back();
    if (entry.page) {
        m_stack->removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
    if (QWidget* now = top()) {
        m_stack->setCurrentWidget(now);
        now->setFocus();
    }
    emit topChanged(top());
    complete(entry.state, result);
}

void Navigator::complete(const std::shared_ptr<detail::PageState>& state, const QVariant& result) {
    if (state->done) return;
    state->done = true;
    state->result = result;
    if (std::coroutine_handle<> waiter = std::exchange(state->waiter, {})) {
        // The waiting flow goes on from the event loop, not from inside pop(): a flow that pushes
        // the next page must not run while the stack is being changed.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace kiv
