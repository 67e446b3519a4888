// SPDX-License-Identifier: MIT
// What both x86 levels share: the stores of twelve-byte pieces, the exact
// blends of 16-bit lanes, the palettes of four blocks, the one loop of a
// block run, and the 128-bit row loops that the wider level also runs for
// its last pixels. The WebAssembly SIMD build compiles the SSSE3 level's
// copy too, through emscripten's translation of these intrinsics.
//
// Each level file includes this header inside its target region, after
// <immintrin.h>, <cstring>, texture.h, row_kernels.h and row_masks.h, so
// that each compiles a copy of its own for its own instructions. Everything
// here has internal linkage: the linker can never hand the SSSE3 level the
// copy compiled for AVX2.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "row_kernels.h"
#include "row_masks.h"
#include "texture.h"

namespace dhtex::simd {
namespace {

// ---- Twelve-byte pieces and their stores ---------------------------------

inline __m128i LoadMask(const uint8_t mask[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(mask)); }

// Twelve bytes: the first three of each 4-byte lane.
inline __m128i PackLanes(__m128i lanes) { return _mm_shuffle_epi8(lanes, LoadMask(kRowMasks.pack_placed[0])); }

inline void Store12(uint8_t* target, __m128i bytes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(target), bytes);
  const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(target + 8, &last, 4);
}

// Four twelve-byte pieces side by side (row_masks.h): 48 bytes in three
// whole stores.
inline void Store48(uint8_t* target, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 32), _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

// Twelve bytes in one store, and four more after them that the next four
// pixels of the same row overwrite: only where such pixels follow in the
// same call (`followed`), else exactly twelve.
inline void Store12Then(uint8_t* target, __m128i bytes, bool followed) {
  if (followed) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), bytes);
  } else {
    Store12(target, bytes);
  }
}

// ---- Exact blends of 16-bit lanes ----------------------------------------

// a * S + (m - a) * B + m / 2 is computed as a * (S - B) + (m * B + m / 2):
// the product may leave 16 bits, but the sum is at most 65152 and 16-bit
// arithmetic wraps, so the low 16 bits are exact. The multiply-shift forms
// equal the divisions by 15 and by 255 over all values they meet.
inline __m128i Blend15(__m128i source, __m128i background, __m128i alpha) {
  const __m128i base = _mm_add_epi16(_mm_mullo_epi16(background, _mm_set1_epi16(15)), _mm_set1_epi16(7));
  const __m128i v = _mm_add_epi16(_mm_mullo_epi16(alpha, _mm_sub_epi16(source, background)), base);  // at most 3832
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(0x8889))), 3);
}
// v / 255 is (v * kBy255) >> 23 for every 16-bit v.
inline constexpr uint16_t kBy255 = 0x8081;
inline __m128i Blend255(__m128i source, __m128i background, __m128i alpha) {
  const __m128i base = _mm_add_epi16(_mm_mullo_epi16(background, _mm_set1_epi16(255)), _mm_set1_epi16(127));
  const __m128i v = _mm_add_epi16(_mm_mullo_epi16(alpha, _mm_sub_epi16(source, background)), base);  // at most 65152
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(kBy255))), 7);
}

// ---- Four blocks side by side --------------------------------------------

inline __m128i Load8(const uint8_t* bytes) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)); }

// The palette arithmetic over one register width (Lanes128 here, Lanes256
// at AVX2): each 32-bit lane holds one block's two 5:6:5 end colours, the
// first in its low 16 bits.
struct Lanes128 {
  using V = __m128i;
  static V Set16(int value) { return _mm_set1_epi16(static_cast<short>(value)); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V MulHi16(V a, V b) { return _mm_mulhi_epu16(a, b); }
  template <int kBits>
  static V Slli16(V a) {
    return _mm_slli_epi16(a, kBits);
  }
  // The two 16-bit halves of each 32-bit lane swapped.
  static V SwapWordsMask() { return _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13); }
  static V SwapWords(V a) { return _mm_shuffle_epi8(a, SwapWordsMask()); }
  static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V UnpackLo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V UnpackHi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  // For the blends of sixteen pixels a row (BlendedRegister).
  static V UnpackLo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  static V UnpackHi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  static V Shuffle8(V a, V mask) { return _mm_shuffle_epi8(a, mask); }
  static V MulAddBytes(V a, V b) { return _mm_maddubs_epi16(a, b); }
  static V PackUs16(V a, V b) { return _mm_packus_epi16(a, b); }
  static V PairMask(int32_t i, int32_t half) { return LoadMask(kPairMasks.bytes[i][half]); }
};

