// SPDX-License-Identifier: MIT
// The SSSE3 level: block rows from a palette register and one byte shuffle
// a row, four blocks (48 bytes) at a time, and the exact blends four pixels
// at a time. Also WebAssembly SIMD's level (simd/instructions.h).
#include "row_kernels.h"

#if DHTEX_SSSE3_CODE
#include <immintrin.h>

#include <cstring>

#include "row_masks.h"
#include "texture.h"

DHTEX_BEGIN_TARGET("ssse3")
#include "rows_x86.h"

namespace dhtex::simd {
namespace {

// One block row of four opaque pixels: twelve bytes, as placed[0] puts them.
inline __m128i OpaqueRow(__m128i palette, uint32_t index) {
  return _mm_shuffle_epi8(palette, LoadMask(kRowMasks.placed[0][index & 0xFF]));
}

// Block row r of four pixels blended over `grey` (in all 16-bit lanes):
// twelve bytes. Row r's alphas sit at bytes 4r .. 4r + 3 of `alphas`; they
// are spread, pixels 0 and 1 then 2 and 3, over four 16-bit lanes each (mask
// bytes with the top bit set give 0).
inline __m128i BlendedRow(__m128i palette, uint32_t index, __m128i alphas, int32_t r, __m128i grey) {
  const __m128i spread = _mm_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 1, -128, 1, -128, 1, -128, 1, -128);
  const __m128i spread_low = _mm_add_epi8(spread, _mm_set1_epi8(static_cast<char>(4 * r)));
  const __m128i spread_high = _mm_add_epi8(spread, _mm_set1_epi8(static_cast<char>(4 * r + 2)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i pixels = _mm_shuffle_epi8(palette, LoadMask(kRowMasks.lanes[index & 0xFF]));
  const __m128i low = Blend15(_mm_unpacklo_epi8(pixels, zero), grey, _mm_shuffle_epi8(alphas, spread_low));
  const __m128i high = Blend15(_mm_unpackhi_epi8(pixels, zero), grey, _mm_shuffle_epi8(alphas, spread_high));
  return PackLanes(_mm_packus_epi16(low, high));
}

// The level for DecodeBlockRun: one picture row of four blocks a step.
struct Ssse3 {
  using Register = __m128i;
  static constexpr int32_t kRowsAtOnce = 1;
  static Register Widen(__m128i palette) { return palette; }

  template <bool kMixed, int32_t kBlockSize>
  static DHTEX_ALWAYS_INLINE void Rows(uint8_t* target, intptr_t step, int32_t r, int32_t /*rows*/,
                                       const FourBlocks<kBlockSize>& group, const Register palettes[4]) {
    __m128i pieces[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t index = group.Index(k, r);
      if (kMixed && group.Mixed(k)) {
        pieces[k] = BlendedRow(palettes[k], index, Nibbles(group.blocks + 16 * k), r, _mm_set1_epi16(group.Grey(k)));
      } else {
        pieces[k] = OpaqueRow(palettes[k], index);
      }
    }
    Store48(target + r * step, pieces[0], pieces[1], pieces[2], pieces[3]);
  }
};

}  // namespace

const RowKernels kSsse3Kernels = {BlockRuns<Ssse3>::Opaque, BlockRuns<Ssse3>::Alpha, BlendBgraRowBy4,
                                  Widen555RowBy8,           RgbaBlockRuns<>::Opaque, RgbaBlockRuns<>::Alpha,
                                  RgbaFromBgraRowBy4,       RgbaFromBgrRowBy16,      RgbaWiden555RowBy8};

}  // namespace dhtex::simd

DHTEX_END_TARGET
#endif
