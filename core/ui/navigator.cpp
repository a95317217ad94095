/*
 * Keeps pages in a QStackedLayout over a home page and pairs each pushed page with a shared
 * completion that its push awaits. Pages go on through addPage, and the top page comes off through
 * removeTop. removeTop refocuses the page beneath, emits topChanged and only then completes the
 * wait. release takes a leaving page out of the tree before deferring its deletion.
 */
#include "navigator.h"

#include "core/ui/shell.h"

#include <QStackedLayout>

#include <algorithm>
#include <iterator>

namespace kiv {

Navigator::Navigator(QWidget* parent) : QWidget(parent), m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator() {
    // Each page still on the stack has its push completed with an empty value.
    for (Entry& entry : m_pages)
        entry.closed->complete({});
}

Navigator* Navigator::of(const QWidget* widget) {
    return detail::lookUp(widget, &Shell::navigator);
}

bool Navigator::stillShown(const QWidget* widget) {
    // Climbs to the first ancestor whose parent is a Navigator; that ancestor is the page. A
    // released page has no parent, so the climb from it ends with false.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<const Navigator*>(w->parentWidget()))
            return navigator->isShown(w);
    }
    return false;
}

void Navigator::setHome(QWidget* home) {
    // The old home is released; index 0 keeps the new one beneath any pushed pages, and it shows
    // only when none are pushed.
    if (m_home)
        release(m_home);
    m_home = home;
    m_stack->insertWidget(0, home);
    if (m_pages.empty()) {
        m_stack->setCurrentWidget(home);
        emit topChanged(home);
    }
}

QWidget* Navigator::home() const {
    return m_home;
}

QWidget* Navigator::top() const {
    return m_pages.empty() ? m_home.data() : m_pages.back().page.data();
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    // Nothing of the navigator is touched after the wait: it may be gone by then.
    return detail::awaitCompletion(addPage(page));
}

QCoro::Task<QVariant> Navigator::replace(QWidget* page) {
    // The old top comes off with an empty result and no poppedTo before the new page goes on.
    if (!m_pages.empty())
        removeTop({});
    return detail::awaitCompletion(addPage(page));
}

void Navigator::pop(const QVariant& result) {
    if (m_pages.empty())
        return;
    removeTop(result);
    emit poppedTo(top());
}

void Navigator::popToHome() {
    if (m_pages.empty())
        return;
    while (!m_pages.empty())
        removeTop({});
    emit poppedTo(top());
}

void Navigator::remove(QWidget* page) {
    if (!page)
        return;
    const auto found =
        std::find_if(m_pages.begin(), m_pages.end(), [page](const Entry& e) { return e.page == page; });
    if (found == m_pages.end())
        return;
    // Only the top page needs removeTop to show and focus the page beneath; a deeper page leaves
    // without changing what shows.
    if (std::next(found) == m_pages.end()) {
        removeTop({});
        return;
    }
    Entry entry = std::move(*found);
    m_pages.erase(found);
    release(page);
    entry.closed->complete({});
}

bool Navigator::isShown(const QWidget* page) const {
    if (!page)
        return false;
    if (page == m_home)
        return true;
    for (const Entry& entry : m_pages)
        if (entry.page == page)
            return true;
    return false;
}

std::shared_ptr<Navigator::Closed> Navigator::addPage(QWidget* page) {
    auto closed = std::make_shared<Closed>();
    m_pages.push_back({page, closed});
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    page->setFocus();
    emit topChanged(page);
    return closed;
}

void Navigator::removeTop(const QVariant& result) {
    Entry entry = std::move(m_pages.back());
    m_pages.pop_back();
    if (entry.page)
        release(entry.page);
    if (QWidget* now = top()) {
        m_stack->setCurrentWidget(now);
        now->setFocus();
    }
    emit topChanged(top());
    // Completed last, so a flow that resumes already sees the new top and the emitted signal.
    entry.closed->complete(result);
}

void Navigator::release(QWidget* page) {
    m_stack->removeWidget(page);
    page->hide();
    // Out of the tree at once: a close request arriving before the deferred delete must not ask
    // the page's exit hook, and its flows must find no navigator or dialog host any more.
    page->setParent(nullptr);
    page->deleteLater();
}

} // namespace kiv
