// Counters and the armed failure points of fault injection. Nothing counts
// until a test arms it, so a long run of a host never touches the counters;
// they are 64 bits wide and atomic, so neither an armed run of any length
// nor a call from another thread can break them.
#include "platform/fault.h"

#include <atomic>

namespace {
std::atomic<bool> armed{false};
std::atomic<uint64_t> operationCount{0};
std::atomic<uint64_t> allocationCount{0};
std::atomic<uint64_t> operationToFail{0};
std::atomic<uint64_t> allocationToFail{0};
std::atomic<bool> workersOnly{false};
thread_local bool onWorker = false;
// Thread starts: counted while armed, the chosen ones fail.
std::atomic<bool> threadsArmed{false};
std::atomic<uint64_t> threadStartCount{0};
std::atomic<uint64_t> threadFailFirst{0};
std::atomic<int64_t> threadFailCount{0};

int32_t Reported(uint64_t count) { return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count); }

bool CountAndTest(std::atomic<uint64_t> &counter, const std::atomic<uint64_t> &target) {
    if (!armed.load(std::memory_order_relaxed)) return false;
    if (workersOnly.load(std::memory_order_relaxed) && !onWorker) return false;
    uint64_t number = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t chosen = target.load(std::memory_order_relaxed);
    return chosen != 0 && number == chosen;
}
}  // namespace

void ArmFault(int32_t failOperation, int32_t failAllocation) {
    operationCount = 0;
    allocationCount = 0;
    operationToFail = failOperation > 0 ? static_cast<uint64_t>(failOperation) : 0;
    allocationToFail = failAllocation > 0 ? static_cast<uint64_t>(failAllocation) : 0;
    workersOnly = false;
    armed = true;
}

void ArmWorkerFault(int32_t failOperation, int32_t failAllocation) {
    ArmFault(failOperation, failAllocation);
    workersOnly = true;
}

void MarkWorkerThread() { onWorker = true; }

void DisarmFault() {
    armed = false;
    threadsArmed = false;
    workersOnly = false;
    operationToFail = 0;
    allocationToFail = 0;
    operationCount = 0;
    allocationCount = 0;
}

int32_t CountedOperations() { return Reported(operationCount.load()); }
int32_t CountedAllocations() { return Reported(allocationCount.load()); }

bool FailThisOperation() { return CountAndTest(operationCount, operationToFail); }
bool FailThisAllocation() { return CountAndTest(allocationCount, allocationToFail); }

void ArmThreadStartFault(int32_t first, int32_t count) {
    threadStartCount = 0;
    threadFailFirst = first > 0 ? static_cast<uint64_t>(first) : 0;
    threadFailCount = count;
    threadsArmed = first >= 0;
}

int32_t CountedThreadStarts() { return Reported(threadStartCount.load()); }

bool FailThisThreadStart() {
    if (!threadsArmed.load(std::memory_order_relaxed)) return false;
    uint64_t number = threadStartCount.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t first = threadFailFirst.load(std::memory_order_relaxed);
    int64_t count = threadFailCount.load(std::memory_order_relaxed);
    if (first == 0 || number < first) return false;
    return count < 0 || number - first < static_cast<uint64_t>(count);
}
