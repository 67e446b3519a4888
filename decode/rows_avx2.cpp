// SPDX-License-Identifier: MIT
// The AVX2 level: two picture rows of four blocks a step, one in each
// 128-bit half, and the exact blends and widening eight or sixteen pixels
// at a time, the last few through the 128-bit loops.
//
// Windows keeps the stack aligned to 16 bytes only: nothing here may keep a
// 256-bit register on the stack (tests/wine/check_exports.sh looks).
#include "row_kernels.h"

#if DHTEX_X86
#include <immintrin.h>

#include <cstring>

#include "row_masks.h"
#include "texture.h"

DHTEX_BEGIN_TARGET("avx2")
#include "rows_x86.h"

namespace dhtex::simd {
namespace {

// PackLanes in each 128-bit half.
inline __m256i PackLanes(__m256i lanes) {
  return _mm256_shuffle_epi8(lanes, _mm256_broadcastsi128_si256(LoadMask(kRowMasks.pack_placed[0])));
}

// A mask of `table` for row `first` in the low half, row `second` in the high.
inline __m256i RowPairMask(const uint8_t (*table)[16], uint32_t first, uint32_t second) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadMask(table[first])), LoadMask(table[second]), 1);
}

// The 16-bit lanes of (colour, grey) byte pairs blended with their (alpha,
// 15 - alpha) byte pairs: (a * colour + (15 - a) * grey + 7) / 15.
inline __m256i BlendPairs(__m256i colour_grey, __m256i alpha_pairs) {
  const __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(colour_grey, alpha_pairs), _mm256_set1_epi16(7));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(0x8889))), 3);
}

// Rows r and r + 1 of four blocks side by side, each block's in its half of
// `pieces[k]` as `placed[k]` puts it, so that three dword blends make the
// three registers of a row (row_masks.h). The second row only where there is
// one (`second` not null), and first: it lies lower in memory.
inline void StoreRowPair(uint8_t* first, uint8_t* second, const __m256i pieces[4]) {
  const __m256i bytes0 = _mm256_blend_epi32(pieces[0], pieces[1], 0x88);
  const __m256i bytes16 = _mm256_blend_epi32(pieces[1], pieces[2], 0xCC);
  const __m256i bytes32 = _mm256_blend_epi32(pieces[2], pieces[3], 0xEE);
  if (second != nullptr) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(bytes0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16), _mm256_extracti128_si256(bytes16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 32), _mm256_extracti128_si256(bytes32, 1));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(bytes0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16), _mm256_castsi256_si128(bytes16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 32), _mm256_castsi256_si128(bytes32));
}

// Rows r and `next` (r or r + 1) of a block's pixels blended over `grey`
// with the alphas of its alpha block, placed as `placed[k]` puts them.
inline __m256i BlendedRowPair(__m256i palette, uint32_t index, uint32_t next_index, const uint8_t* alpha_block,
                              int32_t r, uint8_t grey, int32_t k) {
  // Per half: of row r (low) or r + 1 (high), (alpha, 15 - alpha) pairs of
  // pixels 0 and 1 (`spread_low`) or 2 and 3 (`spread_high`), each pair in
  // all four 16-bit lanes of its pixel.
  const __m256i spread_low = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 8, 9, 8, 9, 8, 9, 8, 9,
                                              10, 11, 10, 11, 10, 11, 10, 11);
  const __m256i spread_high = _mm256_add_epi8(spread_low, _mm256_set1_epi8(4));
  const __m128i alphas = Nibbles(alpha_block);
  const __m128i rest = _mm_sub_epi8(_mm_set1_epi8(15), alphas);
  // Rows 0 and 1, or 2 and 3.
  const __m256i pairs = _mm256_broadcastsi128_si256(r == 0 ? _mm_unpacklo_epi8(alphas, rest)
                                                           : _mm_unpackhi_epi8(alphas, rest));
  const __m256i greys = _mm256_set1_epi8(static_cast<char>(grey));
  const __m256i pixels = _mm256_shuffle_epi8(palette, RowPairMask(kRowMasks.lanes, index, next_index));
  const __m256i low = BlendPairs(_mm256_unpacklo_epi8(pixels, greys), _mm256_shuffle_epi8(pairs, spread_low));
  const __m256i high = BlendPairs(_mm256_unpackhi_epi8(pixels, greys), _mm256_shuffle_epi8(pairs, spread_high));
  const __m256i placing = _mm256_broadcastsi128_si256(LoadMask(kRowMasks.pack_placed[k]));
  return _mm256_shuffle_epi8(_mm256_packus_epi16(low, high), placing);
}

