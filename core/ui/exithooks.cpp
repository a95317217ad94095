/*
 * Numbers each exit hook from a counter that only rises, so hooks sort by creation order.
 */
#include "exithooks.h"

namespace kiv {

namespace {
quint64 nextSerial() {
    static quint64 serial = 0;
    return ++serial;
}
} // namespace

ExitHook::ExitHook(QObject* owner, ExitHandler handler)
    : QObject(owner), m_handler(std::move(handler)), m_serial(nextSerial()) {}

} // namespace kiv
