// The steps of the compression engine that per-entry compression calls.
#ifndef PZIP_DEFLATE_ENGINE_STEPS_H
#define PZIP_DEFLATE_ENGINE_STEPS_H

#include <cstdint>

#include "run_state.h"

// CRC-32 of the ZIP format. A null data pointer starts a new checksum and
// returns 0; otherwise the bytes are added and the running value returned.
uint32_t AccumulateCrc(const uint8_t *data, uint32_t count);
// The next chunk of the current entry's input (runState.inputHandle), line
// ends converted, CRC and byte count updated, progress reported. Returns the
// bytes delivered, 0 at the end, READ_CHUNK_FAILED on a read error.
constexpr uint16_t READ_CHUNK_FAILED = 0xFFFF;
uint16_t ReadSourceChunk(uint8_t *buffer, uint16_t size);
// Bit output onto the archive stream.
void StartBitWriter(Stream *output);
// Trees for a new entry; attributes and method are set when the entry is
// judged text or stored whole.
void ct_init(uint16_t *attributes, uint16_t *method);
// Matcher set-up for a level; the level's bits are added to *flags.
void PrepareMatcher(int16_t level, uint16_t *flags);
// Deflates the whole input; returns the compressed size in bytes.
uint32_t DeflateStream();

#endif
