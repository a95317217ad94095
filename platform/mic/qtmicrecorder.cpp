#include "platform/mic/qtmicrecorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QList>
#include <QMediaDevices>

#include <utility>

namespace kiv {

namespace {

// PulseAudio names the source that records a sink's output after the sink, with this suffix.
constexpr QByteArrayView kMonitorSuffix = ".monitor";

MicDevice toMicDevice(const QAudioDevice& device) {
    const QByteArray id = device.id();
    return MicDevice{QString::fromUtf8(id), device.description(), id.endsWith(kMonitorSuffix)};
}

QString errorReason(QAudio::Error error) {
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("не удалось открыть входное устройство");
    case QAudio::IOError:
        return QStringLiteral("входное устройство перестало передавать звук");
    case QAudio::UnderrunError:
        return QStringLiteral("звук со входного устройства приходит с перебоями");
    case QAudio::FatalError:
        return QStringLiteral("входное устройство отказало");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("входное устройство остановилось");
}

} // namespace

QtMicRecorder::QtMicRecorder() = default;

QtMicRecorder::~QtMicRecorder() {
    endStream();
}

void QtMicRecorder::checkAlive() const {
    if (m_disposed)
        throw MicException(QStringLiteral("микрофон уже закрыт"));
}

QCoro::Task<bool> QtMicRecorder::hasPermission() {
    checkAlive();
    co_return true;
}

QCoro::Task<std::vector<MicDevice>> QtMicRecorder::listInputDevices() {
    checkAlive();
    std::vector<MicDevice> devices;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& input : inputs)
        devices.push_back(toMicDevice(input));
    co_return devices;
}

QCoro::Task<std::shared_ptr<MicStream>> QtMicRecorder::startStream(MicConfig config) {
    checkAlive();
    endStream();
    open(config);
    // A copy: QCoro moves from an lvalue that is co_returned.
    co_return std::shared_ptr<MicStream>(m_stream);
}

void QtMicRecorder::open(const MicConfig& config) {
    QAudioDevice device;
    if (config.device) {
        // The device was listed moments ago; one unplugged since is a failed start, so that the
        // user hears about it rather than another input recording in its place.
        const QByteArray id = config.device->id.toUtf8();
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        for (const QAudioDevice& input : inputs)
            if (input.id() == id)
                device = input;
        if (device.isNull())
            throw MicException(QStringLiteral("устройство «%1» не найдено").arg(config.device->label));
    } else {
        device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throw MicException(QStringLiteral("в системе нет микрофона"));
    }

    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setSampleRate(config.sampleRate);
    format.setChannelCount(config.channels);
    if (!device.isFormatSupported(format))
        throw MicException(QStringLiteral("устройство не записывает 16-битный звук с частотой %1 Гц")
                               .arg(config.sampleRate));

    auto source = std::make_unique<QAudioSource>(device, format);
    QIODevice* input = source->start();
    // Qt reports a source that it could not open only through its state: without this check
    // the start would answer a stream that stays silent.
    if (!input || source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
        const QString reason = errorReason(source->error());
        source->stop();
        throw MicException(reason);
    }
    QObject::connect(source.get(), &QAudioSource::stateChanged, source.get(),
                     [this](QAudio::State state) { onStateChanged(state); });
    QObject::connect(input, &QIODevice::readyRead, source.get(), [this] { readAvailable(); });
    m_source = std::move(source);
    m_input = input;
    m_wholeSamples.clear();
    m_stream = std::make_shared<MicStreamSource>();
}

void QtMicRecorder::readAvailable() {
    if (!m_input || !m_stream)
        return;
    const QByteArray chunk = m_wholeSamples.take(m_input->readAll());
    if (chunk.isEmpty())
        return;
    // The listener may stop or drop the recorder: nothing of it is touched after the send.
    const std::shared_ptr<MicStreamSource> stream = m_stream;
    stream->sendChunk(chunk);
}

void QtMicRecorder::onStateChanged(QAudio::State state) {
    if (!m_source || !m_stream || state != QAudio::StoppedState || m_source->error() == QAudio::NoError)
        return;
    const std::shared_ptr<MicStreamSource> stream = m_stream;
    stream->sendError(MicError{errorReason(m_source->error())});
}

void QtMicRecorder::endStream() {
    std::unique_ptr<QAudioSource> source = std::move(m_source);
    const QPointer<QIODevice> input = std::exchange(m_input, nullptr);
    m_stream.reset();
    m_wholeSamples.clear();
    if (!source)
        return;
    QObject::disconnect(source.get(), nullptr, nullptr, nullptr);
    if (input)
        QObject::disconnect(input, nullptr, source.get(), nullptr);
    source->stop();
    // This may run inside one of the source's own signals (a listener that stops the recorder
    // from its chunk handler): the source goes once that signal has returned.
    source.release()->deleteLater();
}

QCoro::Task<void> QtMicRecorder::stop() {
    checkAlive();
    endStream();
    co_return;
}

QCoro::Task<void> QtMicRecorder::dispose() {
    m_disposed = true;
    endStream();
    co_return;
}

} // namespace kiv
