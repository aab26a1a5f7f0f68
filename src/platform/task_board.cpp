// The board of tasks lent between jobs (see task_board.h).
#include "platform/task_board.h"

void StartTaskBoard(TaskBoard *board, void (*wake)(void *, uint32_t), void *wakeContext) {
    board->offerCount = 0;
    board->turn = 0;
    board->posted.store(0);
    board->wake = wake;
    board->wakeContext = wakeContext;
}

bool OfferTasks(TaskBoard *board, void *job, bool (*runTask)(void *)) {
    std::lock_guard<std::mutex> hold(board->lock);
    if (board->offerCount == BOARD_OFFERS) return false;
    board->offers[board->offerCount++] = TaskOffer{job, runTask, 0};
    return true;
}

void PostTasks(TaskBoard *board, uint32_t tasks) {
    board->posted.fetch_add(tasks);
    board->wake(board->wakeContext, tasks);
}

namespace {

// Where the job's offer is now (other offers taken off meanwhile move the
// last one into their place), or -1; under the lock.
int32_t FindOffer(const TaskBoard *board, const void *job) {
    for (int32_t n = 0; n < board->offerCount; ++n)
        if (board->offers[n].job == job) return n;
    return -1;
}

}  // namespace

void WithdrawTasks(TaskBoard *board, void *job) {
    std::unique_lock<std::mutex> hold(board->lock);
    int32_t n = FindOffer(board, job);
    if (n < 0) return;
    // Marked gone first (no thread enters it again), then waited for; the
    // offer stays on the board until then, though it may move.
    board->offers[n].runTask = nullptr;
    board->lenderLeft.wait(hold, [&] { return board->offers[FindOffer(board, job)].lenders == 0; });
    n = FindOffer(board, job);
    board->offers[n] = board->offers[--board->offerCount];
}

bool RunOfferedTask(TaskBoard *board) {
    std::unique_lock<std::mutex> hold(board->lock);
    int32_t count = board->offerCount;
    for (int32_t k = 0; k < count; ++k) {
        uint32_t n = (board->turn + static_cast<uint32_t>(k)) % static_cast<uint32_t>(count);
        TaskOffer &offer = board->offers[n];
        if (!offer.runTask) continue;
        bool (*runTask)(void *) = offer.runTask;
        void *job = offer.job;
        ++offer.lenders;
        hold.unlock();
        bool ran = runTask(job);
        hold.lock();
        // The offers may have moved meanwhile; this one stays on the board
        // until its lenders are gone.
        TaskOffer &mine = board->offers[FindOffer(board, job)];
        if (--mine.lenders == 0 && !mine.runTask) board->lenderLeft.notify_all();
        if (ran) {
            board->turn = n + 1;
            return true;
        }
        count = board->offerCount;
    }
    return false;
}
