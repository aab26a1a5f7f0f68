// The board of lent tasks: a job is taken off only once no thread is inside
// one of its tasks, and none enters after; a full board refuses a job; the
// jobs on it are served in turn; a post wakes the sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/task_board.h"

namespace {

struct CountingJob {
    std::atomic<int> tasksLeft{0};
    std::atomic<int> ran{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{true};
};

bool RunCounted(void *context) {
    CountingJob *job = static_cast<CountingJob *>(context);
    if (job->tasksLeft.fetch_sub(1) <= 0) {
        job->tasksLeft.fetch_add(1);
        return false;
    }
    job->inside = true;
    while (!job->release.load()) std::this_thread::yield();
    ++job->ran;
    job->inside = false;
    return true;
}

uint32_t wakes = 0;
void CountWake(void *, uint32_t tasks) { wakes += tasks; }

TEST(TaskBoard, WithdrawWaitsForTheThreadInsideAndNoneEntersAfter) {
    TaskBoard board;
    StartTaskBoard(&board, CountWake, nullptr);
    CountingJob job;
    job.tasksLeft = 5;
    job.release = false;
    ASSERT_TRUE(OfferTasks(&board, &job, RunCounted));
    std::thread lender([&] { EXPECT_TRUE(RunOfferedTask(&board)); });
    while (!job.inside.load()) std::this_thread::yield();
    std::atomic<bool> withdrawn{false};
    std::thread owner([&] {
        WithdrawTasks(&board, &job);
        withdrawn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(withdrawn.load()) << "withdrawn while a task ran";
    job.release = true;
    owner.join();
    lender.join();
    EXPECT_EQ(job.ran.load(), 1);
    EXPECT_FALSE(RunOfferedTask(&board)) << "a task of a withdrawn job was run";
    EXPECT_EQ(job.ran.load(), 1);
}

// Taking another job off moves the last offer into its place: a withdraw
// waiting for the thread inside the moved one still ends when it leaves.
TEST(TaskBoard, WithdrawWaitingWhileAnotherOfferMovesEndsWhenTheThreadLeaves) {
    TaskBoard board;
    StartTaskBoard(&board, CountWake, nullptr);
    CountingJob first, last;
    last.tasksLeft = 1;
    last.release = false;
    ASSERT_TRUE(OfferTasks(&board, &first, RunCounted));
    ASSERT_TRUE(OfferTasks(&board, &last, RunCounted));
    std::thread lender([&] { EXPECT_TRUE(RunOfferedTask(&board)); });
    while (!last.inside.load()) std::this_thread::yield();
    std::atomic<bool> withdrawn{false};
    std::thread owner([&] {
        WithdrawTasks(&board, &last);
        withdrawn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WithdrawTasks(&board, &first);
    EXPECT_FALSE(withdrawn.load());
    last.release = true;
    owner.join();
    lender.join();
    EXPECT_TRUE(withdrawn.load());
    EXPECT_EQ(board.offerCount, 0);
}

TEST(TaskBoard, FullBoardRefusesAndJobsAreServedInTurn) {
    TaskBoard board;
    StartTaskBoard(&board, CountWake, nullptr);
    CountingJob jobs[BOARD_OFFERS];
    for (CountingJob &job : jobs) {
        job.tasksLeft = 2;
        ASSERT_TRUE(OfferTasks(&board, &job, RunCounted));
    }
    CountingJob extra;
    EXPECT_FALSE(OfferTasks(&board, &extra, RunCounted));
    for (int n = 0; n < BOARD_OFFERS; ++n) ASSERT_TRUE(RunOfferedTask(&board));
    for (CountingJob &job : jobs) EXPECT_EQ(job.ran.load(), 1) << "one job served twice before another once";
    while (RunOfferedTask(&board)) {
    }
    for (CountingJob &job : jobs) EXPECT_EQ(job.ran.load(), 2);
    WithdrawTasks(&board, &jobs[0]);
    EXPECT_TRUE(OfferTasks(&board, &extra, RunCounted)) << "a withdrawn job's place is free again";
    wakes = 0;
    PostTasks(&board, 3);
    EXPECT_EQ(wakes, 3u);
    EXPECT_EQ(board.posted.load(), 3u);
    for (int n = 1; n < BOARD_OFFERS; ++n) WithdrawTasks(&board, &jobs[n]);
    WithdrawTasks(&board, &extra);
}

}  // namespace
