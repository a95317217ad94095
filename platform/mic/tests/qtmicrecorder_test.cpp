#include "core/audio/micinput.h"
#include "core/audio/pcm16framer.h"
#include "core/audio/yindetector.h"
#include "platform/mic/qtmicrecorder.h"
#include "testsupport/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <thread>
#include <unistd.h>
#include <vector>

// QtMicRecorder against a real sound server: a PulseAudio server of the test's own, in a private
// folder, speaking its native protocol on a socket there. A pipe source stands for the
// microphone (whatever is written into its pipe is what it records), and a null sink brings a
// monitor, the kind of input that records the computer's own output. The test process talks to
// nothing else: its PulseAudio client is pointed at that socket before Qt Multimedia first
// connects, and never starts a server of its own.
//
// Real time: the server runs at its own pace, so the waits below have generous bounds; nothing is
// timed.
namespace {

using kiv::MicConfig;
using kiv::MicDevice;
using kiv::MicStream;
using kiv::QtMicRecorder;

const QString kMicLabel = QStringLiteral("Тестовый микрофон kiv");
const QString kMicId = QStringLiteral("kiv_test_mic");

class PrivatePulseServer {
public:
    // Starts the server; `running()` then says whether it came up, `whyNot()` why not.
    void start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty()) {
            m_whyNot = "no PulseAudio server here: the pulseaudio program is not installed";
            return;
        }
        if (!m_dir.isValid()) {
            m_whyNot = "no private folder for the PulseAudio server";
            return;
        }
        const QString script = m_dir.filePath(QStringLiteral("server.pa"));
        QFile scriptFile(script);
        if (!scriptFile.open(QIODevice::WriteOnly)) {
            m_whyNot = "cannot write the PulseAudio server's script";
            return;
        }
        scriptFile.write(
            QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                           "load-module module-pipe-source source_name=%2 file=%3 format=s16le rate=44100 "
                           "channels=1 source_properties=\"device.description='%4'\"\n"
                           "load-module module-null-sink sink_name=kiv_test_out\n")
                .arg(socketPath(), kMicId, pipePath(), kMicLabel)
                .toUtf8());
        scriptFile.close();
        QFile clientConf(m_dir.filePath(QStringLiteral("client.conf")));
        if (!clientConf.open(QIODevice::WriteOnly)) {
            m_whyNot = "cannot write the PulseAudio client's configuration";
            return;
        }
        clientConf.write("autospawn = no\n");
        clientConf.close();

        // The server keeps its state, cookie and runtime files in the private folder too.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                 "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
            environment.insert(QString::fromLatin1(name), m_dir.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, {QStringLiteral("-n"), QStringLiteral("--file=") + script,
                                  QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                                  QStringLiteral("--log-target=stderr")});
        if (!m_process.waitForStarted(30'000)) {
            m_whyNot = "the PulseAudio server did not start: " + m_process.errorString().toStdString();
            return;
        }
        const QDeadlineTimer deadline(30'000);
        while (!(QFileInfo::exists(socketPath()) && QFileInfo::exists(pipePath()))) {
            if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
                m_process.kill();
                m_process.waitForFinished(10'000);
                m_whyNot = "the PulseAudio server did not come up: " +
                           QString::fromLocal8Bit(m_process.readAll()).toStdString();
                return;
            }
            QThread::msleep(20);
        }
        qputenv("PULSE_SERVER", ("unix:" + socketPath()).toUtf8());
        qputenv("PULSE_CLIENTCONFIG", m_dir.filePath(QStringLiteral("client.conf")).toUtf8());
        m_running = true;
    }

    ~PrivatePulseServer() { stop(); }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }

    bool running() const { return m_running; }
    const std::string& whyNot() const { return m_whyNot; }
    QString pipePath() const { return m_dir.filePath(QStringLiteral("mic.pipe")); }

private:
    QString socketPath() const { return m_dir.filePath(QStringLiteral("native")); }

    QTemporaryDir m_dir{QStringLiteral("/tmp/kiv-pulse-XXXXXX")}; // a socket path must stay short
    QProcess m_process;
    bool m_running = false;
    std::string m_whyNot;
};

// Writes `samples` into the pipe source on a thread of its own: the pipe takes 64 KiB at a time,
// and the server reads it only while the event loop here is free to run.
class PipeWriter {
public:
    PipeWriter(const QString& path, QByteArray samples)
        : m_thread([path = path.toStdString(), samples = std::move(samples), this] {
              // The server holds the pipe open for reading, so this opens at once.
              const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd < 0)
                  return;
              ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
              qsizetype at = 0;
              while (at < samples.size()) {
                  const ssize_t n = ::write(fd, samples.constData() + at, std::size_t(samples.size() - at));
                  if (n < 0 && errno == EINTR)
                      continue;
                  if (n <= 0)
                      break;
                  at += n;
              }
              ::close(fd);
              m_written = at;
          }) {}
    ~PipeWriter() { join(); }

    qsizetype join() {
        if (m_thread.joinable())
            m_thread.join();
        return m_written;
    }

private:
    qsizetype m_written = -1;
    std::thread m_thread;
};

QByteArray tone(double hz, int samples) {
    QByteArray bytes;
    for (int i = 0; i < samples; ++i) {
        const auto s =
            static_cast<qint16>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * i / 44100)));
        bytes.append(char(s & 0xFF));
        bytes.append(char((s >> 8) & 0xFF));
    }
    return bytes;
}