// The level for DecodeBlockRun: two picture rows of four blocks a step, each
// palette in both halves.
struct Avx2 {
  using Register = __m256i;
  static constexpr int32_t kRowsAtOnce = 2;
  static Register Widen(__m128i palette) { return _mm256_broadcastsi128_si256(palette); }

  template <bool kMixed, int32_t kBlockSize>
  static DHTEX_ALWAYS_INLINE void Rows(uint8_t* target, intptr_t step, int32_t r, int32_t rows,
                                       const FourBlocks<kBlockSize>& group, const Register palettes[4]) {
    // The last row of an odd count is decoded twice in the two halves and
    // stored once.
    const int32_t next = r + 1 < rows ? r + 1 : r;
    __m256i pieces[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t index = group.Index(k, r), next_index = group.Index(k, next);
      if (kMixed && group.Mixed(k)) {
        pieces[k] = BlendedRowPair(palettes[k], index, next_index, group.blocks + 16 * k, r, group.Grey(k), k);
      } else {
        pieces[k] = _mm256_shuffle_epi8(palettes[k], RowPairMask(kRowMasks.placed[k], index, next_index));
      }
    }
    StoreRowPair(target + r * step, next != r ? target + next * step : nullptr, pieces);
  }
};

// ---- Colour-only blocks eight at a time -----------------------------------
//
// Four blocks in each 128-bit half, so that one pass of the palette
// arithmetic serves eight blocks, and each picture row of the eight is one
// shuffle a block pair.

// PalettesFromEnds's arithmetic on 256 bits.
struct Lanes256 {
  using V = __m256i;
  static V Set16(int value) { return _mm256_set1_epi16(static_cast<short>(value)); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V MulHi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  template <int kBits>
  static V Slli16(V a) {
    return _mm256_slli_epi16(a, kBits);
  }
  static V SwapWords(V a) { return _mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(Lanes128::SwapWordsMask())); }
  static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V UnpackLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V UnpackHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  static V UnpackLo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  static V UnpackHi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  static V Shuffle8(V a, V mask) { return _mm256_shuffle_epi8(a, mask); }
  static V MulAddBytes(V a, V b) { return _mm256_maddubs_epi16(a, b); }
  static V PackUs16(V a, V b) { return _mm256_packus_epi16(a, b); }
  // Straight from memory: held in registers, the six masks made the
  // eight-block blend spill.
  static V PairMask(int32_t i, int32_t half) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairMasks.bytes[i][half]));
  }
};

// The palettes of the eight blocks of kBlockSize bytes (8: colour only, 16:
// explicit alpha, whose alphas are not looked at) from `blocks` on:
// palettes[k] holds block k's in its low half and block k + 4's in its high.
template <int32_t kBlockSize>
inline void EightPalettes(const uint8_t* blocks, __m256i palettes[4]) {
  const uint8_t* colours = blocks + kBlockSize - 8;
  // The colour blocks of blocks `first` and `first` + 1 beside those of
  // `first` + 4 and `first` + 5.
  const auto load = [colours](int32_t first) {
    __m128i low, high;
    if constexpr (kBlockSize == 8) {
      low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8 * first));
      high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8 * first + 32));
    } else {
      low = _mm_unpacklo_epi64(Load8(colours + 16 * first), Load8(colours + 16 * first + 16));
      high = _mm_unpacklo_epi64(Load8(colours + 16 * first + 64), Load8(colours + 16 * first + 80));
    }
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  };
  // Then one block's two colours in each 32-bit lane.
  const __m256i pair01 = load(0), pair23 = load(2);
  const __m256i ends = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(pair01), _mm256_castsi256_ps(pair23), _MM_SHUFFLE(2, 0, 2, 0)));
  PalettesFromEnds<Lanes256>(ends, palettes);
}

