// The entry writer: one file put into the archive on the run's own thread
// (local header, the data the compressor gives, then the header rewritten
// or a data descriptor), with every report, message and decision of the
// entry made here, in the order a serial run makes them (write_entry.cpp).
#ifndef PZIP_DRIVER_ENTRY_WRITER_H
#define PZIP_DRIVER_ENTRY_WRITER_H

#include <cstdint>

#include "deflate/deflate.h"
#include "run_state.h"

// What an entry's compression reads of the run's settings, taken on the
// run's thread.
EntrySettings CurrentEntrySettings();

// How the run's thread attempts an entry. While workers hold disk (output
// spilled ahead) or memory, a full disk or a failed allocation may be
// theirs rather than the entry's: a first attempt that meets one gives up
// (ENTRY_GIVEN_UP) with nothing reported as a failure, for the entry to be
// attempted again, from the same start, once the workers have let go. The
// attempt made again tells the host nothing it told already.
enum EntryAttempt : uint8_t { ATTEMPT_ONLY, ATTEMPT_FIRST, ATTEMPT_AGAIN };
constexpr int16_t ENTRY_GIVEN_UP = -2;

// Puts one file into the archive stream: local header, data stored or
// deflated (or taken from prepared, compressed ahead), then the header
// rewritten or a data descriptor. Every report, message and decision is
// made here, on the run's thread, in the order a serial run makes them.
// 0, a code, or ENTRY_GIVEN_UP from a first attempt.
int16_t CompressEntry(ZipEntry *entry, Stream *output, const PreparedEntry *prepared = nullptr,
                      EntryAttempt attempt = ATTEMPT_ONLY);

#endif
