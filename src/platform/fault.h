// Fault injection: a test arms it to make the Nth file operation or the Nth
// allocation of a run fail, and reads how many of each a run made (arming
// with 0 and 0 only counts). Unarmed, nothing is counted.
#ifndef PZIP_PLATFORM_FAULT_H
#define PZIP_PLATFORM_FAULT_H

#include <cstdint>

// failOperation / failAllocation: 1-based number of the operation to fail, 0
// for none. Resets both counters and starts counting. DisarmFault stops it.
void ArmFault(int32_t failOperation, int32_t failAllocation);
void DisarmFault();
int32_t CountedOperations();
int32_t CountedAllocations();

// The same, counting only the operations and allocations made on worker
// threads (those that called MarkWorkerThread): the Nth of them all fails.
void ArmWorkerFault(int32_t failOperation, int32_t failAllocation);
// Marks the calling thread as a worker of the pool.
void MarkWorkerThread();

// Thread starts (StartThread) fail from the first-th on (1-based), count of
// them (-1: every one from there on); first 0 only counts them, a negative
// first (or DisarmFault) stops it. Independent of the counters above.
// CountedThreadStarts tells how many starts were asked for since arming.
void ArmThreadStartFault(int32_t first, int32_t count);
int32_t CountedThreadStarts();

// Called by the platform layer before each file operation / allocation; true
// means the call must fail.
bool FailThisOperation();
bool FailThisAllocation();
bool FailThisThreadStart();

#endif
