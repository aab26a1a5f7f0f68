// Starting the library's threads: the one routine every thread start goes
// through. The library is built without exceptions, so a failed start must
// come back as a result the caller can fall back on (fewer threads, or the
// work on its own thread), never as an abort of the host.
#ifndef PZIP_PLATFORM_THREADS_H
#define PZIP_PLATFORM_THREADS_H

#include <pthread.h>

// Starts main(argument) on a new thread into *thread; false when the system
// (or fault injection) refuses it, and nothing was started.
bool StartThread(pthread_t *thread, void *(*main)(void *), void *argument);

#endif
