// The real kiv-worker program as the editor runs it: one job line in, messages out.
#include "core/audio/wavwriter.h"
#include "core/base/workerwire.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <vector>

namespace kiv::worker {
namespace {

struct Ran {
    std::vector<Json> messages;
    std::optional<QString> error; // from the marked line on standard error
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
};

// The address space of process `pid` in bytes, from Linux's /proc; 0 when unknown.
qint64 addressSpaceBytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& row : status.readAll().split('\n'))
        if (row.startsWith("VmSize:"))
            return row.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Runs one job to its end; the input stays open, as the editor keeps it. With `spareBytes`, the
// worker may map no more than that beyond what it holds once it has started.
Ran run(const QByteArray& line, std::optional<qint64> spareBytes = std::nullopt) {
    QProcess worker;
    worker.start(QStringLiteral(KIV_WORKER));
    Ran ran;
    if (!worker.waitForStarted(60'000)) {
        ADD_FAILURE() << "the worker did not start";
        return ran;
    }
    if (spareBytes) {
        // Its libraries are loaded once its address space stops growing while it waits for its
        // line (a loaded machine may take seconds): the limit then leaves the job the spare bytes.
        qint64 held = addressSpaceBytes(worker.processId());
        for (int steady = 0, look = 0; steady < 4 && look < 200; ++look) {
            QThread::msleep(50);
            const qint64 now = addressSpaceBytes(worker.processId());
            steady = now == held ? steady + 1 : 0;
            held = now;
        }
        EXPECT_GT(held, 0);
        const rlimit limit{rlim_t(held + *spareBytes), rlim_t(held + *spareBytes)};
        EXPECT_EQ(prlimit(pid_t(worker.processId()), RLIMIT_AS, &limit, nullptr), 0);
    }
    worker.write(line + '\n');
    if (!worker.waitForFinished(300'000)) {
        ADD_FAILURE() << "the worker did not end";
        worker.kill();
        worker.waitForFinished();
        return ran;
    }
    for (const QByteArray& out : worker.readAllStandardOutput().split('\n'))
        if (std::optional<Json> message = parseJson(out))
            ran.messages.push_back(*message);
    for (const QByteArray& err : worker.readAllStandardError().split('\n'))
        if (std::optional<QString> error = WorkerWire::errorFromLine(err))
            ran.error = error;
    ran.status = worker.exitStatus();
    ran.exitCode = worker.exitCode();
    return ran;
}

QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// A line that nests some 100 000 deep once overflowed the worker's stack; now every such line gets
// the protocol's error, and the worker ends as it should instead of dying.
TEST(WorkerProgram, answersADeeplyNestedLineWithTheProtocolsError) {
    const struct {
        const char* what;
        QByteArray line;
        const char* error;
    } cases[] = {
        {"200 kB of brackets", nested(100'000), "the job line is not [kind, arguments...]"},
        {"a job whose argument nests 100 000 deep", "[\"send\"," + nested(100'000) + "]",
         "the job line is not [kind, arguments...]"},
        {"nesting within the bound", "[\"export\"," + nested(kMaxJsonDepth - 1) + "]",
         "argument 0 is not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run(c.line);
        EXPECT_EQ(ran.status, QProcess::NormalExit);
        EXPECT_EQ(ran.exitCode, 1);
        EXPECT_EQ(ran.error, QString(c.error));
        EXPECT_TRUE(ran.messages.empty());
    }
}

class ExportWorkerTest : public ::testing::Test {
protected:
    // Two seconds of a stereo chord: enough for the stretcher to report.
    ExportWorkerTest() { writeChord(88200); }

    // `frames` of a stereo chord at 44100 Hz as the job's input.
    void writeChord(int frames) const {
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        for (int i = 0; i < frames; ++i) {
            channels[0][i] = float(0.3 * std::sin(2 * M_PI * 220.0 * i / 44100));
            channels[1][i] = float(0.3 * std::sin(2 * M_PI * 330.0 * i / 44100));
        }
        WavWriter writer = WavWriter::open(request.input, 2, 44100);
        writer.writeFrames(channels, 0, frames);
        writer.close();
    }

    QByteArray line() const {
        Json job = Json::array({"export"});
        for (const Json& argument : request.toJson())
            job.push_back(argument);
        return dumpJson(job);
    }

    QTemporaryDir dir;
    WorkerWire::ExportRequest request{dir.filePath("desk_export_1_in.wav"),
                                      dir.filePath("desk_export_1_out.wav"), 2, 0.8,
                                      dir.filePath("desk_export_1.cancel")};
};

TEST_F(ExportWorkerTest, answersItsReplyWithTheOutputsLength) {
    const Ran ran = run(line());
    ASSERT_FALSE(ran.messages.empty());
    const std::optional<WorkerWire::ExportReply> reply =
        WorkerWire::ExportReply::fromJson(ran.messages.back());
    ASSERT_TRUE(reply) << ran.messages.back().dump();
    EXPECT_EQ(reply->frames, std::lround(88200 / 0.8));
    EXPECT_EQ(reply->sampleRate, 44100);
    EXPECT_EQ(reply->channels, 2);
    EXPECT_TRUE(QFile::exists(request.output));
    EXPECT_EQ(ran.exitCode, 0);
}

// A job whose arrays do not fit in the memory that the worker may have fails with the editor's
// Russian text, not the exception's name, and leaves no output. (An address sanitizer's own
// reservations do not live under a limit of the address space.)
TEST_F(ExportWorkerTest, aJobWithoutMemoryForItsArraysFailsInRussian) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under a limit of the address space";
#endif
    // Half a minute of sound at a quarter of the tempo: some 100 MB of arrays.
    writeChord(30 * 44100);
    request.tempo = 0.25;
    // Too little to start the watch on the input (a thread's stack), and too little for the arrays.
    for (const qint64 spareMib : {4, 24}) {
        SCOPED_TRACE(std::to_string(spareMib) + " MiB spare");
        const Ran ran = run(line(), spareMib << 20);
        // As the job reads it: a final message, or an uncaught failure on standard error.
        const std::optional<QString> failure =
            ran.error ? ran.error
                      : WorkerWire::failureOf(ran.messages.empty() ? Json() : ran.messages.back());
        EXPECT_EQ(failure, QStringLiteral("не хватило памяти"));
        EXPECT_FALSE(QFile::exists(request.output));
        EXPECT_EQ(ran.status, QProcess::NormalExit);
    }
}

// The marker is seen at the first reporting moment: the worker's own answer is ["cancelled"],
// with no output left behind and a clean end.
TEST_F(ExportWorkerTest, stopsOnTheCancelMarkerAndAnswersCancelledItself) {
    QFile(request.marker).open(QIODevice::WriteOnly);
    const Ran ran = run(line());
    ASSERT_FALSE(ran.messages.empty());
    EXPECT_EQ(ran.messages.back(), WorkerWire::cancelled());
    for (const Json& message : ran.messages)
        EXPECT_FALSE(WorkerWire::progressOf(message)) << message.dump();
    EXPECT_FALSE(QFile::exists(request.output));
    EXPECT_TRUE(QFile::exists(request.input)); // never the worker's to delete
    EXPECT_EQ(ran.status, QProcess::NormalExit);
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_FALSE(ran.error);
}

} // namespace
} // namespace kiv::worker
