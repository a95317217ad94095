#pragma once

#include "core/ui/completion.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QStackedLayout;

namespace kiv {

// A stack of pages over a home page, one page showing at a time. The navigator owns the pages on
// its stack; a page that leaves it is taken out of the widget tree at once (so that lookups from
// it find no navigator, dialog host or exit hook any more) and deleted later (deleteLater), never
// under a flow that is still running for it. "Still shown" means still on the stack, whether or
// not it is visible. UI thread only.
class Navigator : public QWidget {
    Q_OBJECT

public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator of the screen that `widget` belongs to, like a build context's: the nearest
    // navigator among its parents, or the one of the shell it sits in (from a dialog's content).
    // Nothing once the widget's page has left the stack.
    static Navigator* of(const QWidget* widget);
    // Whether the page that holds `widget` is still on its navigator's stack.
    static bool stillShown(const QWidget* widget);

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
    // Takes `page` off wherever it stands (never the home page) and completes its push with an
    // empty value; the pages above it stay. Nothing when it is not on the stack.
    void remove(QWidget* page);

    bool isShown(const QWidget* page) const;

signals:
    // The top page changed.
    void topChanged(QWidget* top);
    // A pop uncovered `top`. A replace uncovers nothing, even for the moment between taking the
    // old page off and putting the new one on.
    void poppedTo(QWidget* top);

private:
    using Closed = detail::Completion<QVariant>;
    struct Entry {
        QPointer<QWidget> page;
        std::shared_ptr<Closed> closed;
    };

    std::shared_ptr<Closed> addPage(QWidget* page);
    void removeTop(const QVariant& result);
    void release(QWidget* page);

    QStackedLayout* m_stack;
    QPointer<QWidget> m_home;
    std::vector<Entry> m_pages;
};

} // namespace kiv