// Rows 0 .. rows - 1 of eight opaque blocks, the bottom row first.
template <int32_t kBlockSize>
DHTEX_ALWAYS_INLINE void EightOpaqueBlocks(const uint8_t* blocks, uint8_t* target, intptr_t step, int32_t rows) {
  constexpr int32_t kIndices = kBlockSize - 4;  // offset of a block's index bytes
  __m256i palettes[4];
  EightPalettes<kBlockSize>(blocks, palettes);
  for (int32_t r = rows - 1; r >= 0; --r) {
    __m256i pieces[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      pieces[k] = _mm256_shuffle_epi8(palettes[k],
                                      RowPairMask(kRowMasks.placed[k], blocks[kBlockSize * k + kIndices + r],
                                                  blocks[kBlockSize * (k + 4) + kIndices + r]));
    }
    // Per half, the three registers of its four blocks' 48 bytes.
    const __m256i bytes0 = _mm256_blend_epi32(pieces[0], pieces[1], 0x88);
    const __m256i bytes16 = _mm256_blend_epi32(pieces[1], pieces[2], 0xCC);
    const __m256i bytes32 = _mm256_blend_epi32(pieces[2], pieces[3], 0xEE);
    uint8_t* row = target + r * step;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(bytes0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), _mm256_castsi256_si128(bytes16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32), _mm256_castsi256_si128(bytes32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 48), _mm256_extracti128_si256(bytes0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 64), _mm256_extracti128_si256(bytes16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 80), _mm256_extracti128_si256(bytes32, 1));
  }
}

// Eight opaque blocks, with a constant count of rows where all four are
// there (every block row but the picture's last), which the compiler can
// unroll.
template <int32_t kBlockSize>
DHTEX_ALWAYS_INLINE void EightOpaqueBlockRows(const uint8_t* blocks, uint8_t* target, intptr_t step, int32_t rows) {
  if (rows == 4) {
    EightOpaqueBlocks<kBlockSize>(blocks, target, step, 4);
  } else {
    EightOpaqueBlocks<kBlockSize>(blocks, target, step, rows);
  }
}

// The colour-only block run: eight blocks a step, four left over by the one
// loop of both levels.
int32_t OpaqueBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                       intptr_t ahead) {
  int32_t done = 0;
  for (; done + 8 <= count; done += 8, blocks += 64, target += 96) {
    PrefetchNextBlockRow(target, step, ahead, 96);
    PrefetchSource(blocks);
    EightOpaqueBlockRows<8>(blocks, target, step, rows);
  }
  return done + BlockRuns<Avx2>::Opaque(blocks, count - done, target, step, rows, ahead);
}

// ---- Four blocks whose alphas vary, blended a picture row pair at a time --
//
// Where some block of four has alphas that differ, all sixteen pixels of
// each of its rows are blended at once, straight from the row's 48 bytes as
// the opaque rows place them: each colour byte beside its grey, each beside
// its pixel's (alpha, 15 - alpha), one multiply-add a channel. An opaque
// pixel's blend is its colour, so the blocks whose alphas are equal come out
// as they would on their own.

// Picture rows r and `next` (r + 1, or r where r is the last) of four blocks
// of explicit alpha at `blocks`, over the grey in every byte of `greys`;
// `alphas` holds row r's sixteen alphas in its low half, row `next`'s in its
// high. The second row first: it lies lower in memory.
DHTEX_ALWAYS_INLINE void BlendRowPair(uint8_t* first, uint8_t* second, const uint8_t* blocks, int32_t r, int32_t next,
                                      __m256i palette0, __m256i palette1, __m256i palette2, __m256i palette3,
                                      __m256i alphas, __m256i greys) {
  const __m256i piece0 = _mm256_shuffle_epi8(palette0,
                                             RowPairMask(kRowMasks.placed[0], blocks[12 + r], blocks[12 + next]));
  const __m256i piece1 = _mm256_shuffle_epi8(palette1,
                                             RowPairMask(kRowMasks.placed[1], blocks[28 + r], blocks[28 + next]));
  const __m256i piece2 = _mm256_shuffle_epi8(palette2,
                                             RowPairMask(kRowMasks.placed[2], blocks[44 + r], blocks[44 + next]));
  const __m256i piece3 = _mm256_shuffle_epi8(palette3,
                                             RowPairMask(kRowMasks.placed[3], blocks[60 + r], blocks[60 + next]));
  const __m256i rest = _mm256_sub_epi8(_mm256_set1_epi8(15), alphas);
  const __m256i pairs_low = _mm256_unpacklo_epi8(alphas, rest), pairs_high = _mm256_unpackhi_epi8(alphas, rest);
  const __m256i bytes0 = BlendedRegister<Lanes256, 0>(_mm256_blend_epi32(piece0, piece1, 0x88), pairs_low, pairs_high,
                                                      greys);
  const __m256i bytes16 = BlendedRegister<Lanes256, 1>(_mm256_blend_epi32(piece1, piece2, 0xCC), pairs_low, pairs_high,
                                                       greys);
  const __m256i bytes32 = BlendedRegister<Lanes256, 2>(_mm256_blend_epi32(piece2, piece3, 0xEE), pairs_low, pairs_high,
                                                       greys);
  if (second != nullptr) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(bytes0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16), _mm256_extracti128_si256(bytes16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 32), _mm256_extracti128_si256(bytes32, 1));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(bytes0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16), _mm256_castsi256_si128(bytes16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 32), _mm256_castsi256_si128(bytes32));
}

