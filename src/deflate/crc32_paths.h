// The two ways the CRC-32 register takes in bytes: byte tables, portable to
// any processor, and folding with carry-less multiplication where the
// processor has it. Both give the result of the byte-at-a-time form, bit for
// bit. The register is kept uninverted.
#ifndef PZIP_DEFLATE_CRC32_PATHS_H
#define PZIP_DEFLATE_CRC32_PATHS_H

#include <cstdint>

// Sixteen bytes a step through tables; any count.
uint32_t SliceCrc(uint32_t c, const uint8_t *data, uint32_t count);
// Whether this processor can fold (asked once, then remembered).
bool CarrylessFoldAvailable();
// 64 bytes a step; count at least 64, and only where CarrylessFoldAvailable.
uint32_t FoldCrc(uint32_t c, const uint8_t *data, uint32_t count);

#endif
