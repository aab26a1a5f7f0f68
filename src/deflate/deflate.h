// The compression engine as the driver sees it.
#ifndef PZIP_DEFLATE_DEFLATE_H
#define PZIP_DEFLATE_DEFLATE_H

#include <cstdint>

#include "run_state.h"

// One compressor: its window, chains, trees and buffers. An engine is used
// by one thread at a time and may compress any number of entries.
struct DeflateEngine;
// A new engine (its large buffers come with its first entry), or null when
// memory is short.
DeflateEngine *CreateEngine();
// Releases the engine and everything it holds; null is ignored.
void ReleaseEngine(DeflateEngine *engine);

// Puts one file into the archive stream: local header, data stored or
// deflated, then the header rewritten or a data descriptor. 0 or a code.
int16_t CompressEntry(ZipEntry *entry, Stream *output);

#endif
