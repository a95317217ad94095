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
#include <vector>

namespace kiv::worker {
namespace {

struct Ran {
    std::vector<Json> messages;
    std::optional<QString> error; // from the marked line on standard error
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
};

// The resident memory of process `pid` in MiB, from Linux's /proc; 0 when unknown.
qint64 residentMib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& row : status.readAll().split('\n'))
        if (row.startsWith("VmRSS:"))
            return row.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return 0;
}

// Runs one job to its end; the input stays open, as the editor keeps it. The line is given at
// once, or once the worker holds `residentMib` MiB of memory.
Ran run(const QByteArray& line, const QStringList& arguments = {}, qint64 residentMibFirst = 0) {
    QProcess worker;
    worker.start(QStringLiteral(KIV_WORKER), arguments);
    Ran ran;
    if (!worker.waitForStarted(60'000)) {
        ADD_FAILURE() << "the worker did not start";
        return ran;
    }
    for (int waited = 0; residentMib(worker.processId()) < residentMibFirst; waited += 10) {
        if (waited > 60'000) {
            ADD_FAILURE() << "the worker never held " << residentMibFirst << " MiB";
            break;
        }
        QThread::msleep(10);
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
    ExportWorkerTest() {
        // Two seconds of a stereo chord: enough for the stretcher to report.
        const int frames = 88200;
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

// The worker maps the memory that the editor names while it waits for its job. That changes
// nothing of the job, given while the memory is being mapped or once it is; a value that is not a
// number is no option.
TEST_F(ExportWorkerTest, writesTheSameFileWithItsMemoryMappedAhead) {
    const Ran plain = run(line());
    ASSERT_FALSE(plain.messages.empty());
    QFile file(request.output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    file.close();
    ASSERT_GT(expected.size(), 100'000);
    const struct {
        const char* option;
        qint64 residentMibFirst;
    } cases[] = {
        {"--prepare-memory=67108864", 0},
        {"--prepare-memory=67108864", 64},
        {"--prepare-memory=lots", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + ", at " + std::to_string(c.residentMibFirst) + " MiB");
        ASSERT_TRUE(QFile::remove(request.output));
        const Ran ran = run(line(), {QString::fromLatin1(c.option)}, c.residentMibFirst);
        ASSERT_FALSE(ran.messages.empty());
        EXPECT_EQ(ran.messages.back(), plain.messages.back());
        EXPECT_EQ(ran.exitCode, 0);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == expected);
        file.close();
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
