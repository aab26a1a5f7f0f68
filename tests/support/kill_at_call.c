/* Preloaded into a pzip run by the tests of killed runs: the Nth call that
 * changes a file (a write at an offset or at the end, a cut, a space
 * reservation, a sync, a link, a removal or a rename) kills the process
 * with SIGKILL before it is made, N taken from PZIP_KILL_AT_CALL. With
 * PZIP_KILL_COUNT_FILE set, the count of such calls is written there as
 * the process ends, so that a test knows how many places there are. Writes
 * that stdio makes inside the C library do not pass through here; the
 * library's own calls do. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long callsSeen;
static long killAt = -1;

static void CountCall(void) {
    if (killAt < 0) {
        const char *text = getenv("PZIP_KILL_AT_CALL");
        killAt = text ? atol(text) : 0;
    }
    long number = __atomic_add_fetch(&callsSeen, 1, __ATOMIC_SEQ_CST);
    if (killAt > 0 && number == killAt) kill(getpid(), SIGKILL);
}

__attribute__((destructor)) static void WriteCount(void) {
    const char *name = getenv("PZIP_KILL_COUNT_FILE");
    if (!name) return;
    FILE *file = fopen(name, "w");
    if (!file) return;
    fprintf(file, "%ld\n", callsSeen);
    fclose(file);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int handle, const void *bytes, size_t count) {
    CountCall();
    return NEXT(write)(handle, bytes, count);
}
ssize_t pwrite(int handle, const void *bytes, size_t count, off_t offset) {
    CountCall();
    return NEXT(pwrite)(handle, bytes, count, offset);
}
ssize_t pwrite64(int handle, const void *bytes, size_t count, off64_t offset) {
    CountCall();
    return NEXT(pwrite64)(handle, bytes, count, offset);
}
int ftruncate(int handle, off_t length) {
    CountCall();
    return NEXT(ftruncate)(handle, length);
}
int fallocate(int handle, int mode, off_t offset, off_t length) {
    CountCall();
    return NEXT(fallocate)(handle, mode, offset, length);
}
int fsync(int handle) {
    CountCall();
    return NEXT(fsync)(handle);
}
int fdatasync(int handle) {
    CountCall();
    return NEXT(fdatasync)(handle);
}
int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags) {
    CountCall();
    return NEXT(linkat)(fromFolder, from, toFolder, to, flags);
}
int unlink(const char *name) {
    CountCall();
    return NEXT(unlink)(name);
}
int rename(const char *from, const char *to) {
    CountCall();
    return NEXT(rename)(from, to);
}
