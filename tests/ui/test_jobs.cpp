#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/errors.h"
#include "ui/jobs.h"

namespace pellory {
namespace {

constexpr int WAIT_MS = 10000;

TEST(JobRunner, OutcomesArriveOnTheWindowThreadAsValueFailureOrStop) {
    JobRunner jobs;
    QObject receiver;
    QSignalSpy idle(&jobs, &JobRunner::idle);
    std::vector<JobOutcome<int>> seen;
    std::vector<bool> on_window_thread;
    auto keep = [&](JobOutcome<int> outcome) {
        on_window_thread.push_back(QThread::currentThread() == receiver.thread());
        seen.push_back(std::move(outcome));
    };
    jobs.run<int>(
        &receiver, [](const JobControl&) { return 42; }, keep);
    ASSERT_TRUE(idle.wait(WAIT_MS));
    jobs.run<int>(
        &receiver, [](const JobControl&) -> int { throw UserError("The image could not be read."); }, keep);
    ASSERT_TRUE(idle.wait(WAIT_MS));
    jobs.run<int>(
        &receiver, [](const JobControl&) -> int { throw Interrupted("Reading stopped."); }, keep);
    ASSERT_TRUE(idle.wait(WAIT_MS));

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].value, std::optional<int>(42));
    EXPECT_FALSE(seen[0].stopped);
    EXPECT_EQ(seen[1].value, std::nullopt);
    EXPECT_EQ(seen[1].failure, "The image could not be read.");
    // A stop is no failure.
    EXPECT_TRUE(seen[2].stopped);
    EXPECT_TRUE(seen[2].failure.isEmpty());
    EXPECT_EQ(on_window_thread, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(jobs.running());
}

TEST(JobRunner, DeliveredStepsRunOnTheWindowThreadInOrderBeforeTheOutcome) {
    JobRunner jobs;
    QObject receiver;
    QSignalSpy idle(&jobs, &JobRunner::idle);
    std::vector<QString> seen;
    bool all_on_window_thread = true;
    auto note = [&](const QString& what) {
        all_on_window_thread = all_on_window_thread && QThread::currentThread() == receiver.thread();
        seen.push_back(what);
    };
    jobs.run<int>(
        &receiver,
        [&](const JobControl& job) {
            for (const QString& step : {QStringLiteral("first"), QStringLiteral("second")})
                job.deliver([&note, step] { note(step); });
            job.report(QStringLiteral("line"));
            job.deliver([&note] { note(QStringLiteral("third")); });
            return 3;
        },
        [&](JobOutcome<int> outcome) { note(QStringLiteral("outcome %1").arg(*outcome.value)); },
        [&](const QString& line) { note(line); });
    ASSERT_TRUE(idle.wait(WAIT_MS));
    EXPECT_EQ(seen, (std::vector<QString>{"first", "second", "line", "third", "outcome 3"}));
    EXPECT_TRUE(all_on_window_thread);
}

TEST(JobRunner, CancelReachesRunningJobsAndAGoneReceiverGetsNothing) {
    JobRunner jobs;
    QSignalSpy idle(&jobs, &JobRunner::idle);
    std::atomic<bool> started{false};
    bool delivered = false, stopped = false;
    QObject receiver;
    jobs.run<int>(
        &receiver,
        [&started](const JobControl& job) -> int {
            started = true;
            while (!job.cancelled())
                QThread::msleep(2);
            throw Interrupted("Reading stopped.");
        },
        [&](JobOutcome<int> outcome) { stopped = outcome.stopped; });
    auto gone = std::make_unique<QObject>();
    jobs.run<int>(
        gone.get(), [](const JobControl&) { return 1; }, [&](JobOutcome<int>) { delivered = true; });
    gone.reset();
    EXPECT_TRUE(jobs.running());
    while (!started)
        QThread::msleep(2);
    jobs.cancel();
    ASSERT_TRUE(idle.wait(WAIT_MS));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(jobs.running());

    // A job started after the cancel runs with a flag of its own.
    bool cancelled_then = true;
    jobs.run<int>(
        &receiver, [&](const JobControl& job) { return job.cancelled() ? 1 : 0; },
        [&](JobOutcome<int> outcome) { cancelled_then = outcome.value == 1; });
    ASSERT_TRUE(idle.wait(WAIT_MS));
    EXPECT_FALSE(cancelled_then);
}

TEST(LatestJob, OnlyTheLatestRequestIsDeliveredAndOneRunsAtATime) {
    std::atomic<bool> release{false};
    std::atomic<int> running{0}, most{0};
    std::vector<int> delivered;
    auto work = [&](int value) {
        return [&, value](const JobControl&) {
            const int now = ++running;
            most = std::max(most.load(), now);
            while (!release)
                QThread::msleep(2);
            --running;
            return value;
        };
    };
    auto keep = [&](JobOutcome<int> outcome) { delivered.push_back(outcome.value.value_or(-1)); };
    {
        LatestJob<int> latest;
        latest.request(work(1), keep);
        latest.request(work(2), keep);
        latest.request(work(3), keep);
        EXPECT_TRUE(latest.pending());
        release = true;
        latest.wait();
        // The first was running when the others came: it ran to its end, unseen; the second never ran.
        EXPECT_EQ(delivered, (std::vector<int>{3}));
        EXPECT_EQ(most.load(), 1);
        EXPECT_FALSE(latest.pending());

        // Dropped requests deliver nothing.
        latest.request(work(4), keep);
        latest.drop();
        EXPECT_FALSE(latest.pending());
        latest.wait();
        EXPECT_EQ(delivered, (std::vector<int>{3}));

        // Going while a job runs waits for it and delivers nothing.
        release = false;
        latest.request(work(5), keep);
        while (running == 0)
            QThread::msleep(2);
        release = true;
    }
    EXPECT_EQ(running.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, (std::vector<int>{3}));
}

}  // namespace
}  // namespace pellory
