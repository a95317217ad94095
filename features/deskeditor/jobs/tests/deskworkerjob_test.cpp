#include "features/deskeditor/jobs/deskprogressjob.h"
#include "jobtesting.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace kiv {
namespace {

using testing::ScriptJob;

class WorkerJobTest : public ::testing::Test {
protected:
    WorkerJobTest() {
        clock->backgroundBusy = [this] { return job && job->workerRunning(); };
    }

    std::shared_ptr<testing::Settled<Json>>
    start(const QString& mode, QString program = QStringLiteral(KIV_SCRIPTED_WORKER), bool ahead = false) {
        job = std::make_shared<ScriptJob>(clock, mode, folder.path(), std::move(program), ahead);
        return testing::settle(job->run());
    }

    void runUntilDone(const std::shared_ptr<testing::Settled<Json>>& settled) {
        testing::runUntil(*clock, [&] { return settled->done; });
    }

    static QString failureOf(const std::shared_ptr<testing::Settled<Json>>& settled) {
        try {
            if (settled->error)
                std::rethrow_exception(settled->error);
        } catch (const DeskExportFailure& failure) {
            return failure.message();
        } catch (...) {
        }
        return {};
    }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    QTemporaryDir folder;
    std::shared_ptr<ScriptJob> job;
};

TEST_F(WorkerJobTest, answersTheWorkersOneFinalMessage) {
    const struct {
        const char* mode;
        Json answer;
    } cases[] = {
        {"done", Json::array({"done", 42})},
        {"late", Json::array({"done", 7})},  // a report after the final message changes nothing
        {"noise", Json::array({"done", 5})}, // other text on standard error never fails a job
        {"crash", Json::array({"err", "сломалось внутри"})},
        {"noisy crash", Json::array({"err", "сломалось внутри"})},
    };
    for (const auto& c : cases) {
        // Also by a worker started ahead of its job.
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(c.mode) + (ahead ? ", started ahead" : ""));
            const auto settled = start(c.mode, QStringLiteral(KIV_SCRIPTED_WORKER), ahead);
            runUntilDone(settled);
            ASSERT_FALSE(settled->error);
            EXPECT_EQ(*settled->value, c.answer);
            EXPECT_TRUE(testing::jobFiles(folder.path()).isEmpty());
            EXPECT_FALSE(job->workerRunning());
        }
    }
}

