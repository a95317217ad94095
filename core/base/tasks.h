#pragma once

#include <qcoro/qcorotask.h>

namespace kiv {

// Runs `task` to its end without anybody awaiting it: a flow that is started "without waiting".
// A failure inside it is swallowed here rather than lost in the event loop; flows that must tell
// the user catch their own failures first.
void startDetached(QCoro::Task<void> task);

} // namespace kiv
