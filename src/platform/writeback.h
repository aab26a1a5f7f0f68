// Writing a file out to the disk behind the write point, on a thread of its
// own: the run's thread hands on how far the file is written, the thread has
// the system start sending that much to the disk. The sync that ends a run
// then waits only for what came last, and the run's thread never waits for
// the disk meanwhile.
#ifndef PZIP_PLATFORM_WRITEBACK_H
#define PZIP_PLATFORM_WRITEBACK_H

#include <cstdint>

struct Writeback;

// Starts the thread for the open file handle, whose bytes from offset start
// on are to be written out; the handle must stay open until StopWriteback.
// Null when no thread could be had: nothing is written out early then,
// which changes nothing but the time the final sync takes.
Writeback *StartWriteback(int handle, uint64_t start);
// The file holds its bytes up to offset end: they may go to the disk. Never
// waits for the disk.
void WriteBackUpTo(Writeback *writeback, uint64_t end);
// Waits for the thread (at most for the last range it was handed) and
// releases it; null is ignored.
void StopWriteback(Writeback *writeback);

#endif
