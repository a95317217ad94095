/*
 * Turns each concert player command into a method call on a ConcertChannel, packing its arguments
 * into a map under fixed keys. Every command except `prepare` goes through `safe`, which awaits
 * the call and drops any failure; only `prepare` reads the answer. With no channel given, calls go
 * to UnhandledConcertChannel, whose every call fails, so each command quietly does nothing and
 * `prepare` answers false.
 */
#include "features/song/concertbacking.h"

#include "core/base/usererror.h"

#include <exception>
#include <utility>

namespace kiv {

QCoro::Task<QVariant> UnhandledConcertChannel::invokeMethod(QString method, QVariantMap arguments) {
    Q_UNUSED(arguments);
    // The co_return below makes this function a coroutine, so the throw becomes the task's
    // failure, met by whoever awaits it, rather than an exception from the call itself.
    throw UserError(
        QStringLiteral("нет обработчика метода %1 в канале %2").arg(method, ConcertBacking::kChannelName));
    co_return QVariant();
}

// A null channel is replaced here, so m_channel is never null for the calls below.
ConcertBacking::ConcertBacking(std::shared_ptr<ConcertChannel> channel)
    : m_channel(channel ? std::move(channel) : std::make_shared<UnhandledConcertChannel>()) {}

QCoro::Task<void> ConcertBacking::safe(QString method, QVariantMap arguments) {
    // The local copy of the pointer keeps the channel alive in the coroutine frame across the
    // await.
    const std::shared_ptr<ConcertChannel> channel = m_channel;
    try {
        QCoro::Task<QVariant> call = channel->invokeMethod(method, arguments);
        co_await call;
    } catch (...) {
    }
}

QCoro::Task<bool> ConcertBacking::prepare(QString path) {
    const std::shared_ptr<ConcertChannel> channel = m_channel;
    QVariant answer;
    try {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("path"), path);
        QCoro::Task<QVariant> call = channel->invokeMethod(QStringLiteral("prepare"), arguments);
        answer = co_await call;
    } catch (...) {
        co_return false;
    }
    // Only a boolean true accepts: no answer, or an answer of another kind, is a refusal.
    co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
}

QCoro::Task<void> ConcertBacking::play(double speed, double pitch) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("speed"), speed);
    arguments.insert(QStringLiteral("pitch"), pitch);
    QCoro::Task<void> call = safe(QStringLiteral("play"), arguments);
    co_await call;
}

QCoro::Task<void> ConcertBacking::pause() {
    QCoro::Task<void> call = safe(QStringLiteral("pause"), QVariantMap());
    co_await call;
}

QCoro::Task<void> ConcertBacking::seek(std::chrono::microseconds position) {
    QVariantMap arguments;
    // duration_cast truncates, so 1'234'999 µs is sent as 1234.
    arguments.insert(QStringLiteral("ms"),
                     qint64(std::chrono::duration_cast<std::chrono::milliseconds>(position).count()));
    QCoro::Task<void> call = safe(QStringLiteral("seek"), arguments);
    co_await call;
}

QCoro::Task<void> ConcertBacking::setVolume(double v) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("v"), v);
    QCoro::Task<void> call = safe(QStringLiteral("volume"), arguments);
    co_await call;
}

QCoro::Task<void> ConcertBacking::setSpeaker() {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("on"), true);
    QCoro::Task<void> call = safe(QStringLiteral("setSpeaker"), arguments);
    co_await call;
}

QCoro::Task<void> ConcertBacking::release() {
    QCoro::Task<void> call = safe(QStringLiteral("release"), QVariantMap());
    co_await call;
}

} // namespace kiv
