#include "simd_rows.h"

#include <cstring>

#include "texture.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DHTEX_HAVE_SSSE3 1
#define DHTEX_SSSE3 __attribute__((target("ssse3")))
#define DHTEX_AVX2 __attribute__((target("avx2")))
#else
#define DHTEX_SSSE3
#endif

namespace dhtex::simd {

Instructions ChooseInstructions(Instructions most) {
#ifdef DHTEX_HAVE_SSSE3
  if (most == Instructions::Plain || !__builtin_cpu_supports("ssse3")) return Instructions::Plain;
  return most == Instructions::Avx2 && __builtin_cpu_supports("avx2") ? Instructions::Avx2 : Instructions::Ssse3;
#else
  (void)most;
  return Instructions::Plain;
#endif
}

namespace {

// Shuffle masks for each index byte of a block row, built by the compiler.
// `packed`: bytes 3k .. 3k+2 take palette entry ((index >> 2k) AND 3), the
// last four bytes nothing. `lanes`: bytes 4k .. 4k+2 take that entry, byte
// 4k+3 nothing.
struct RowMasks {
  alignas(16) uint8_t packed[256][16];
  alignas(16) uint8_t lanes[256][16];
};

constexpr RowMasks MakeRowMasks() {
  RowMasks masks{};
  for (uint32_t index = 0; index < 256; ++index) {
    for (uint32_t byte = 0; byte < 16; ++byte) masks.packed[index][byte] = masks.lanes[index][byte] = 0x80;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t entry = (index >> (2 * k)) & 3;
      for (uint32_t byte = 0; byte < 3; ++byte) {
        masks.packed[index][3 * k + byte] = static_cast<uint8_t>(4 * entry + byte);
        masks.lanes[index][4 * k + byte] = static_cast<uint8_t>(4 * entry + byte);
      }
    }
  }
  return masks;
}

constexpr RowMasks kRowMasks = MakeRowMasks();

}  // namespace

#ifdef DHTEX_HAVE_SSSE3
namespace {

// Twelve bytes: the first three of each 4-byte lane.
DHTEX_SSSE3 inline __m128i PackLanes(__m128i lanes) {
  return _mm_shuffle_epi8(lanes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128));
}

DHTEX_SSSE3 inline void Store12(uint8_t* target, __m128i bytes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(target), bytes);
  const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(target + 8, &last, 4);
}

// Four twelve-byte pieces side by side: 48 bytes in three whole stores.
DHTEX_SSSE3 inline void Store48(uint8_t* target, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 32), _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

// Twelve bytes in one store, and four more after them that the next four
// pixels of the same row overwrite: only where such pixels follow in the
// same call (`followed`), else exactly twelve.
DHTEX_SSSE3 inline void Store12Then(uint8_t* target, __m128i bytes, bool followed) {
  if (followed) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), bytes);
  } else {
    Store12(target, bytes);
  }
}

// Exact blends of 16-bit lanes. a * S + (m - a) * B + m / 2 is computed as
// a * (S - B) + (m * B + m / 2): the product may leave 16 bits, but the sum is
// at most 65152 and 16-bit arithmetic wraps, so the low 16 bits are exact. The
// multiply-shift forms equal the divisions by 15 and by 255 over all values
// they meet.
DHTEX_SSSE3 inline __m128i Blend15(__m128i source, __m128i background, __m128i alpha) {
  const __m128i base = _mm_add_epi16(_mm_mullo_epi16(background, _mm_set1_epi16(15)), _mm_set1_epi16(7));
  const __m128i v = _mm_add_epi16(_mm_mullo_epi16(alpha, _mm_sub_epi16(source, background)), base);  // at most 3832
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(0x8889))), 3);
}
DHTEX_SSSE3 inline __m128i Blend255(__m128i source, __m128i background, __m128i alpha) {
  const __m128i base = _mm_add_epi16(_mm_mullo_epi16(background, _mm_set1_epi16(255)), _mm_set1_epi16(127));
  __m128i v = _mm_add_epi16(_mm_mullo_epi16(alpha, _mm_sub_epi16(source, background)), base);  // at most 65152
  v = _mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8));
  return _mm_srli_epi16(v, 8);
}

}  // namespace
#endif

