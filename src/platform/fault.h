// Fault injection: a test arms it to make the Nth file operation or the Nth
// allocation of a run fail, and reads how many of each a run made. Unarmed it
// only counts.
#ifndef PZIP_PLATFORM_FAULT_H
#define PZIP_PLATFORM_FAULT_H

#include <cstdint>

// failOperation / failAllocation: 1-based number of the operation to fail, 0
// for none. Resets both counters.
void ArmFault(int32_t failOperation, int32_t failAllocation);
void DisarmFault();
int32_t CountedOperations();
int32_t CountedAllocations();

// Called by the platform layer before each file operation / allocation; true
// means the call must fail.
bool FailThisOperation();
bool FailThisAllocation();

#endif
