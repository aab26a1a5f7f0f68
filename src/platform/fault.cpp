// Counters and the armed failure points of fault injection.
#include "platform/fault.h"

namespace {
int32_t operationCount = 0;
int32_t allocationCount = 0;
int32_t operationToFail = 0;
int32_t allocationToFail = 0;
}  // namespace

void ArmFault(int32_t failOperation, int32_t failAllocation) {
    operationCount = 0;
    allocationCount = 0;
    operationToFail = failOperation;
    allocationToFail = failAllocation;
}

void DisarmFault() { ArmFault(0, 0); }

int32_t CountedOperations() { return operationCount; }
int32_t CountedAllocations() { return allocationCount; }

bool FailThisOperation() {
    ++operationCount;
    return operationToFail != 0 && operationCount == operationToFail;
}

bool FailThisAllocation() {
    ++allocationCount;
    return allocationToFail != 0 && allocationCount == allocationToFail;
}
