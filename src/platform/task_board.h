// Threads lent between the jobs of a run. A job that can use more threads
// than its own (one entry deflated in pieces) offers its tasks on the
// board, and workers that have nothing of their own to do take them, one
// task at a time: each task is short (a chunk's parse, a block's
// encoding), so a lent worker is soon back for its own work, and no core
// waits idle while another finishes a large file alone.
#ifndef PZIP_PLATFORM_TASK_BOARD_H
#define PZIP_PLATFORM_TASK_BOARD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Jobs offering tasks at once, at most: each holds the memory of a split
// entry, so this bounds what large files in a tree take together. The
// large files of a tree tend to come together (the shared objects of one
// folder), and four shared at once keep every core busy to the end.
constexpr int32_t BOARD_OFFERS = 4;

struct TaskOffer {
    void *job;
    // Runs one of the job's waiting tasks on the calling thread; false
    // when none waits.
    bool (*runTask)(void *job);
    int32_t lenders;             // threads inside runTask now
};

struct TaskBoard {
    std::mutex lock;
    std::condition_variable lenderLeft;
    TaskOffer offers[BOARD_OFFERS];
    int32_t offerCount;
    uint32_t turn;               // the offer looked at first next time
    // Tasks posted in all: a worker that found none looks again before it
    // sleeps, so that a task posted meanwhile is never missed.
    std::atomic<uint64_t> posted;
    // Wakes up to tasks of the workers that sleep; called with no lock of
    // the board's held.
    void (*wake)(void *context, uint32_t tasks);
    void *wakeContext;
};

void StartTaskBoard(TaskBoard *board, void (*wake)(void *, uint32_t), void *wakeContext);
// Puts a job's tasks on the board; false when the board is full (the job
// then does its work with the threads it has).
bool OfferTasks(TaskBoard *board, void *job, bool (*runTask)(void *));
// Tells the board that the job queued tasks: sleeping workers are woken.
void PostTasks(TaskBoard *board, uint32_t tasks);
// Takes the job off the board, and waits for the threads inside its tasks
// to leave; none enters it after.
void WithdrawTasks(TaskBoard *board, void *job);
// Runs one waiting task of a job on the board on this thread; false when
// no job had one.
bool RunOfferedTask(TaskBoard *board);

#endif