// Four blocks of explicit alpha at `blocks`, over one grey (they lie in one
// square of the checkerboard), into `rows` picture rows from `target`.
DHTEX_ALWAYS_INLINE void BlendFourBlocks(const uint8_t* blocks, uint8_t* target, intptr_t step, int32_t rows,
                                         uint8_t grey) {
  __m128i narrow[4];
  FourPalettes<16>(blocks + 8, narrow);
  const __m256i palette0 = _mm256_broadcastsi128_si256(narrow[0]), palette1 = _mm256_broadcastsi128_si256(narrow[1]);
  const __m256i palette2 = _mm256_broadcastsi128_si256(narrow[2]), palette3 = _mm256_broadcastsi128_si256(narrow[3]);
  // The alpha bytes of blocks 0 and 1 in the low half, of 2 and 3 in the
  // high; widened, block 0's sixteen alphas (and block 2's) and block 1's
  // (and 3's), a row a 32-bit lane; then each picture row's sixteen, block by
  // block: rows 0 and 1 in the halves of one register, rows 2 and 3 of the
  // other.
  const __m256i nibbles = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_unpacklo_epi64(Load8(blocks), Load8(blocks + 16))),
      _mm_unpacklo_epi64(Load8(blocks + 32), Load8(blocks + 48)), 1);
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i low = _mm256_and_si256(nibbles, fifteen);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(nibbles, 4), fifteen);
  const __m256i even = _mm256_unpacklo_epi8(low, high), odd = _mm256_unpackhi_epi8(low, high);
  const __m256i rows01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(even, odd), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i rows23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(even, odd), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i greys = _mm256_set1_epi8(static_cast<char>(grey));
  // The bottom rows first, as the opaque rows go.
  if (rows == 4) {
    BlendRowPair(target + 2 * step, target + 3 * step, blocks, 2, 3, palette0, palette1, palette2, palette3, rows23,
                 greys);
    BlendRowPair(target, target + step, blocks, 0, 1, palette0, palette1, palette2, palette3, rows01, greys);
    return;
  }
  for (int32_t r = (rows - 1) & ~1; r >= 0; r -= 2) {
    const int32_t next = r + 1 < rows ? r + 1 : r;
    BlendRowPair(target + r * step, next != r ? target + next * step : nullptr, blocks, r, next, palette0, palette1,
                 palette2, palette3, r == 0 ? rows01 : rows23, greys);
  }
}

// ---- Eight blocks whose alphas vary, a picture row at a time -------------
//
// Two groups of four blocks in the two squares of the checkerboard they
// meet, blocks 0-3 in the low 128-bit halves and 4-7 in the high, as the
// opaque eight go: one pass of the palette arithmetic serves all eight, and
// each picture row of the eight is one BlendedRegister a register, over the
// low group's grey in the low halves and the other grey in the high.

// Picture row r of the eight blocks at `blocks` (palettes as EightPalettes
// gives them); `alphas` holds the row's sixteen alphas of blocks 0-3 in its
// low half, of blocks 4-7 in its high.
DHTEX_ALWAYS_INLINE void BlendEightRow(uint8_t* row, const uint8_t* blocks, int32_t r, const __m256i palettes[4],
                                       __m256i alphas, __m256i greys) {
  __m256i pieces[4];
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) {
    pieces[k] = _mm256_shuffle_epi8(palettes[k],
                                    RowPairMask(kRowMasks.placed[k], blocks[16 * k + 12 + r], blocks[16 * k + 76 + r]));
  }
  const __m256i rest = _mm256_sub_epi8(_mm256_set1_epi8(15), alphas);
  const __m256i pairs_low = _mm256_unpacklo_epi8(alphas, rest), pairs_high = _mm256_unpackhi_epi8(alphas, rest);
  const __m256i bytes0 = BlendedRegister<Lanes256, 0>(_mm256_blend_epi32(pieces[0], pieces[1], 0x88), pairs_low,
                                                      pairs_high, greys);
  const __m256i bytes16 = BlendedRegister<Lanes256, 1>(_mm256_blend_epi32(pieces[1], pieces[2], 0xCC), pairs_low,
                                                       pairs_high, greys);
  const __m256i bytes32 = BlendedRegister<Lanes256, 2>(_mm256_blend_epi32(pieces[2], pieces[3], 0xEE), pairs_low,
                                                       pairs_high, greys);
  // The row's 96 bytes in three whole stores.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_permute2x128_si256(bytes0, bytes16, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 32), _mm256_blend_epi32(bytes32, bytes0, 0xF0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 64), _mm256_permute2x128_si256(bytes16, bytes32, 0x31));
}