#ifdef DHTEX_HAVE_SSSE3
namespace {

// Lanes 2k and 2k+1 hold one channel of c0 and c1 of block k; the answer's
// 32-bit lanes hold, per block, that channel of palette entries 0 to 3 in
// 16-bit halves: for blocks 0 and 1 in `first`, 2 and 3 in `second`.
DHTEX_SSSE3 inline void PaletteChannel(__m128i ends, __m128i& first, __m128i& second) {
  const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ends, 0xB1), 0xB1);
  // (2 x + y) / 3 with y the other end; exact for sums up to 765.
  const __m128i thirds = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(ends, ends), swapped), _mm_set1_epi16(21846));
  first = _mm_unpacklo_epi32(ends, thirds);
  second = _mm_unpackhi_epi32(ends, thirds);
}

}  // namespace
#endif

#ifdef DHTEX_HAVE_SSSE3
namespace {

DHTEX_SSSE3 inline __m128i Load8(const uint8_t* bytes) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
}

// The palettes of four blocks, each a register of four blue-green-red words,
// and their index bytes (one 32-bit word a block, row 0 lowest), from their
// colour blocks. The indices stay in registers: no store and reload.
DHTEX_SSSE3 inline void FourPalettes(const uint8_t* colours, int32_t block_size, __m128i palettes[4],
                                     uint32_t index_words[4]) {
  const __m128i pair01 = _mm_unpacklo_epi64(Load8(colours), Load8(colours + block_size));
  const __m128i pair23 = _mm_unpacklo_epi64(Load8(colours + 2 * block_size), Load8(colours + 3 * block_size));
  // Colour words of the four blocks (dwords 0 and 2 of each pair), and their index bytes.
  const __m128i ends = _mm_unpacklo_epi64(_mm_shuffle_epi32(pair01, 0x08), _mm_shuffle_epi32(pair23, 0x08));
  const __m128i indices = _mm_unpacklo_epi64(_mm_shuffle_epi32(pair01, 0x0D), _mm_shuffle_epi32(pair23, 0x0D));
  const __m128i b5 = _mm_and_si128(ends, _mm_set1_epi16(31));
  const __m128i g6 = _mm_and_si128(_mm_srli_epi16(ends, 5), _mm_set1_epi16(63));
  const __m128i r5 = _mm_srli_epi16(ends, 11);
  const __m128i blue = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
  const __m128i green = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
  const __m128i red = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
  __m128i blue01, blue23, green01, green23, red01, red23;
  PaletteChannel(blue, blue01, blue23);
  PaletteChannel(green, green01, green23);
  PaletteChannel(red, red01, red23);
  // Entries as blue | green << 8 | red << 16.
  const __m128i bg01 = _mm_or_si128(blue01, _mm_slli_epi16(green01, 8));
  const __m128i bg23 = _mm_or_si128(blue23, _mm_slli_epi16(green23, 8));
  palettes[0] = _mm_unpacklo_epi16(bg01, red01);
  palettes[1] = _mm_unpackhi_epi16(bg01, red01);
  palettes[2] = _mm_unpacklo_epi16(bg23, red23);
  palettes[3] = _mm_unpackhi_epi16(bg23, red23);
  index_words[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(indices));
  index_words[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(indices, 4)));
  index_words[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(indices, 8)));
  index_words[3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(indices, 12)));
}

// One block row of four opaque pixels: twelve bytes.
DHTEX_SSSE3 inline __m128i OpaqueRow(__m128i palette, uint32_t index) {
  return _mm_shuffle_epi8(palette, _mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.packed[index & 0xFF])));
}

