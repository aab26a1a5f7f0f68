// The compression engine as the driver sees it.
#ifndef PZIP_DEFLATE_DEFLATE_H
#define PZIP_DEFLATE_DEFLATE_H

#include <cstdint>

#include "run_state.h"

// Puts one file into the archive stream: local header, data stored or
// deflated, then the header rewritten or a data descriptor. 0 or a code.
int16_t CompressEntry(ZipEntry *entry, Stream *output);
// Releases the matcher's window and hash tables; the next entry allocates
// them anew.
void ReleaseMatcherBuffers();

#endif