// Eight blocks of explicit alpha at `blocks`, blocks 0-3 over `grey` and
// 4-7 over `next_grey`, into `rows` picture rows from `target`, the bottom
// row first. Not inlined into the run: runs of such blocks measured faster
// with the call (docs/performance.md).
__attribute__((noinline)) void BlendEightBlocks(const uint8_t* blocks, uint8_t* target, intptr_t step, int32_t rows,
                                                uint8_t grey, uint8_t next_grey) {
  const __m256i greys = _mm256_inserti128_si256(_mm256_set1_epi8(static_cast<char>(grey)),
                                                _mm_set1_epi8(static_cast<char>(next_grey)), 1);
  __m256i palettes[4];
  EightPalettes<16>(blocks, palettes);
  // The alpha blocks of 0 and 2 beside 4 and 6, and of 1 and 3 beside 5 and
  // 7; their nibbles widened give each block's sixteen alphas a register
  // half, a row a 32-bit lane, and two rounds of unpacking put each row's
  // four blocks side by side: all four picture rows' alphas at once.
  const auto load = [blocks](int32_t first) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + 16 * first));
  };
  const __m256i low_pairs = _mm256_unpacklo_epi64(load(0), load(2));            // 0, 2 | 1, 3
  const __m256i high_pairs = _mm256_unpacklo_epi64(load(4), load(6));           // 4, 6 | 5, 7
  const __m256i even = _mm256_permute2x128_si256(low_pairs, high_pairs, 0x20);  // 0, 2 | 4, 6
  const __m256i odd = _mm256_permute2x128_si256(low_pairs, high_pairs, 0x31);   // 1, 3 | 5, 7
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i even_low = _mm256_and_si256(even, fifteen);
  const __m256i even_high = _mm256_and_si256(_mm256_srli_epi16(even, 4), fifteen);
  const __m256i odd_low = _mm256_and_si256(odd, fifteen);
  const __m256i odd_high = _mm256_and_si256(_mm256_srli_epi16(odd, 4), fifteen);
  const __m256i block0 = _mm256_unpacklo_epi8(even_low, even_high), block2 = _mm256_unpackhi_epi8(even_low, even_high);
  const __m256i block1 = _mm256_unpacklo_epi8(odd_low, odd_high), block3 = _mm256_unpackhi_epi8(odd_low, odd_high);
  const __m256i rows01_of_01 = _mm256_unpacklo_epi32(block0, block1),
                rows23_of_01 = _mm256_unpackhi_epi32(block0, block1);
  const __m256i rows01_of_23 = _mm256_unpacklo_epi32(block2, block3),
                rows23_of_23 = _mm256_unpackhi_epi32(block2, block3);
  const __m256i alphas[4] = {
      _mm256_unpacklo_epi64(rows01_of_01, rows01_of_23), _mm256_unpackhi_epi64(rows01_of_01, rows01_of_23),
      _mm256_unpacklo_epi64(rows23_of_01, rows23_of_23), _mm256_unpackhi_epi64(rows23_of_01, rows23_of_23)};
  if (rows == 4) {
#pragma GCC unroll 4
    for (int32_t r = 3; r >= 0; --r) BlendEightRow(target + r * step, blocks, r, palettes, alphas[r], greys);
    return;
  }
  for (int32_t r = rows - 1; r >= 0; --r) BlendEightRow(target + r * step, blocks, r, palettes, alphas[r], greys);
}

// Whether the eight blocks of explicit alpha from `blocks` on are opaque;
// the first block that is not ends the test, so that runs of blocks whose
// alphas vary pay for one.
inline bool EightOpaque(const uint8_t* blocks) {
  for (int32_t k = 0; k < 8; ++k) {
    uint64_t nibbles;
    std::memcpy(&nibbles, blocks + 16 * k, 8);
    if (nibbles != ~uint64_t{0}) return false;
  }
  return true;
}