// (a * colour + (15 - a) * grey + 7) / 15 of the 16-bit lanes of (colour,
// grey) and (a, 15 - a) byte pairs; the multiply-high by 4370 equals the
// division by 15 of every sum up to 3832.
template <class L>
DHTEX_ALWAYS_INLINE typename L::V BlendedLanes(typename L::V colour_grey, typename L::V alpha_pairs) {
  return L::MulHi16(L::Add16(L::MulAddBytes(colour_grey, alpha_pairs), L::Set16(7)), L::Set16(4370));
}

// Register kRegister of a 48-byte row blended (in each 128-bit half, 256
// bits wide: a row of each of two groups of blocks): its colour bytes, the
// pairs of pixels 0-7 and 8-15, and the grey in every byte.
template <class L, int32_t kRegister>
DHTEX_ALWAYS_INLINE typename L::V BlendedRegister(typename L::V colours, typename L::V pairs_low,
                                                  typename L::V pairs_high, typename L::V greys) {
  const typename L::V low_pairs = kRegister == 2 ? pairs_high : pairs_low;
  const typename L::V high_pairs = kRegister == 0 ? pairs_low : pairs_high;
  const typename L::V low = BlendedLanes<L>(L::UnpackLo8(colours, greys),
                                            L::Shuffle8(low_pairs, L::PairMask(kRegister, 0)));
  const typename L::V high = BlendedLanes<L>(L::UnpackHi8(colours, greys),
                                             L::Shuffle8(high_pairs, L::PairMask(kRegister, 1)));
  return L::PackUs16(low, high);
}

// Of each 32-bit lane's two 16-bit channel values x (low) and y (high), the
// palette's thirds (2x + y) / 3 (low) and (x + 2y) / 3 (high): twice the
// lane plus its halves swapped; the multiply-high is exact for sums up to 765.
template <class L>
DHTEX_ALWAYS_INLINE typename L::V Thirds(typename L::V ends) {
  return L::MulHi16(L::Add16(L::Add16(ends, ends), L::SwapWords(ends)), L::Set16(21846));
}

// The palettes of the blocks whose end colours `ends` holds, each a 128-bit
// lane of four blue-green-red words: palettes[k] of block k (and, 256 bits
// wide, of block k + 4 in the high half). Each field is widened by one
// multiply-high of the field alone in its word: x * 33 / 4 of 5 bits and
// x * 65 / 16 of 6, rounded down, are x << 3 | x >> 2 and x << 2 | x >> 4.
// With kBlended,
// each block's entries are blended over its grey with one alpha: block k's
// in both 16-bit halves of 32-bit lane k of `greys` and `alphas` (alpha 15
// leaves them as they are; 128 bits only).
template <class L, bool kBlended = false>
DHTEX_ALWAYS_INLINE void PalettesFromEnds(typename L::V ends, typename L::V palettes[4],
                                          typename L::V greys = typename L::V{},
                                          typename L::V alphas = typename L::V{}) {
  using V = typename L::V;
  const V blue = L::MulHi16(L::template Slli16<11>(ends), L::Set16(264));
  const V green = L::MulHi16(L::And(ends, L::Set16(0x07E0)), L::Set16(8320));
  const V red = L::MulHi16(L::And(ends, L::Set16(0xF800)), L::Set16(264));
  V channels[6] = {blue, green, red, Thirds<L>(blue), Thirds<L>(green), Thirds<L>(red)};
  if constexpr (kBlended) {
    for (V& channel : channels) channel = Blend15(channel, greys, alphas);
  }
  // Entries 0 and 1, and 2 and 3, as blue | green << 8 words beside red words.
  const V blue_green = L::Or(channels[0], L::template Slli16<8>(channels[1]));
  const V blue_green_thirds = L::Or(channels[3], L::template Slli16<8>(channels[4]));
  const V ends01 = L::UnpackLo16(blue_green, channels[2]), ends23 = L::UnpackHi16(blue_green, channels[2]);
  const V thirds01 = L::UnpackLo16(blue_green_thirds, channels[5]);
  const V thirds23 = L::UnpackHi16(blue_green_thirds, channels[5]);
  palettes[0] = L::UnpackLo64(ends01, thirds01);
  palettes[1] = L::UnpackHi64(ends01, thirds01);
  palettes[2] = L::UnpackLo64(ends23, thirds23);
  palettes[3] = L::UnpackHi64(ends23, thirds23);
}