TEST_F(WorkerJobTest, aWorkerThatEndsWithoutAnAnswerIsInterrupted200MsLater) {
    const std::int64_t startedUs = clock->nowUs();
    const auto settled = start("silent");
    runUntilDone(settled);
    ASSERT_TRUE(settled->value);
    EXPECT_EQ(*settled->value, Json::array({"err", "обработка прервалась"}));
    // Time stood still while the worker ran: the answer came exactly at the end of the grace.
    EXPECT_EQ(clock->nowUs() - startedUs, 200'000);
    // Its report was shown meanwhile.
    EXPECT_EQ(job->progress(), (DeskExportProgress{"Обработка", 0.5, true}));
}

TEST_F(WorkerJobTest, aDoneFollowedByAnInstantExitIsDone) {
    for (int run = 0; run < 5; ++run) {
        const auto settled = start("done");
        runUntilDone(settled);
        ASSERT_TRUE(settled->value);
        EXPECT_EQ(*settled->value, Json::array({"done", 42}));
    }
}

TEST_F(WorkerJobTest, aCancelledWorkerAnswersAtItsNextReportAndLeavesNoFileOfTheStamp) {
    const auto settled = start("honest");
    // The worker is under way once its second report (200 ms in, real time) has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->progress().fraction.value_or(0) > 0; }, 60'000));
    const std::int64_t cancelledUs = clock->nowUs();
    EXPECT_TRUE(job->cancel());
    EXPECT_TRUE(job->cancel()); // asked again: still true, nothing new
    EXPECT_TRUE(QFile::exists(job->marker));
    runUntilDone(settled);
    EXPECT_THROW(std::rethrow_exception(settled->error), DeskExportCancelled);
    // The worker's own answer: test time stands still while it runs, so the forced stop cannot
    // have come, and a worker deaf to the marker would have answered "done" after its minute.
    EXPECT_EQ(job->finalAnswer, Json::array({"cancelled"}));
    EXPECT_LT(clock->nowUs() - cancelledUs, 3'000'000);
    EXPECT_TRUE(testing::jobFiles(folder.path()).isEmpty());
}

TEST_F(WorkerJobTest, aWorkerThatIgnoresTheMarkerIsStoppedAfter3s) {
    clock->backgroundBusy = nullptr; // the worker never ends by itself: let time run
    const auto settled = start("deaf");
    // Its first report arrives in real time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->progress().fraction == 0.1; }, 60'000));
    const std::int64_t cancelledUs = clock->nowUs();
    ASSERT_TRUE(job->cancel());
    testing::runFor(*clock, 2'999'000);
    EXPECT_FALSE(settled->done);
    testing::runFor(*clock, 1'000);
    // The stop kills the process; its end is awaited on the real event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled->done; }, 60'000));
    EXPECT_THROW(std::rethrow_exception(settled->error), DeskExportCancelled);
    EXPECT_EQ(clock->nowUs() - cancelledUs, 3'000'000);
    EXPECT_FALSE(job->workerRunning());
    EXPECT_TRUE(testing::jobFiles(folder.path()).isEmpty());
}

TEST_F(WorkerJobTest, aWorkerThatCannotStartFailsTheJobWithARussianMessage) {
    // A file that is there but may not run, and a folder.
    const QString plain = folder.filePath("plain-file");
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    const QString subfolder = folder.filePath("a-folder");
    ASSERT_TRUE(QDir(folder.path()).mkdir("a-folder"));
    const struct {
        QString program;
        QString reason;
    } cases[] = {
        {folder.filePath("no-such-worker"), "файл не найден"},
        {plain, "нет прав на запуск"},
        {subfolder, "это папка, а не программа"},
    };
    for (const auto& c : cases) {
        // A start ahead of the job that failed before the job was given is told the same way.
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(c.program.toStdString() + (ahead ? ", started ahead" : ""));
            const auto settled = start("done", c.program, ahead);
            runUntilDone(settled);
            EXPECT_EQ(failureOf(settled), "Не удалось запустить обработчик " +
                                              QDir::toNativeSeparators(c.program) + ": " + c.reason);
            EXPECT_TRUE(testing::jobFiles(folder.path()).isEmpty());
        }
    }
}

TEST_F(WorkerJobTest, theRealWorkerRefusesAnUnknownKindThroughTheErrorPort) {
    const auto settled = start("done", QStringLiteral(KIV_WORKER));
    runUntilDone(settled);
    ASSERT_TRUE(settled->value);
    ASSERT_EQ((*settled->value)[0], "err");
    EXPECT_NE((*settled->value)[1].get<std::string>().find("unknown job kind"), std::string::npos);
}

TEST_F(WorkerJobTest, afterTheCommitNothingCancelsAndTheStepIsNotCancellable) {
    job = std::make_shared<ScriptJob>(clock, "done", folder.path());
    job->commit("Запись файла…");
    EXPECT_FALSE(job->cancel());
    EXPECT_FALSE(job->cancelled());
    EXPECT_EQ(job->progress(), (DeskExportProgress{"Запись файла…", std::nullopt, false}));

    auto cancelledFirst = std::make_shared<ScriptJob>(clock, "done", folder.path());
    EXPECT_TRUE(cancelledFirst->cancel());
    EXPECT_THROW(cancelledFirst->commit("Запись файла…"), DeskExportCancelled);
    EXPECT_FALSE(cancelledFirst->committed());
}

TEST(DeleteQuietly, triesTenTimes150MsApartThenGivesUpWithoutAWord) {
    auto clock = std::make_shared<testing::ManualClock>();
    QTemporaryDir folder;
    // A file in a folder without write permission cannot be deleted (as root either, once the
    // folder is immutable, so a non-empty folder stands in: removing a folder as a file fails).
    const QString stuck = folder.filePath("desk_export_1_in.wav");
    ASSERT_TRUE(QDir().mkpath(stuck + "/inside"));
    const std::int64_t startUs = clock->nowUs();
    auto settled = testing::settle([](std::shared_ptr<ClockSource> c, QString p) -> QCoro::Task<bool> {
        QCoro::Task<void> deleted = DeskWorkerJob::deleteQuietly(c, p);
        co_await deleted;
        co_return true;
    }(clock, stuck));
    testing::runUntil(*clock, [&] { return settled->done; });
    EXPECT_FALSE(settled->error);
    EXPECT_EQ(clock->nowUs() - startUs, 9 * 150'000);

    const QString file = folder.filePath("desk_export_2.cancel");
    QFile(file).open(QIODevice::WriteOnly);
    auto gone = testing::settle([](std::shared_ptr<ClockSource> c, QString p) -> QCoro::Task<bool> {
        QCoro::Task<void> deleted = DeskWorkerJob::deleteQuietly(c, p);
        co_await deleted;
        co_return true;
    }(clock, file));
    testing::runUntil(*clock, [&] { return gone->done; });
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace kiv

namespace kiv {
namespace {

TEST(WorkerProgram, endsWhenItsInputClosesSoItNeverOutlivesTheEditor) {
    QTemporaryDir dir;
    QProcess worker;
    worker.start(QStringLiteral(KIV_SCRIPTED_WORKER));
    const Json line = Json::array(
        {"script", "deaf", dir.filePath("x.cancel").toStdString(), dir.filePath("x.wav").toStdString()});
    worker.write(dumpJson(line) + '\n');
    ASSERT_TRUE(worker.waitForReadyRead(60'000));
    EXPECT_EQ(parseJson(worker.readLine().trimmed()), Json::array({"p", 0.1}));
    worker.closeWriteChannel();
    ASSERT_TRUE(worker.waitForFinished(60'000));
    EXPECT_EQ(worker.exitCode(), 3);
}

} // namespace
} // namespace kiv