// A block's 16 alphas, a byte each, row by row, left to right.
DHTEX_SSSE3 inline __m128i Nibbles(const uint8_t* alpha_block) {
  const __m128i bytes = Load8(alpha_block);
  const __m128i low = _mm_and_si128(bytes, _mm_set1_epi8(15));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(15));
  return _mm_unpacklo_epi8(low, high);
}

// Block row r of four pixels blended over `grey` (in all 16-bit lanes):
// twelve bytes. Row r's alphas sit at bytes 4r .. 4r + 3; they are spread,
// pixels 0 and 1 then 2 and 3, over four 16-bit lanes each (mask bytes with
// the top bit set give 0).
DHTEX_SSSE3 inline __m128i BlendedRow(__m128i palette, uint32_t index, __m128i alphas, int32_t r, __m128i grey) {
  const __m128i spread = _mm_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 1, -128, 1, -128, 1, -128, 1, -128);
  const __m128i spread_low = _mm_add_epi8(spread, _mm_set1_epi8(static_cast<char>(4 * r)));
  const __m128i spread_high = _mm_add_epi8(spread, _mm_set1_epi8(static_cast<char>(4 * r + 2)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i pixels = _mm_shuffle_epi8(palette, _mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.lanes[index & 0xFF])));
  const __m128i low = Blend15(_mm_unpacklo_epi8(pixels, zero), grey, _mm_shuffle_epi8(alphas, spread_low));
  const __m128i high = Blend15(_mm_unpackhi_epi8(pixels, zero), grey, _mm_shuffle_epi8(alphas, spread_high));
  return PackLanes(_mm_packus_epi16(low, high));
}

}  // namespace
#endif

#ifdef DHTEX_HAVE_SSSE3
namespace {

// PackLanes in each 128-bit half.
DHTEX_AVX2 inline __m256i PackLanesAvx2(__m256i lanes) {
  return _mm256_shuffle_epi8(lanes, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,
                                                     0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128));
}

// Blend15 of sixteen 16-bit lanes; `base` is 15 * grey + 7.
DHTEX_AVX2 inline __m256i Blend15Avx2(__m256i source, __m256i back, __m256i base, __m256i alpha) {
  const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(alpha, _mm256_sub_epi16(source, back)), base);
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(0x8889))), 3);
}

// Four blocks of a run with explicit alpha, two rows at a time: each opaque
// block's rows are its colours, the others are blended over their grey, rows
// r and r + 1 in the two 128-bit halves.
DHTEX_AVX2 void BlendFourBlocksAvx2(uint8_t* target, intptr_t step, int32_t rows, const __m128i palettes[4],
                                    const uint32_t indices[4], const uint8_t* blocks, const bool opaque[4],
                                    const uint8_t greys[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i spread = _mm256_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 1, -128, 1, -128, 1, -128, 1, -128,
                                          4, -128, 4, -128, 4, -128, 4, -128, 5, -128, 5, -128, 5, -128, 5, -128);
  __m256i alphas[4], backs[4], bases[4], palettes256[4];
  for (int32_t k = 0; k < 4; ++k) {
    alphas[k] = _mm256_broadcastsi128_si256(Nibbles(blocks + 16 * k));
    backs[k] = _mm256_set1_epi16(greys[k]);
    bases[k] = _mm256_set1_epi16(static_cast<short>(15 * greys[k] + 7));
    palettes256[k] = _mm256_broadcastsi128_si256(palettes[k]);
  }
  for (int32_t r = 0; r < rows; r += 2) {
    const int32_t next = r + 1 < rows ? r + 1 : r;
    const __m256i row_offsets = _mm256_setr_m128i(_mm_set1_epi8(static_cast<char>(4 * r)),
                                                  _mm_set1_epi8(static_cast<char>(4 * next - 4)));
    const __m256i spread_low = _mm256_add_epi8(spread, row_offsets);
    const __m256i spread_high = _mm256_add_epi8(spread_low, _mm256_set1_epi8(2));
    __m128i first[4], second[4];
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t index = (indices[k] >> (8 * r)) & 0xFF, next_index = (indices[k] >> (8 * next)) & 0xFF;
      if (opaque[k]) {
        first[k] = OpaqueRow(palettes[k], index);
        second[k] = OpaqueRow(palettes[k], next_index);
        continue;
      }
      const __m256i lanes = _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.lanes[index])),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.lanes[next_index])));
      const __m256i pixels = _mm256_shuffle_epi8(palettes256[k], lanes);
      const __m256i low = Blend15Avx2(_mm256_unpacklo_epi8(pixels, zero), backs[k], bases[k],
                                      _mm256_shuffle_epi8(alphas[k], spread_low));
      const __m256i high = Blend15Avx2(_mm256_unpackhi_epi8(pixels, zero), backs[k], bases[k],
                                       _mm256_shuffle_epi8(alphas[k], spread_high));
      const __m256i both = PackLanesAvx2(_mm256_packus_epi16(low, high));
      first[k] = _mm256_castsi256_si128(both);
      second[k] = _mm256_extracti128_si256(both, 1);
    }
    Store48(target + r * step, first[0], first[1], first[2], first[3]);
    if (next != r) Store48(target + next * step, second[0], second[1], second[2], second[3]);
  }
}

}  // namespace
#endif