// The block run with explicit alpha: groups with varying alphas that lie in
// one square of the checkerboard blended row pair by row pair, the others
// by the one loop of both levels.
int32_t AlphaBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                      intptr_t ahead, int32_t x0, int32_t y0) {
  int32_t done = 0;
  while (done + 4 <= count) {
    PrefetchSource(blocks);
    if (done + 8 <= count && EightOpaque(blocks)) {
      // Eight opaque blocks, as colour-only ones go.
      PrefetchNextBlockRow(target, step, ahead, 96);
      PrefetchSource(blocks + 64);
      EightOpaqueBlockRows<16>(blocks, target, step, rows);
      done += 8, blocks += 128, target += 96;
      continue;
    }
    PrefetchNextBlockRow(target, step, ahead, 48);
    const int32_t x = x0 + 4 * done;
    if (x % CheckerSquare == 0 && SomeAlphaVaries(blocks)) {
      if (done + 8 <= count && SomeAlphaVaries(blocks + 64)) {
        PrefetchNextBlockRow(target + 48, step, ahead, 48);
        PrefetchSource(blocks + 64);
        BlendEightBlocks(blocks, target, step, rows, CheckerValue(x, y0), CheckerValue(x + CheckerSquare, y0));
        done += 8, blocks += 128, target += 96;
        continue;
      }
      BlendFourBlocks(blocks, target, step, rows, CheckerValue(x, y0));
    } else {
      FourBlocks<16> group;
      PrepareFourBlocks(blocks, x, y0, group);
      DecodeFourBlocks<Avx2>(target, step, rows, group);
    }
    done += 4, blocks += 64, target += 48;
  }
  return done;
}

// Blend255 of sixteen 16-bit lanes, each pixel's alpha spread from its own
// fourth lane; `base` is 255 * grey + 127. The division by 255 is Blend255's
// multiply-high.
inline __m256i Blend255Spread(__m256i channels, __m256i back, __m256i base, __m256i spread) {
  const __m256i alpha = _mm256_shuffle_epi8(channels, spread);
  const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(alpha, _mm256_sub_epi16(channels, back)), base);
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(kBy255))), 7);
}

// Eight 4-byte pixels of one checkerboard square blended, their three colour
// bytes in the first 12 bytes of each 128-bit half: opaque ones (the common
// case, one test) are only reordered.
DHTEX_ALWAYS_INLINE __m256i BlendedBgraBy8(__m256i source, __m256i back, __m256i base) {
  const __m256i alphas = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  if (_mm256_testc_si256(source, alphas)) return PackLanes(source);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i spread = _mm256_setr_epi8(6, -128, 6, -128, 6, -128, 6, -128, 14, -128, 14, -128, 14, -128, 14, -128, 6,
                                          -128, 6, -128, 6, -128, 6, -128, 14, -128, 14, -128, 14, -128, 14, -128);
  const __m256i low = Blend255Spread(_mm256_unpacklo_epi8(source, zero), back, base, spread);
  const __m256i high = Blend255Spread(_mm256_unpackhi_epi8(source, zero), back, base, spread);
  return PackLanes(_mm256_packus_epi16(low, high));
}

// The 4-byte blend eight pixels at a time, sixteen (one checkerboard square)
// a step where the row starts at a square's edge: the same steps as Blend255
// and PackLanes in each 128-bit half. Answers how many pixels it did (a
// multiple of 8); the 4 bytes after a half's 12 are left for the next pixels
// to overwrite only where they follow.
DHTEX_ALWAYS_INLINE int32_t BlendBgraRowBy8(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y) {
  int32_t i = 0;
  if (x % CheckerSquare == 0) {
    for (; i + 16 <= count; i += 16, target += 48, bgra += 64) {
      PrefetchSource(bgra);
      const uint8_t grey = CheckerValue(x + i, y);
      const __m256i back = _mm256_set1_epi16(grey);
      const __m256i base = _mm256_set1_epi16(static_cast<short>(255 * grey + 127));
      const __m256i first = BlendedBgraBy8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra)), back, base);
      const __m256i second = BlendedBgraBy8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 32)), back,
                                            base);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(first));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm256_extracti128_si256(first, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 24), _mm256_castsi256_si128(second));
      Store12Then(target + 36, _mm256_extracti128_si256(second, 1), i + 16 < count);
    }
  }
  for (; i + 8 <= count; i += 8, target += 24, bgra += 32) {
    // Eight pixels from a multiple of 8 lie in one square of the checkerboard.
    const uint8_t grey = CheckerValue(x + i, y);
    const __m256i back = _mm256_set1_epi16(grey);
    const __m256i base = _mm256_set1_epi16(static_cast<short>(255 * grey + 127));
    const __m256i pixels = BlendedBgraBy8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra)), back, base);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(pixels));
    Store12Then(target + 12, _mm256_extracti128_si256(pixels, 1), i + 16 <= count);
  }
  return i;
}

