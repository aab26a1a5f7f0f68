// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, initial value
// all ones, final inversion). Every byte of an entry passes through here, so
// long runs are folded 64 bytes per step with carry-less multiplication where
// the processor has it, and otherwise go sixteen bytes per step through
// tables derived from the plain byte table; the result is bit for bit that of
// the byte-at-a-time form.
#include <immintrin.h>

#include <cstring>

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

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the engine is built for little-endian machines
}

uint32_t SliceCrc(uint32_t c, const uint8_t *data, uint32_t count) {
    const auto &t = slices.t;
    while (count >= 16) {
        uint32_t a = Load32(data) ^ c;
        uint32_t b = Load32(data + 4);
        uint32_t d = Load32(data + 8);
        uint32_t e = Load32(data + 12);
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

// Folding constants. A 16-byte lane, read as a polynomial whose first
// message bit is the highest term, is carried d bits further along the
// message by multiplying its two halves by x^(d+63) and x^(d-1) modulo the
// polynomial; one factor x comes from the bit order of the multiplication.
// Each constant is held bit-reflected in the upper half of a 64-bit word.
constexpr uint64_t FoldConstant(int power) {
    uint64_t r = 1;
    for (int n = 0; n < power; ++n) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (int n = 0; n < 32; ++n)
        if (r & (1ull << n)) reflected |= 1ull << (31 - n);
    return reflected << 32;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc(uint32_t c, const uint8_t *data, uint32_t count) {
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(FoldConstant(511)),
                                         static_cast<long long>(FoldConstant(575)));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(FoldConstant(127)),
                                         static_cast<long long>(FoldConstant(191)));
    auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    // The register enters as the first four message bytes XORed with it.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    count -= 64;
    while (count >= 64) {
        x0 = _mm_xor_si128(Fold(x0, by512), load(data));
        x1 = _mm_xor_si128(Fold(x1, by512), load(data + 16));
        x2 = _mm_xor_si128(Fold(x2, by512), load(data + 32));
        x3 = _mm_xor_si128(Fold(x3, by512), load(data + 48));
        data += 64;
        count -= 64;
    }
    __m128i x = _mm_xor_si128(Fold(x0, by128), x1);
    x = _mm_xor_si128(Fold(x, by128), x2);
    x = _mm_xor_si128(Fold(x, by128), x3);
    while (count >= 16) {
        x = _mm_xor_si128(Fold(x, by128), load(data));
        data += 16;
        count -= 16;
    }
    // What is left is one lane followed by the tail: a plain CRC from zero.
    uint8_t lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), x);
    return SliceCrc(SliceCrc(0, lane, 16), data, count);
}

const bool haveCarrylessMultiply = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

}  // namespace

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
    if (count >= 256 && haveCarrylessMultiply)
        c = FoldCrc(c, data, count);
    else
        c = SliceCrc(c, data, count);
    return ~c;
}