// Runs the event loop until `done` holds or `ms` of real time have passed.
bool pumpUntil(const std::function<bool()>& done, int ms = 30'000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

class QtMicRecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new PrivatePulseServer;
        s_server->start();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!s_server->running())
            GTEST_SKIP() << s_server->whyNot();
    }

    static PrivatePulseServer* s_server;
};

PrivatePulseServer* QtMicRecorderTest::s_server = nullptr;

// What a stream delivered, framed and detected as the practice engine does it.
struct Heard {
    std::vector<qsizetype> chunkSizes;
    std::vector<kiv::YinResult> frames;
    std::vector<QString> errors;
};

kiv::PlayerSubscription listenAndDetect(MicStream& stream, Heard& heard, kiv::Pcm16Framer& framer,
                                        kiv::YinDetector& yin) {
    return stream.listen(
        [&](const QByteArray& chunk) {
            heard.chunkSizes.push_back(chunk.size());
            framer.add(chunk,
                       [&](QByteArrayView frame, int) { heard.frames.push_back(yin.detectPcm16(frame)); });
        },
        [&](const kiv::MicError& error) { heard.errors.push_back(error.message); });
}

TEST_F(QtMicRecorderTest, recordsThePickedInputFrameByFrame) {
    const auto recorder = std::make_shared<QtMicRecorder>();
    EXPECT_TRUE(kiv::testing::waitFor(recorder->hasPermission()));

    const std::vector<MicDevice> devices = kiv::testing::waitFor(recorder->listInputDevices());
    const auto mic =
        std::find_if(devices.begin(), devices.end(), [](const MicDevice& d) { return d.label == kMicLabel; });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->id, kMicId);
    EXPECT_FALSE(mic->loopback);
    // Qt 6.4 leaves monitors out; a server that lists one must see it marked and never offered.
    for (const MicDevice& device : devices)
        EXPECT_EQ(device.loopback, device.id.endsWith(QStringLiteral(".monitor"))) << device.id.toStdString();
    for (const MicDevice& device : kiv::MicInput::selectable(devices))
        EXPECT_FALSE(device.id.endsWith(QStringLiteral(".monitor")));

    kiv::AppSettings settings;
    settings.setMic(kiv::MicMode::device, kMicLabel);
    const MicConfig config = kiv::testing::waitFor(kiv::MicInput::config(recorder, settings));
    ASSERT_TRUE(config.device.has_value());
    ASSERT_EQ(config.device->id, kMicId);

    const std::shared_ptr<MicStream> stream = kiv::testing::waitFor(recorder->startStream(config));
    ASSERT_TRUE(stream);
    Heard heard;
    kiv::Pcm16Framer framer(4096);
    kiv::YinDetector yin(2048, 44100);
    auto listening = listenAndDetect(*stream, heard, framer, yin);

    // One second of A4: 21 whole frames.
    PipeWriter writer(s_server->pipePath(), tone(440, 44100));
    EXPECT_TRUE(pumpUntil([&] { return heard.frames.size() >= 21; })) << heard.frames.size() << " frames";
    EXPECT_EQ(writer.join(), 88200);
    for (std::size_t i = 0; i < heard.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const std::optional<double> midi = kiv::liveVoicedMidi(heard.frames[i]);
        ASSERT_TRUE(midi.has_value()) << heard.frames[i].hz;
        EXPECT_NEAR(heard.frames[i].hz, 440, 1.0);
    }
    for (const qsizetype size : heard.chunkSizes)
        EXPECT_EQ(size % 2, 0);
    EXPECT_TRUE(heard.errors.empty());

    // Nothing arrives after the stop, whatever the input still records.
    kiv::testing::waitFor(recorder->stop());
    const std::size_t chunksAtStop = heard.chunkSizes.size();
    PipeWriter more(s_server->pipePath(), tone(440, 22050));
    more.join();
    pumpFor(500);
    EXPECT_EQ(heard.chunkSizes.size(), chunksAtStop);

    // A device that is gone fails the start with its name.
    MicConfig gone;
    gone.device = MicDevice{QStringLiteral("kiv_no_such_input"), QStringLiteral("Отключённый микрофон")};
    try {
        kiv::testing::waitFor(recorder->startStream(gone));
        ADD_FAILURE() << "a stream on a missing device";
    } catch (const kiv::MicException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Отключённый микрофон"))) << e.what();
    }

    kiv::testing::waitFor(recorder->dispose());
    EXPECT_TRUE(recorder->disposed());
    EXPECT_THROW(kiv::testing::waitFor(recorder->listInputDevices()), kiv::MicException);
    pumpFor(100); // the stopped source is deleted from the event loop
}

// Last in this file: the server ends here, and this process's client cannot come back to it.
TEST_F(QtMicRecorderTest, reportsAServerThatGoesAwayAndFailsTheNextStart) {
    const auto recorder = std::make_shared<QtMicRecorder>();
    const std::shared_ptr<MicStream> stream = kiv::testing::waitFor(recorder->startStream(MicConfig{}));
    Heard heard;
    kiv::Pcm16Framer framer(4096);
    kiv::YinDetector yin(2048, 44100);
    auto listening = listenAndDetect(*stream, heard, framer, yin);

    s_server->stop();
    EXPECT_TRUE(pumpUntil([&] { return !heard.errors.empty(); })) << "no error on the stream";
    // Qt keeps listing the inputs it knew; opening one now fails rather than staying silent.
    try {
        kiv::testing::waitFor(recorder->startStream(MicConfig{}));
        ADD_FAILURE() << "a stream without a server";
    } catch (const kiv::MicException& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    kiv::testing::waitFor(recorder->dispose());
    pumpFor(100);
}

} // namespace
