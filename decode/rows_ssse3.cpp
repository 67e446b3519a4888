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

// ---- Four blocks whose alphas vary, blended a picture row at a time -------
//
// Where some block of four in one square of the checkerboard has alphas that
// differ, all sixteen pixels of each of its rows are blended at once, from
// the row's 48 bytes as the opaque rows place them: each colour byte beside
// the grey, each beside its pixel's (alpha, 15 - alpha), one multiply-add a
// channel (as the AVX2 level does, 128 bits wide). An opaque pixel's blend is
// its colour, so the blocks whose alphas are equal come out as they would on
// their own.

// Picture row r of four blocks of explicit alpha at `blocks`, over the grey
// in every byte of `greys`; `alphas` holds the row's sixteen alphas.
DHTEX_ALWAYS_INLINE void BlendRow(uint8_t* row, const uint8_t* blocks, int32_t r, const __m128i palettes[4],
                                  __m128i alphas, __m128i greys) {
  __m128i pieces[4];
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) {
    pieces[k] = _mm_shuffle_epi8(palettes[k], LoadMask(kRowMasks.placed[k][blocks[16 * k + 12 + r]]));
  }
  // Blocks 1 and 2 meet two registers each (row_masks.h): bytes 12-15 and
  // 8-15 of a register are the first register's.
  const __m128i last4 = _mm_setr_epi32(0, 0, 0, -1), last8 = _mm_setr_epi32(0, 0, -1, -1);
  const __m128i rest = _mm_sub_epi8(_mm_set1_epi8(15), alphas);
  const __m128i pairs_low = _mm_unpacklo_epi8(alphas, rest), pairs_high = _mm_unpackhi_epi8(alphas, rest);
  const __m128i colours0 = _mm_or_si128(pieces[0], _mm_and_si128(pieces[1], last4));
  const __m128i colours16 = _mm_or_si128(_mm_andnot_si128(last4, pieces[1]), _mm_and_si128(pieces[2], last8));
  const __m128i colours32 = _mm_or_si128(_mm_andnot_si128(last8, pieces[2]), pieces[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                   BlendedRegister<Lanes128, 0>(colours0, pairs_low, pairs_high, greys));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16),
                   BlendedRegister<Lanes128, 1>(colours16, pairs_low, pairs_high, greys));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32),
                   BlendedRegister<Lanes128, 2>(colours32, pairs_low, pairs_high, greys));
}

// Four blocks of explicit alpha at `blocks`, over one grey (they lie in one
// square of the checkerboard), into `rows` picture rows from `target`, the
// bottom row first.
DHTEX_ALWAYS_INLINE void BlendFourBlocks(const uint8_t* blocks, uint8_t* target, intptr_t step, int32_t rows,
                                         uint8_t grey) {
  __m128i palettes[4];
  FourPalettes<16>(blocks + 8, palettes);
  // The alpha blocks of 0 and 1, and of 2 and 3; their nibbles widened give
  // each block's sixteen alphas, a row a 32-bit lane, and two rounds of
  // unpacking put each row's four blocks side by side.
  const __m128i fifteen = _mm_set1_epi8(15);
  const __m128i pair01 = _mm_unpacklo_epi64(Load8(blocks), Load8(blocks + 16));
  const __m128i pair23 = _mm_unpacklo_epi64(Load8(blocks + 32), Load8(blocks + 48));
  const __m128i low01 = _mm_and_si128(pair01, fifteen), high01 = _mm_and_si128(_mm_srli_epi16(pair01, 4), fifteen);
  const __m128i low23 = _mm_and_si128(pair23, fifteen), high23 = _mm_and_si128(_mm_srli_epi16(pair23, 4), fifteen);
  const __m128i block0 = _mm_unpacklo_epi8(low01, high01), block1 = _mm_unpackhi_epi8(low01, high01);
  const __m128i block2 = _mm_unpacklo_epi8(low23, high23), block3 = _mm_unpackhi_epi8(low23, high23);
  const __m128i rows01_of_01 = _mm_unpacklo_epi32(block0, block1), rows23_of_01 = _mm_unpackhi_epi32(block0, block1);
  const __m128i rows01_of_23 = _mm_unpacklo_epi32(block2, block3), rows23_of_23 = _mm_unpackhi_epi32(block2, block3);
  const __m128i alphas[4] = {
      _mm_unpacklo_epi64(rows01_of_01, rows01_of_23), _mm_unpackhi_epi64(rows01_of_01, rows01_of_23),
      _mm_unpacklo_epi64(rows23_of_01, rows23_of_23), _mm_unpackhi_epi64(rows23_of_01, rows23_of_23)};
  const __m128i greys = _mm_set1_epi8(static_cast<char>(grey));
  if (rows == 4) {
#pragma GCC unroll 4
    for (int32_t r = 3; r >= 0; --r) BlendRow(target + r * step, blocks, r, palettes, alphas[r], greys);
    return;
  }
  for (int32_t r = rows - 1; r >= 0; --r) BlendRow(target + r * step, blocks, r, palettes, alphas[r], greys);
}

// The block run with explicit alpha: groups with varying alphas that lie in
// one square of the checkerboard blended row by row, the others by the one
// loop of both levels.
int32_t AlphaBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                      intptr_t ahead, int32_t x0, int32_t y0) {
  int32_t done = 0;
  for (; done + 4 <= count; done += 4, blocks += 64, target += 48) {
    PrefetchNextBlockRow(target, step, ahead, 48);
    const int32_t x = x0 + 4 * done;
    if (x % CheckerSquare == 0 && SomeAlphaVaries(blocks)) {
      BlendFourBlocks(blocks, target, step, rows, CheckerValue(x, y0));
      continue;
    }
    FourBlocks<16> group;
    PrepareFourBlocks(blocks, x, y0, group);
    DecodeFourBlocks<Ssse3>(target, step, rows, group);
  }
  return done;
}

}  // namespace

const RowKernels kSsse3Kernels = {BlockRuns<Ssse3>::Opaque, AlphaBlockRun,           BlendBgraRowBy4,
                                  Widen555RowBy8,           RgbaBlockRuns<>::Opaque, RgbaBlockRuns<>::Alpha,
                                  RgbaFromBgraRowBy4,       RgbaFromBgrRowBy16,      RgbaWiden555RowBy8};

}  // namespace dhtex::simd

DHTEX_END_TARGET
#endif