// The palettes of four blocks, each a register of four blue-green-red words,
// from their colour blocks: the first at `colours`, each next one
// kBlockSize (8 or 16) bytes on; kBlended as for PalettesFromEnds.
template <int32_t kBlockSize, bool kBlended = false>
inline void FourPalettes(const uint8_t* colours, __m128i palettes[4], __m128i greys = __m128i{},
                         __m128i alphas = __m128i{}) {
  // Colour and index words of blocks 0 and 1, and of 2 and 3.
  __m128i pair01, pair23;
  if constexpr (kBlockSize == 8) {
    pair01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours));
    pair23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 16));
  } else {
    pair01 = _mm_unpacklo_epi64(Load8(colours), Load8(colours + kBlockSize));
    pair23 = _mm_unpacklo_epi64(Load8(colours + 2 * kBlockSize), Load8(colours + 3 * kBlockSize));
  }
  // One block's two colours in each 32-bit lane.
  const __m128i ends = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(pair01), _mm_castsi128_ps(pair23), _MM_SHUFFLE(2, 0, 2, 0)));
  PalettesFromEnds<Lanes128, kBlended>(ends, palettes, greys, alphas);
}

// A block's 16 alphas, a byte each, row by row, left to right.
inline __m128i Nibbles(const uint8_t* alpha_block) {
  const __m128i bytes = Load8(alpha_block);
  const __m128i low = _mm_and_si128(bytes, _mm_set1_epi8(15));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(15));
  return _mm_unpacklo_epi8(low, high);
}

// Four blocks side by side, as a run hands them to its level's rows: blocks
// of kBlockSize bytes (8: colour only, 16: explicit alpha), the first at
// `blocks`.
template <int32_t kBlockSize>
struct FourBlocks {
  static constexpr int32_t kColours = kBlockSize - 8;  // offset of the colour block
  const uint8_t* blocks;
  __m128i palettes[4];
  // Blocks with explicit alpha: block k is blended pixel by pixel over
  // Grey(k) where bit k of `mixed` is set; else its rows are its palette's
  // colours, which PrepareFourBlocks has blended where its sixteen alphas are
  // equal. Block 0 starts at picture column x of block row y.
  uint32_t mixed;
  int32_t x, y;

  uint32_t Index(int32_t k, int32_t r) const { return blocks[k * kBlockSize + kColours + 4 + r]; }
  bool Mixed(int32_t k) const { return ((mixed >> k) & 1) != 0; }
  // A block lies in one square of the checkerboard: one grey a block.
  uint8_t Grey(int32_t k) const { return CheckerValue(x + 4 * k, y); }
};