DHTEX_SSSE3 int32_t DecodeOpaqueBlockRun(const uint8_t* colours, int32_t count, int32_t block_size, uint8_t* target,
                                         intptr_t step, int32_t rows, Instructions level) {
#ifdef DHTEX_HAVE_SSSE3
  (void)level;  // SSSE3 is all this run uses
  int32_t done = 0;
  for (; done + 4 <= count; done += 4, colours += 4 * block_size, target += 48) {
    __m128i palettes[4];
    uint32_t indices[4];
    FourPalettes(colours, block_size, palettes, indices);
    uint8_t* row = target;
    for (int32_t r = 0; r < rows; ++r, row += step) {
      Store48(row, OpaqueRow(palettes[0], indices[0] >> (8 * r)), OpaqueRow(palettes[1], indices[1] >> (8 * r)),
              OpaqueRow(palettes[2], indices[2] >> (8 * r)), OpaqueRow(palettes[3], indices[3] >> (8 * r)));
    }
  }
  return done;
#else
  (void)colours, (void)count, (void)block_size, (void)target, (void)step, (void)rows, (void)level;
  return 0;
#endif
}

DHTEX_SSSE3 int32_t DecodeAlphaBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step,
                                        int32_t rows, int32_t x0, int32_t y0, Instructions level) {
#ifdef DHTEX_HAVE_SSSE3
  int32_t done = 0;
  // A block lies in one square of the checkerboard: one grey a block.
  for (; done + 4 <= count; done += 4, blocks += 64, target += 48) {
    __m128i palettes[4];
    uint32_t indices[4];
    FourPalettes(blocks + 8, 16, palettes, indices);
    // Each block opaque (its row is its colours) or blended over its grey.
    bool opaque[4];
    uint8_t grey_values[4];
    for (int32_t k = 0; k < 4; ++k) {
      uint64_t nibbles;
      std::memcpy(&nibbles, blocks + 16 * k, 8);
      opaque[k] = nibbles == ~uint64_t{0};
      const int32_t x = x0 + 4 * (done + k);
      grey_values[k] = CheckerValue(x, y0);
    }
    uint8_t* row = target;
    if (opaque[0] && opaque[1] && opaque[2] && opaque[3]) {
      for (int32_t r = 0; r < rows; ++r, row += step) {
        Store48(row, OpaqueRow(palettes[0], indices[0] >> (8 * r)), OpaqueRow(palettes[1], indices[1] >> (8 * r)),
                OpaqueRow(palettes[2], indices[2] >> (8 * r)), OpaqueRow(palettes[3], indices[3] >> (8 * r)));
      }
      continue;
    }
    if (level == Instructions::Avx2) {
      BlendFourBlocksAvx2(row, step, rows, palettes, indices, blocks, opaque, grey_values);
      continue;
    }
    __m128i alphas[4], greys[4];
    for (int32_t k = 0; k < 4; ++k) {
      alphas[k] = Nibbles(blocks + 16 * k);
      greys[k] = _mm_set1_epi16(grey_values[k]);
    }
    for (int32_t r = 0; r < rows; ++r, row += step) {
      __m128i pieces[4];
      for (int32_t k = 0; k < 4; ++k) {
        const uint32_t index = (indices[k] >> (8 * r)) & 0xFF;
        pieces[k] = opaque[k] ? OpaqueRow(palettes[k], index)
                              : BlendedRow(palettes[k], index, alphas[k], r, greys[k]);
      }
      Store48(row, pieces[0], pieces[1], pieces[2], pieces[3]);
    }
  }
  return done;
#else
  (void)blocks, (void)count, (void)target, (void)step, (void)rows, (void)x0, (void)y0, (void)level;
  return 0;
#endif
}

