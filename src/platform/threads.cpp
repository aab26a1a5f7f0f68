// The one place the library starts a thread (see threads.h).
#include "platform/threads.h"

#include "platform/fault.h"

bool StartThread(pthread_t *thread, void *(*main)(void *), void *argument) {
    if (FailThisThreadStart()) return false;
    return pthread_create(thread, nullptr, main, argument) == 0;
}