// The palettes of the four blocks from `blocks` on (at column x of block
// row y), and, with explicit alpha, how each is blended: a block of sixteen
// equal alphas is its palette blended once, the others pixel by pixel.
template <int32_t kBlockSize>
DHTEX_ALWAYS_INLINE void PrepareFourBlocks(const uint8_t* blocks, int32_t x, int32_t y, FourBlocks<kBlockSize>& group) {
  group.blocks = blocks;
  group.mixed = 0;
  group.x = x;
  group.y = y;
  const uint8_t* colours = blocks + FourBlocks<kBlockSize>::kColours;
  if constexpr (kBlockSize == 16) {
    uint64_t nibbles[4];
    std::memcpy(nibbles, blocks, 8);
    std::memcpy(nibbles + 1, blocks + 16, 8);
    std::memcpy(nibbles + 2, blocks + 32, 8);
    std::memcpy(nibbles + 3, blocks + 48, 8);
    if ((nibbles[0] & nibbles[1] & nibbles[2] & nibbles[3]) != ~uint64_t{0}) {
      // Each block's alpha and grey in both halves of its 32-bit lane;
      // blocks blended pixel by pixel keep their colours (alpha 15).
      uint64_t alphas[2] = {0, 0}, greys[2] = {0, 0};
      for (int32_t k = 0; k < 4; ++k) {
        uint64_t alpha = nibbles[k] & 15;
        if (nibbles[k] != alpha * 0x1111111111111111u) {
          group.mixed |= 1u << k;
          alpha = 15;
        }
        const int32_t shift = 32 * (k & 1);
        alphas[k >> 1] |= (alpha * 0x00010001u) << shift;
        greys[k >> 1] |= (uint64_t{group.Grey(k)} * 0x00010001u) << shift;
      }
      FourPalettes<kBlockSize, true>(
          colours, group.palettes, _mm_set_epi64x(static_cast<long long>(greys[1]), static_cast<long long>(greys[0])),
          _mm_set_epi64x(static_cast<long long>(alphas[1]), static_cast<long long>(alphas[0])));
      return;
    }
  }
  FourPalettes<kBlockSize>(colours, group.palettes);
}

// Whether the alphas of some block of the four differ among themselves.
inline bool SomeAlphaVaries(const uint8_t* blocks) {
  for (int32_t k = 0; k < 4; ++k) {
    uint64_t nibbles;
    std::memcpy(&nibbles, blocks + 16 * k, 8);
    if (nibbles != (nibbles & 15) * 0x1111111111111111u) return true;
  }
  return false;
}

// ---- The one loop of a block run -----------------------------------------
//
// A level is a struct with
//   Register            its palette register (__m128i or __m256i),
//   Widen(palette)      a 128-bit palette as that register,
//   kRowsAtOnce         how many block rows its Rows step decodes (1 or 2),
//   Rows<kMixed>(target, step, r, rows, group, palettes)
//                       block rows r .. r + kRowsAtOnce - 1 (those below
//                       `rows`) of four blocks; kMixed: some block is
//                       blended pixel by pixel.

template <class Level, bool kMixed, int32_t kBlockSize>
DHTEX_ALWAYS_INLINE void RowsOfFourBlocks(uint8_t* target, intptr_t step, int32_t rows,
                                          const FourBlocks<kBlockSize>& group,
                                          const typename Level::Register palettes[4]) {
  // The bottom row first: up through memory, the canvas's own order, which
  // the processor's prefetchers follow best.
  for (int32_t r = (rows - 1) / Level::kRowsAtOnce * Level::kRowsAtOnce; r >= 0; r -= Level::kRowsAtOnce) {
    Level::template Rows<kMixed>(target, step, r, rows, group, palettes);
  }
}

template <class Level, int32_t kBlockSize>
DHTEX_ALWAYS_INLINE void DecodeFourBlocks(uint8_t* target, intptr_t step, int32_t rows,
                                          const FourBlocks<kBlockSize>& group) {
  const typename Level::Register palettes[4] = {Level::Widen(group.palettes[0]), Level::Widen(group.palettes[1]),
                                                Level::Widen(group.palettes[2]), Level::Widen(group.palettes[3])};
  if (kBlockSize == 16 && group.mixed != 0) {
    RowsOfFourBlocks<Level, true>(target, step, rows, group, palettes);
  } else if (rows == 4) {
    // All block rows but the picture's last: a constant count, which the
    // compiler can unroll.
    RowsOfFourBlocks<Level, false>(target, step, 4, group, palettes);
  } else {
    RowsOfFourBlocks<Level, false>(target, step, rows, group, palettes);
  }
}