// Sixteen 5:5:5 words to their three channels widened to 8 bits, one a
// 16-bit lane (the widening of Widen5, sixteen at a time).
DHTEX_ALWAYS_INLINE void Widen555Channels(__m256i v, __m256i* blue, __m256i* green, __m256i* red) {
  const __m256i five = _mm256_set1_epi16(31);
  const __m256i b5 = _mm256_and_si256(v, five);
  const __m256i g5 = _mm256_and_si256(_mm256_srli_epi16(v, 5), five);
  const __m256i r5 = _mm256_and_si256(_mm256_srli_epi16(v, 10), five);
  *blue = _mm256_or_si256(_mm256_slli_epi16(b5, 3), _mm256_srli_epi16(b5, 2));
  *green = _mm256_or_si256(_mm256_slli_epi16(g5, 3), _mm256_srli_epi16(g5, 2));
  *red = _mm256_or_si256(_mm256_slli_epi16(r5, 3), _mm256_srli_epi16(r5, 2));
}

// Widening sixteen 2-byte pixels at a time; answers how many it did (a
// multiple of 16). Each twelve-byte piece is stored as 16 bytes that the
// next piece overwrites, but for the last, unless `followed`.
DHTEX_ALWAYS_INLINE int32_t Widen555RowBy16(uint8_t* target, const uint8_t* words, int32_t count, bool followed) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, target += 48, words += 32) {
    if (i % 32 == 0) PrefetchSource(words);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    __m256i blue, green, red;
    Widen555Channels(v, &blue, &green, &red);
    const __m256i blue_green = _mm256_or_si256(blue, _mm256_slli_epi16(green, 8));
    // Per 128-bit half: pixels 0-3 and 4-7 of that half's eight.
    const __m256i low = PackLanes(_mm256_unpacklo_epi16(blue_green, red));
    const __m256i high = PackLanes(_mm256_unpackhi_epi16(blue_green, red));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm256_castsi256_si128(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 24), _mm256_extracti128_si256(low, 1));
    Store12Then(target + 36, _mm256_extracti128_si256(high, 1), followed || i + 32 <= count);
  }
  return i;
}

void BlendBgraRow(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y) {
  const int32_t done = BlendBgraRowBy8(target, bgra, count & ~7, x, y);
  BlendBgraRowBy4(target + 3 * done, bgra + 4 * done, count - done, x + done, y);
}

void Widen555Row(uint8_t* target, const uint8_t* words, int32_t count) {
  // Eight left over after the sixteens follow the last sixteen.
  const int32_t done = Widen555RowBy16(target, words, count, (count & 15) != 0);
  Widen555RowBy8(target + 3 * done, words + 2 * done, count - done);
}

// RGBA block rows two blocks to a register, each block's in one half.
struct RgbaRowsBy256 {
  template <int32_t kBlockSize>
  static DHTEX_ALWAYS_INLINE void Row(uint8_t* row, const uint8_t* blocks, const __m128i palettes[4],
                                      const __m128i alphas[4], int32_t r) {
    constexpr int32_t kColours = kBlockSize - 8;
#pragma GCC unroll 2
    for (int32_t k = 0; k < 4; k += 2) {
      const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(palettes[k]), palettes[k + 1], 1);
      const __m256i mask = RowPairMask(kRowMasks.rgba, blocks[kBlockSize * k + kColours + 4 + r],
                                       blocks[kBlockSize * (k + 1) + kColours + 4 + r]);
      const __m128i alpha_low = kBlockSize == 16 ? AlphaRow(alphas[k], r) : alphas[k];
      const __m128i alpha_high = kBlockSize == 16 ? AlphaRow(alphas[k + 1], r) : alphas[k + 1];
      const __m256i alpha = _mm256_inserti128_si256(_mm256_castsi128_si256(alpha_low), alpha_high, 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 16 * k),
                          _mm256_or_si256(_mm256_shuffle_epi8(pair, mask), alpha));
    }
  }
};

