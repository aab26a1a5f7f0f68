// CRC-32 folded 64 bytes a step with carry-less multiplication: PCLMULQDQ on
// x86, PMULL on aarch64. Each path is compiled for its instructions alone
// (target attributes), so the library runs on any processor of its
// architecture; CarrylessFoldAvailable asks the processor once whether the
// instructions are there. Elsewhere folding is never available.
#include "deflate/crc32_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PZIP_CRC_FOLD_X86 1
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#include <sys/auxv.h>
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1 << 4)
#endif
#define PZIP_CRC_FOLD_ARM 1
#endif

namespace {

// Folding constants. A 16-byte lane, read as a polynomial whose first
// message bit is the highest term, is carried d bits further along the
// message by multiplying its two halves by x^(d+63) and x^(d-1) modulo the
// polynomial; one factor x comes from the bit order of the multiplication.
// Each constant is held bit-reflected in the upper half of a 64-bit word.
[[maybe_unused]] constexpr uint64_t FoldConstant(int power) {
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

#if PZIP_CRC_FOLD_X86

#define FOLD_TARGET __attribute__((target("pclmul,sse4.1")))
using Lane = __m128i;

FOLD_TARGET inline Lane LoadLane(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
FOLD_TARGET inline void StoreLane(uint8_t *p, Lane lane) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), lane); }
FOLD_TARGET inline Lane Xor(Lane a, Lane b) { return _mm_xor_si128(a, b); }
FOLD_TARGET inline Lane Constants(uint64_t low, uint64_t high) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
FOLD_TARGET inline Lane RegisterLane(uint32_t c) { return _mm_cvtsi32_si128(static_cast<int>(c)); }
// Low half times low half, high times high, added.
FOLD_TARGET inline Lane Fold(Lane lane, Lane constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

bool DetectFolding() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#elif PZIP_CRC_FOLD_ARM

#define FOLD_TARGET __attribute__((target("+crypto")))
using Lane = uint64x2_t;

FOLD_TARGET inline Lane LoadLane(const uint8_t *p) { return vreinterpretq_u64_u8(vld1q_u8(p)); }
FOLD_TARGET inline void StoreLane(uint8_t *p, Lane lane) { vst1q_u8(p, vreinterpretq_u8_u64(lane)); }
FOLD_TARGET inline Lane Xor(Lane a, Lane b) { return veorq_u64(a, b); }
FOLD_TARGET inline Lane Constants(uint64_t low, uint64_t high) { return vcombine_u64(vcreate_u64(low), vcreate_u64(high)); }
FOLD_TARGET inline Lane RegisterLane(uint32_t c) { return vcombine_u64(vcreate_u64(c), vcreate_u64(0)); }
FOLD_TARGET inline Lane Fold(Lane lane, Lane constants) {
    poly128_t low = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(lane, 0)),
                              static_cast<poly64_t>(vgetq_lane_u64(constants, 0)));
    poly128_t high = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(lane, 1)),
                               static_cast<poly64_t>(vgetq_lane_u64(constants, 1)));
    return veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high));
}

bool DetectFolding() { return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0; }

#endif

}  // namespace

#if PZIP_CRC_FOLD_X86 || PZIP_CRC_FOLD_ARM

bool CarrylessFoldAvailable() {
    static const bool available = DetectFolding();
    return available;
}

FOLD_TARGET uint32_t FoldCrc(uint32_t c, const uint8_t *data, uint32_t count) {
    const Lane by512 = Constants(FoldConstant(575), FoldConstant(511));
    const Lane by128 = Constants(FoldConstant(191), FoldConstant(127));
    // The register enters as the first four message bytes XORed with it.
    Lane x0 = Xor(LoadLane(data), RegisterLane(c));
    Lane x1 = LoadLane(data + 16);
    Lane x2 = LoadLane(data + 32);
    Lane x3 = LoadLane(data + 48);
    data += 64;
    count -= 64;
    while (count >= 64) {
        x0 = Xor(Fold(x0, by512), LoadLane(data));
        x1 = Xor(Fold(x1, by512), LoadLane(data + 16));
        x2 = Xor(Fold(x2, by512), LoadLane(data + 32));
        x3 = Xor(Fold(x3, by512), LoadLane(data + 48));
        data += 64;
        count -= 64;
    }
    Lane x = Xor(Fold(x0, by128), x1);
    x = Xor(Fold(x, by128), x2);
    x = Xor(Fold(x, by128), x3);
    while (count >= 16) {
        x = Xor(Fold(x, by128), LoadLane(data));
        data += 16;
        count -= 16;
    }
    // What is left is one lane followed by the tail: a plain CRC from zero.
    uint8_t lane[16];
    StoreLane(lane, x);
    return SliceCrc(SliceCrc(0, lane, 16), data, count);
}

#else

bool CarrylessFoldAvailable() { return false; }

uint32_t FoldCrc(uint32_t c, const uint8_t *data, uint32_t count) { return SliceCrc(c, data, count); }

#endif