// The cache lines of the next block row under `bytes` bytes of each of the
// four rows from `target`, asked for writing (`ahead` as RowKernels has it;
// nothing where it is 0). The processor's own prefetchers start the stream
// of each picture row afresh at every block row, and a block run that
// waits for memory at each start is slower into an output the caches do not
// hold (figures: docs/performance.md). Every line of a row meets
// at least one of the addresses: `bytes` and the distance between them are
// at most 64 apart.
DHTEX_ALWAYS_INLINE void PrefetchNextBlockRow(const uint8_t* target, intptr_t step, intptr_t ahead, int32_t bytes) {
  if (ahead == 0) return;
#pragma GCC unroll 4
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(target + r * step + ahead + offset, 1, 3);
  }
}

// The line at `target + ahead`, asked for writing, where `ahead` is not 0.
inline void PrefetchAhead(const uint8_t* target, intptr_t ahead) {
  if (ahead != 0) __builtin_prefetch(target + ahead, 1, 3);
}

// Runs of four blocks at a time; each level's wrapper compiles its own copy,
// so that the group stays in registers and the rows are inlined into it.
template <class Level, int32_t kBlockSize>
DHTEX_ALWAYS_INLINE int32_t DecodeBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step,
                                           int32_t rows, intptr_t ahead, int32_t x0, int32_t y0) {
  int32_t done = 0;
  for (; done + 4 <= count; done += 4, blocks += 4 * kBlockSize, target += 48) {
    PrefetchNextBlockRow(target, step, ahead, 48);
    if (kBlockSize == 16 || done % 8 == 0) PrefetchSource(blocks);
    FourBlocks<kBlockSize> group;
    PrepareFourBlocks(blocks, x0 + 4 * done, y0, group);
    DecodeFourBlocks<Level>(target, step, rows, group);
  }
  return done;
}

// A level's two block-run kernels: the one loop above, compiled for it.
template <class Level>
struct BlockRuns {
  static int32_t Opaque(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                        intptr_t ahead) {
    return DecodeBlockRun<Level, 8>(blocks, count, target, step, rows, ahead, 0, 0);
  }
  static int32_t Alpha(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                       intptr_t ahead, int32_t x0, int32_t y0) {
    return DecodeBlockRun<Level, 16>(blocks, count, target, step, rows, ahead, x0, y0);
  }
};

// ---- Rows of raw pixels, 128 bits at a time ------------------------------
//
// The SSSE3 level's row kernels; the AVX2 level runs them for the pixels
// left after its own wider steps.

// The 4-byte blend four pixels at a time (`x` and `count` multiples of 4).
DHTEX_ALWAYS_INLINE void BlendBgraRowBy4(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y) {
  const __m128i zero = _mm_setzero_si128();
  // Each pixel's alpha in all four of its 16-bit lanes.
  const __m128i spread = _mm_setr_epi8(6, -128, 6, -128, 6, -128, 6, -128, 14, -128, 14, -128, 14, -128, 14, -128);
  const __m128i opaque = _mm_set1_epi8(-1);
  for (int32_t i = 0; i + 4 <= count; i += 4, target += 12, bgra += 16) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
    // Sixteen opaque pixels in a row, the common case, in one test (once for
    // each sixteen, so that mixed rows pay it only once): pixels i .. i + 15,
    // all of this call's.
    if (i % 16 == 0 && i + 16 <= count) {
      const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 16));
      const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 32));
      const __m128i s3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 48));
      const __m128i all = _mm_and_si128(_mm_and_si128(source, s1), _mm_and_si128(s2, s3));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(all, opaque)) & 0x8888) == 0x8888) {
        Store48(target, PackLanes(source), PackLanes(s1), PackLanes(s2), PackLanes(s3));
        i += 12, target += 36, bgra += 48;  // and the loop's own step
        continue;
      }
    }
    // Four pixels from a multiple of 4 lie in one square of the checkerboard.
    const uint8_t grey = CheckerValue(x + i, y);
    const __m128i back = _mm_set1_epi16(grey);
    const bool followed = i + 8 <= count;
    // Four opaque pixels are their own colours, four transparent ones the grey.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(source, opaque)) & 0x8888) == 0x8888) {
      Store12Then(target, PackLanes(source), followed);
      continue;
    }
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(source, zero)) & 0x8888) == 0x8888) {
      Store12Then(target, _mm_set1_epi8(static_cast<char>(grey)), followed);
      continue;
    }
    const __m128i low = _mm_unpacklo_epi8(source, zero), high = _mm_unpackhi_epi8(source, zero);
    const __m128i low_alpha = _mm_shuffle_epi8(low, spread), high_alpha = _mm_shuffle_epi8(high, spread);
    Store12Then(target, PackLanes(_mm_packus_epi16(Blend255(low, back, low_alpha), Blend255(high, back, high_alpha))),
                followed);
  }
}