// RGBA rows of eight colour-only blocks, from the top: each row from four
// shuffles, of blocks k and k + 4 in one register, put side by side again by
// the lane permutes of a pair of them.
DHTEX_ALWAYS_INLINE void EightRgbaOpaqueBlocks(const uint8_t* blocks, uint8_t* target, intptr_t step, int32_t rows) {
  __m256i palettes[4];
  EightPalettes<8>(blocks, palettes);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (int32_t r = 0; r < rows; ++r) {
    __m256i pieces[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      pieces[k] = _mm256_or_si256(
          _mm256_shuffle_epi8(palettes[k], RowPairMask(kRowMasks.rgba, blocks[8 * k + 4 + r], blocks[8 * k + 36 + r])),
          opaque);
    }
    uint8_t* row = target + r * step;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_permute2x128_si256(pieces[0], pieces[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 32), _mm256_permute2x128_si256(pieces[2], pieces[3], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 64), _mm256_permute2x128_si256(pieces[0], pieces[1], 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 96), _mm256_permute2x128_si256(pieces[2], pieces[3], 0x31));
  }
}

// The RGBA colour-only block run: eight blocks a step, four left over as
// the explicit-alpha run goes.
int32_t RgbaOpaqueBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                           intptr_t ahead) {
  int32_t done = 0;
  for (; done + 8 <= count; done += 8, blocks += 64, target += 128) {
    PrefetchNextBlockRow(target, step, ahead, 128);
    PrefetchSource(blocks);
    if (rows == 4) {
      EightRgbaOpaqueBlocks(blocks, target, step, 4);
    } else {
      EightRgbaOpaqueBlocks(blocks, target, step, rows);
    }
  }
  return done + RgbaBlockRuns<RgbaRowsBy256>::Opaque(blocks, count - done, target, step, rows, ahead);
}

// ---- Raw rows into the RGBA form, 256 bits at a time ----------------------

void RgbaFromBgraRow(uint8_t* target, const uint8_t* bgra, int32_t count, intptr_t ahead) {
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                        10, 9, 8, 11, 14, 13, 12, 15);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, target += 32, bgra += 32) {
    if (i % 16 == 0) {
      PrefetchAhead(target, ahead);
      PrefetchSource(bgra);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target),
                        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra)), swap));
  }
  RgbaFromBgraRowBy4(target, bgra, count - i, ahead);
}

// Eight 3-byte pixels a step, pixels 0-3 from a load at their first byte in
// the low half and 4-7 from one at byte 12 in the high; that load reads 4
// bytes past the eighth pixel, so it stops while two more pixels follow and
// the 128-bit loop takes the rest.
int32_t RgbaFromBgrRow(uint8_t* target, const uint8_t* bgr, int32_t count, intptr_t ahead) {
  const __m256i spread = _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 2, 1, 0, -128,
                                          5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t i = 0;
  for (; i + 10 <= count; i += 8, target += 32, bgr += 24) {
    if (i % 16 == 0) {
      PrefetchAhead(target, ahead);  // a line of 64 bytes in two steps
      PrefetchSource(bgr);
    }
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target),
                        _mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), opaque));
  }
  return i + RgbaFromBgrRowBy16(target, bgr, count - i, ahead);
}

// Sixteen 5:5:5 words a step (`count` a multiple of 8): as the 128-bit loop,
// in both halves, whose pixels 0-3 and 4-7 are put side by side again.
void RgbaWiden555Row(uint8_t* target, const uint8_t* words, int32_t count, intptr_t ahead) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, target += 64, words += 32) {
    PrefetchAhead(target, ahead);
    if (i % 32 == 0) PrefetchSource(words);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    __m256i blue, green, red;
    Widen555Channels(v, &blue, &green, &red);
    const __m256i red_green = _mm256_or_si256(red, _mm256_slli_epi16(green, 8));
    const __m256i blue_alpha = _mm256_or_si256(blue, _mm256_set1_epi16(static_cast<short>(0xFF00)));
    const __m256i low = _mm256_unpacklo_epi16(red_green, blue_alpha);
    const __m256i high = _mm256_unpackhi_epi16(red_green, blue_alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 32), _mm256_permute2x128_si256(low, high, 0x31));
  }
  RgbaWiden555RowBy8(target, words, count - i, ahead);
}

}  // namespace

const RowKernels kAvx2Kernels = {OpaqueBlockRun,  AlphaBlockRun,      BlendBgraRow,
                                 Widen555Row,     RgbaOpaqueBlockRun, RgbaBlockRuns<RgbaRowsBy256>::Alpha,
                                 RgbaFromBgraRow, RgbaFromBgrRow,     RgbaWiden555Row};

}  // namespace dhtex::simd

DHTEX_END_TARGET
#endif
