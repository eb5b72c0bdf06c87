/*
 * Compresses SHA-256 blocks four rounds at a time with the x86 SHA instructions; elsewhere the
 * check answers false and the block function does nothing. A caller must ask HasShaInstructions
 * first, as the instructions fault on a processor without them. The state is regrouped into the
 * two registers the instructions expect, stays that way across all blocks, and is put back into
 * a..h order at the end.
 */
#include "records/sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace records {

#if defined(__x86_64__) || defined(__i386__)

bool HasShaInstructions() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    // The SHA bit alone is not enough: the byte shuffle and align below need SSSE3, and the blend
    // needs SSE4.1.
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
  }();
  return has;
}

// Each group of four rounds takes four message words; the words of groups 4
// to 15 are made from earlier ones by msg1 (a group ahead) and msg2.
__attribute__((target("sha,sse4.1,ssse3"))) void HashBlocksWithShaInstructions(std::uint32_t* state,
                                                                                const std::uint8_t* data,
                                                                                std::size_t blocks,
                                                                                const std::uint32_t* k) {
  // Message words are big-endian, so each four bytes are reversed: 61 62 63 80 loads as
  // 0x61626380.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      __m128i& now = w[group % 4];
      if (group < 4)
        now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
      __m128i words = _mm_add_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * group)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      if (group >= 3 && group <= 14) {
        __m128i& next = w[(group + 1) % 4];
        // Adds the words seven places back. In group 3, which makes words 16 to 19, these are
        // words 9 to 12.
        next = _mm_add_epi32(next, _mm_alignr_epi8(now, w[(group + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, now);
      }
      // The instruction does two rounds with the low two words, so the high two move down for the
      // second call.
      words = _mm_shuffle_epi32(words, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      if (group >= 1 && group <= 12) {
        __m128i& previous = w[(group + 3) % 4];
        // Must follow the step above, which still reads these words unchanged. Group 12 is the
        // last: it prepares words 44 to 47, from which 60 to 63 are made.
        previous = _mm_sha256msg1_epu32(previous, now);
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool HasShaInstructions() { return false; }

void HashBlocksWithShaInstructions(std::uint32_t*, const std::uint8_t*, std::size_t, const std::uint32_t*) {}

#endif

}  // namespace records