inline __m128i Widen5Lanes(__m128i field) { return _mm_or_si128(_mm_slli_epi16(field, 3), _mm_srli_epi16(field, 2)); }

// 5:5:5 words widened eight at a time (`count` a multiple of 8).
DHTEX_ALWAYS_INLINE void Widen555RowBy8(uint8_t* target, const uint8_t* words, int32_t count) {
  const __m128i five = _mm_set1_epi16(31);
  for (int32_t i = 0; i < count; i += 8, target += 24, words += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i blue = Widen5Lanes(_mm_and_si128(v, five));
    const __m128i green = Widen5Lanes(_mm_and_si128(_mm_srli_epi16(v, 5), five));
    const __m128i red = Widen5Lanes(_mm_and_si128(_mm_srli_epi16(v, 10), five));
    const __m128i blue_green = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), PackLanes(_mm_unpacklo_epi16(blue_green, red)));
    Store12Then(target + 12, PackLanes(_mm_unpackhi_epi16(blue_green, red)), i + 16 <= count);
  }
}

// ---- The RGBA form, 128 bits at a time ---------------------------------
//
// Top-down red-green-blue-alpha, 4 bytes a pixel: a block row of four
// pixels is one register, nothing is blended.

inline void Store16(uint8_t* target, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(target), bytes); }

// Opaque alpha in byte 3 of each 32-bit lane.
inline __m128i OpaqueAlphas() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }

// Of a block's 16 alphas widened to bytes (Nibbles, x 17), row r's four in
// byte 3 of each 32-bit lane.
inline __m128i AlphaRow(__m128i alphas, int32_t r) {
  const __m128i row0 = _mm_setr_epi8(-128, -128, -128, 0, -128, -128, -128, 1, -128, -128, -128, 2, -128, -128, -128,
                                     3);
  // Adding 4r to a mask byte of 0x80 keeps its top bit: it still gives 0.
  return _mm_shuffle_epi8(alphas, _mm_add_epi8(row0, _mm_set1_epi8(static_cast<char>(4 * r))));
}

// One RGBA picture row r of four blocks, 128 bits a block: the SSSE3
// level's, and the AVX2 level's unless it has its own.
struct RgbaRowsBy128 {
  template <int32_t kBlockSize>
  static DHTEX_ALWAYS_INLINE void Row(uint8_t* row, const uint8_t* blocks, const __m128i palettes[4],
                                      const __m128i alphas[4], int32_t r) {
    constexpr int32_t kColours = kBlockSize - 8;
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t index = blocks[kBlockSize * k + kColours + 4 + r];
      const __m128i pixels = _mm_shuffle_epi8(palettes[k], LoadMask(kRowMasks.rgba[index]));
      Store16(row + 16 * k, _mm_or_si128(pixels, kBlockSize == 16 ? AlphaRow(alphas[k], r) : alphas[k]));
    }
  }
};

// Runs of four blocks at a time into RGBA rows: kBlockSize 8 opaque, 16
// with their alphas.
template <int32_t kBlockSize, class Rows = RgbaRowsBy128>
DHTEX_ALWAYS_INLINE int32_t DecodeRgbaBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step,
                                               int32_t rows, intptr_t ahead) {
  constexpr int32_t kColours = kBlockSize - 8;
  int32_t done = 0;
  for (; done + 4 <= count; done += 4, blocks += 4 * kBlockSize, target += 64) {
    PrefetchNextBlockRow(target, step, ahead, 64);
    if (kBlockSize == 16 || done % 8 == 0) PrefetchSource(blocks);
    __m128i palettes[4];
    FourPalettes<kBlockSize>(blocks + kColours, palettes);
    __m128i alphas[4];
    for (int32_t k = 0; k < 4; ++k) {
      if constexpr (kBlockSize == 16) {
        const __m128i nibbles = Nibbles(blocks + kBlockSize * k);
        alphas[k] = _mm_or_si128(nibbles, _mm_slli_epi16(nibbles, 4));  // x 17: no nibble leaves its byte
      } else {
        alphas[k] = OpaqueAlphas();
      }
    }
    for (int32_t r = 0; r < rows; ++r) Rows::template Row<kBlockSize>(target + r * step, blocks, palettes, alphas, r);
  }
  return done;
}

