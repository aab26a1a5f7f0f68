// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial value
// all ones, final inversion). Every byte of an entry passes through here, so
// long runs are folded 64 bytes per step with carry-less multiplication where
// the processor has it (crc32_fold.cpp), and otherwise go sixteen bytes per
// step through tables derived from the plain byte table; the result is bit
// for bit that of the byte-at-a-time form on any processor.
#include "deflate/crc32_paths.h"
#include "deflate/engine_internal.h"

namespace {

struct SliceTables {
    uint32_t t[16][256];
};

constexpr SliceTables BuildSliceTables() {
    SliceTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][n] = c;
    }
    // t[k][n]: the remainder of byte n followed by k zero bytes.
    for (int k = 1; k < 16; ++k) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = tables.t[k - 1][n];
            tables.t[k][n] = (c >> 8) ^ tables.t[0][c & 0xFF];
        }
    }
    return tables;
}

constexpr SliceTables slices = BuildSliceTables();

// Four bytes as the reflected CRC takes them, first byte lowest, whatever the
// processor's byte order (compilers make one load of it where that order is
// little-endian).
inline uint32_t LoadLittle32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

uint32_t SliceCrc(uint32_t c, const uint8_t *data, uint32_t count) {
    const auto &t = slices.t;
    while (count >= 16) {
        uint32_t a = LoadLittle32(data) ^ c;
        uint32_t b = LoadLittle32(data + 4);
        uint32_t d = LoadLittle32(data + 8);
        uint32_t e = LoadLittle32(data + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
        data += 16;
        count -= 16;
    }
    while (count--) c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return c;
}

const uint32_t CrcTable[256] = {
#define ROW(i) slices.t[0][i], slices.t[0][i + 1], slices.t[0][i + 2], slices.t[0][i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

uint32_t UpdateCrc(uint32_t crc, const uint8_t *data, uint32_t count) {
    uint32_t c = ~crc;
    // Folding pays from a few hundred bytes on; shorter runs are not worth
    // its setup and its tail.
    if (count >= 256 && CarrylessFoldAvailable())
        c = FoldCrc(c, data, count);
    else
        c = SliceCrc(c, data, count);
    return ~c;
}

// The register as a polynomial over GF(2), reflected: bit 31 is x^0. The
// checksum of A then B is the register of A carried through |B| zero bytes
// (multiplied by x^(8|B|) modulo the polynomial; the initial and final
// inversions cancel out), added to the checksum of B.
namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;

// a times b, modulo the polynomial.
uint32_t MultiplyModPolynomial(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b >> 1) ^ (CRC_POLYNOMIAL & (0u - (b & 1u)));
    }
    return product;
}

// x^(2^k) modulo the polynomial for k = 0..63: squares of one another.
struct PowerTable {
    uint32_t power[64];
};

PowerTable BuildPowers() {
    PowerTable t{};
    t.power[0] = 1u << 30;  // x^1
    for (int k = 1; k < 64; ++k) t.power[k] = MultiplyModPolynomial(t.power[k - 1], t.power[k - 1]);
    return t;
}

const PowerTable powers = BuildPowers();

}  // namespace

uint32_t CrcShift(uint64_t count) {
    // x^(8 count): the bits of count, three places up.
    uint32_t shift = 1u << 31;  // x^0
    for (int k = 3; count != 0 && k < 64; ++k, count >>= 1)
        if (count & 1) shift = MultiplyModPolynomial(shift, powers.power[k]);
    return shift;
}

uint32_t ChainCrc(uint32_t first, uint32_t shift, uint32_t second) {
    return MultiplyModPolynomial(first, shift) ^ second;
}
