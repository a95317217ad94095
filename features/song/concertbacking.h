#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace kiv {

// A named channel to native code, called with the standard method encoding: a method name and a
// map of arguments, answered by a value (a null QVariant for none). A call that the other side
// does not answer fails, at once or when awaited.
class ConcertChannel {
public:
    virtual ~ConcertChannel() = default;

    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) = 0;
};

// The program's channel "kiv/concert": no native concert player exists on the desktop, so every
// call fails as a call on a channel without a handler does.
class UnhandledConcertChannel final : public ConcertChannel {
public:
    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override;
};

// The client of a native concert backing player over the channel "kiv/concert". The practice
// engine would play its backing through it in concert mode; no operation ever reports a failure
// (`prepare` answers false instead), so calling it without a native side is harmless. UI thread.
class ConcertBacking {
public:
    static inline const QString kChannelName = QStringLiteral("kiv/concert");

    // Without a channel, the program's own (UnhandledConcertChannel).
    explicit ConcertBacking(std::shared_ptr<ConcertChannel> channel = {});

    // Whether the native player accepted the file.
    QCoro::Task<bool> prepare(QString path);
    // `pitch` is a frequency ratio.
    QCoro::Task<void> play(double speed, double pitch);
    QCoro::Task<void> pause();
    // Sends the position's whole milliseconds, the rest dropped.
    QCoro::Task<void> seek(std::chrono::microseconds position);
    // 0 to 1.
    QCoro::Task<void> setVolume(double v);
    QCoro::Task<void> setSpeaker();
    QCoro::Task<void> release();

private:
    // Calls the method and waits for it; every failure is swallowed.
    QCoro::Task<void> safe(QString method, QVariantMap arguments);

    std::shared_ptr<ConcertChannel> m_channel;
};

} // namespace kiv