#ifdef DHTEX_HAVE_SSSE3
namespace {

// Blend255 of sixteen 16-bit lanes, each pixel's alpha spread from its own
// fourth lane; `base` is 255 * grey + 127.
DHTEX_AVX2 inline __m256i Blend255Avx2(__m256i channels, __m256i back, __m256i base, __m256i spread) {
  const __m256i alpha = _mm256_shuffle_epi8(channels, spread);
  __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(alpha, _mm256_sub_epi16(channels, back)), base);
  v = _mm256_add_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(1)), _mm256_srli_epi16(v, 8));
  return _mm256_srli_epi16(v, 8);
}

// The 4-byte blend eight pixels at a time: the same steps as Blend255 and
// PackLanes in each 128-bit half. Answers how many pixels it did (a multiple
// of 8); the 4 bytes after a half's 12 are left for the next pixels to
// overwrite only where they follow.
DHTEX_AVX2 int32_t BlendBgraRowAvx2(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi8(-1);
  const __m256i spread = _mm256_setr_epi8(6, -128, 6, -128, 6, -128, 6, -128, 14, -128, 14, -128, 14, -128, 14, -128,
                                          6, -128, 6, -128, 6, -128, 6, -128, 14, -128, 14, -128, 14, -128, 14, -128);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, target += 24, bgra += 32) {
    const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra));
    const uint32_t alpha_bits = 0x88888888u;
    __m256i pixels;
    if ((static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(source, opaque))) & alpha_bits) == alpha_bits) {
      pixels = PackLanesAvx2(source);
    } else {
      // Eight pixels from a multiple of 8 lie in one square of the checkerboard.
      const uint8_t grey = CheckerValue(x + i, y);
      const __m256i back = _mm256_set1_epi16(grey);
      const __m256i base = _mm256_set1_epi16(static_cast<short>(255 * grey + 127));
      const __m256i low = Blend255Avx2(_mm256_unpacklo_epi8(source, zero), back, base, spread);
      const __m256i high = Blend255Avx2(_mm256_unpackhi_epi8(source, zero), back, base, spread);
      pixels = PackLanesAvx2(_mm256_packus_epi16(low, high));
    }
    const __m128i first = _mm256_castsi256_si128(pixels);
    const __m128i second = _mm256_extracti128_si256(pixels, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), first);
    Store12Then(target + 12, second, i + 16 <= count);
  }
  return i;
}

}  // namespace
#endif