template <class Rows = RgbaRowsBy128>
struct RgbaBlockRuns {
  static int32_t Opaque(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                        intptr_t ahead) {
    return DecodeRgbaBlockRun<8, Rows>(blocks, count, target, step, rows, ahead);
  }
  static int32_t Alpha(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                       intptr_t ahead) {
    return DecodeRgbaBlockRun<16, Rows>(blocks, count, target, step, rows, ahead);
  }
};

// Blue and red swapped in each 32-bit lane.
inline __m128i SwapBlueRed(__m128i pixels) {
  return _mm_shuffle_epi8(pixels, _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
}

DHTEX_ALWAYS_INLINE void RgbaFromBgraRowBy4(uint8_t* target, const uint8_t* bgra, int32_t count, intptr_t ahead) {
  for (int32_t i = 0; i + 4 <= count; i += 4, target += 16, bgra += 16) {
    if (i % 16 == 0) {
      PrefetchAhead(target, ahead);
      PrefetchSource(bgra);
    }
    Store16(target, SwapBlueRed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra))));
  }
}

// Four 3-byte pixels from bytes 0-11 of `bgr` as opaque red-green-blue-alpha.
inline __m128i RgbaFromBgr12(__m128i bgr) {
  const __m128i spread = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  return _mm_or_si128(_mm_shuffle_epi8(bgr, spread), OpaqueAlphas());
}

// Sixteen pixels from three whole loads (48 bytes, exactly theirs) a step.
DHTEX_ALWAYS_INLINE int32_t RgbaFromBgrRowBy16(uint8_t* target, const uint8_t* bgr, int32_t count, intptr_t ahead) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, target += 64, bgr += 48) {
    PrefetchAhead(target, ahead);
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
    const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
    Store16(target, RgbaFromBgr12(s0));
    Store16(target + 16, RgbaFromBgr12(_mm_alignr_epi8(s1, s0, 12)));
    Store16(target + 32, RgbaFromBgr12(_mm_alignr_epi8(s2, s1, 8)));
    Store16(target + 48, RgbaFromBgr12(_mm_srli_si128(s2, 4)));
  }
  return i;
}

// 5:5:5 words widened eight at a time (`count` a multiple of 8): red | green
// << 8 beside blue | 0xFF << 8 make the pixels' bytes in order.
DHTEX_ALWAYS_INLINE void RgbaWiden555RowBy8(uint8_t* target, const uint8_t* words, int32_t count, intptr_t ahead) {
  const __m128i five = _mm_set1_epi16(31);
  for (int32_t i = 0; i < count; i += 8, target += 32, words += 16) {
    if (i % 16 == 0) PrefetchAhead(target, ahead);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i blue = Widen5Lanes(_mm_and_si128(v, five));
    const __m128i green = Widen5Lanes(_mm_and_si128(_mm_srli_epi16(v, 5), five));
    const __m128i red = Widen5Lanes(_mm_and_si128(_mm_srli_epi16(v, 10), five));
    const __m128i red_green = _mm_or_si128(red, _mm_slli_epi16(green, 8));
    const __m128i blue_alpha = _mm_or_si128(blue, _mm_set1_epi16(static_cast<short>(0xFF00)));
    Store16(target, _mm_unpacklo_epi16(red_green, blue_alpha));
    Store16(target + 16, _mm_unpackhi_epi16(red_green, blue_alpha));
  }
}

}  // namespace
}  // namespace dhtex::simd
