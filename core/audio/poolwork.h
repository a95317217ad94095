#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <utility>

namespace kiv {

// QtConcurrent's blocking map queues its work on the global pool and waits for it without taking
// any of it on itself. Called from a thread of that pool (work started with QtConcurrent::run),
// the wait would hold one of the pool's threads, and with every thread so waiting (two such jobs
// on a two-core machine) nothing would run the work. The waiting thread lends its place back to
// the pool meanwhile.
template <typename Sequence, typename Fn> void blockingMapLendingThread(Sequence&& sequence, Fn fn) {
    struct Lent {
        QThreadPool* pool = QThreadPool::globalInstance();
        Lent() { pool->releaseThread(); }
        ~Lent() { pool->reserveThread(); }
    } lent;
    QtConcurrent::blockingMap(std::forward<Sequence>(sequence), std::move(fn));
}

} // namespace kiv