DHTEX_SSSE3 void BlendBgraRow(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y,
                              Instructions level) {
#ifdef DHTEX_HAVE_SSSE3
  if (level == Instructions::Avx2) {
    const int32_t done = BlendBgraRowAvx2(target, bgra, count & ~7, x, y);
    target += 3 * done, bgra += 4 * done, x += done, count -= done;
  }
  const __m128i zero = _mm_setzero_si128();
  // Each pixel's alpha in all four of its 16-bit lanes.
  const __m128i spread = _mm_setr_epi8(6, -128, 6, -128, 6, -128, 6, -128, 14, -128, 14, -128, 14, -128, 14, -128);
  const __m128i opaque = _mm_set1_epi8(-1);
  for (int32_t i = 0; i + 4 <= count; i += 4, target += 12, bgra += 16) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
    // Sixteen opaque pixels in a row, the common case, in one test (once for
    // each sixteen, so that mixed rows pay it only once).
    if (i % 16 == 0 && i + 20 <= count) {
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
#else
  (void)target, (void)bgra, (void)count, (void)x, (void)y, (void)level;
#endif
}

#ifdef DHTEX_HAVE_SSSE3
namespace {

// Widening sixteen 2-byte pixels at a time; answers how many it did (a
// multiple of 16). Each twelve-byte piece is stored as 16 bytes that the
// next piece overwrites, but for the last.
DHTEX_AVX2 int32_t Widen555RowAvx2(uint8_t* target, const uint8_t* words, int32_t count, bool followed) {
  const __m256i five = _mm256_set1_epi16(31);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16, target += 48, words += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    const __m256i b5 = _mm256_and_si256(v, five);
    const __m256i g5 = _mm256_and_si256(_mm256_srli_epi16(v, 5), five);
    const __m256i r5 = _mm256_and_si256(_mm256_srli_epi16(v, 10), five);
    const __m256i blue = _mm256_or_si256(_mm256_slli_epi16(b5, 3), _mm256_srli_epi16(b5, 2));
    const __m256i green = _mm256_or_si256(_mm256_slli_epi16(g5, 3), _mm256_srli_epi16(g5, 2));
    const __m256i red = _mm256_or_si256(_mm256_slli_epi16(r5, 3), _mm256_srli_epi16(r5, 2));
    const __m256i blue_green = _mm256_or_si256(blue, _mm256_slli_epi16(green, 8));
    // Per 128-bit half: pixels 0-3 and 4-7 of that half's eight.
    const __m256i low = PackLanesAvx2(_mm256_unpacklo_epi16(blue_green, red));
    const __m256i high = PackLanesAvx2(_mm256_unpackhi_epi16(blue_green, red));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm256_castsi256_si128(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 24), _mm256_extracti128_si256(low, 1));
    Store12Then(target + 36, _mm256_extracti128_si256(high, 1), followed || i + 32 <= count);
  }
  return i;
}

}  // namespace
#endif

DHTEX_SSSE3 void Widen555Row(uint8_t* target, const uint8_t* words, int32_t count, Instructions level) {
#ifdef DHTEX_HAVE_SSSE3
  if (level == Instructions::Avx2) {
    // Eight left over after the sixteens follow the last sixteen.
    const int32_t done = Widen555RowAvx2(target, words, count, (count & 15) != 0);
    target += 3 * done, words += 2 * done, count -= done;
  }
  const __m128i five = _mm_set1_epi16(31);
  auto widen = [](__m128i field) { return _mm_or_si128(_mm_slli_epi16(field, 3), _mm_srli_epi16(field, 2)); };
  for (int32_t i = 0; i < count; i += 8, target += 24, words += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i blue = widen(_mm_and_si128(v, five));
    const __m128i green = widen(_mm_and_si128(_mm_srli_epi16(v, 5), five));
    const __m128i red = widen(_mm_and_si128(_mm_srli_epi16(v, 10), five));
    const __m128i blue_green = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), PackLanes(_mm_unpacklo_epi16(blue_green, red)));
    Store12Then(target + 12, PackLanes(_mm_unpackhi_epi16(blue_green, red)), i + 16 <= count);
  }
#else
  (void)target, (void)words, (void)count, (void)level;
#endif
}

}  // namespace dhtex::simd
