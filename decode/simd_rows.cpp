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
// Four blocks side by side make 48 bytes of a picture row, three 16-byte
// registers: `placed[k]` puts the twelve bytes of block k's row (pixel j's
// palette entry, (index >> 2j) AND 3, in bytes 3j .. 3j + 2) where they fall
// in those registers, byte 12k on, modulo 16; `placed[0]` is the row alone,
// its last four bytes nothing. `lanes`: bytes 4j .. 4j + 2 take the entry,
// byte 4j + 3 nothing. `pack_placed[k]` moves the pixels of a `lanes` row to
// where `placed[k]` puts them; `pack_placed[0]` keeps the first three bytes
// of each 4-byte lane, the last four bytes nothing (PackLanes).
struct RowMasks {
  alignas(16) uint8_t placed[4][256][16];
  alignas(16) uint8_t lanes[256][16];
  alignas(16) uint8_t pack_placed[4][16];
};

constexpr RowMasks MakeRowMasks() {
  RowMasks masks{};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t start = 12 * k % 16;
    for (uint32_t byte = 0; byte < 16; ++byte) masks.pack_placed[k][byte] = 0x80;
    for (uint32_t j = 0; j < 12; ++j) masks.pack_placed[k][(start + j) % 16] = static_cast<uint8_t>(4 * (j / 3) + j % 3);
    for (uint32_t index = 0; index < 256; ++index) {
      for (uint32_t byte = 0; byte < 16; ++byte) masks.placed[k][index][byte] = masks.lanes[index][byte] = 0x80;
      for (uint32_t j = 0; j < 12; ++j) {
        const uint32_t entry = (index >> (2 * (j / 3))) & 3;
        masks.placed[k][index][(start + j) % 16] = static_cast<uint8_t>(4 * entry + j % 3);
        masks.lanes[index][4 * (j / 3) + j % 3] = static_cast<uint8_t>(4 * entry + j % 3);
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
  return _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.pack_placed[0])));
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

DHTEX_SSSE3 inline __m128i Load8(const uint8_t* bytes) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
}

// Of each 32-bit lane's two 16-bit channel values x (low) and y (high), the
// palette's thirds (2x + y) / 3 (low) and (x + 2y) / 3 (high); the
// multiply-shift is exact for sums up to 765.
DHTEX_SSSE3 inline __m128i Thirds(__m128i ends) {
  const __m128i near_first = _mm_madd_epi16(ends, _mm_set1_epi32(0x00010002));
  const __m128i near_second = _mm_madd_epi16(ends, _mm_set1_epi32(0x00020001));
  return _mm_mulhi_epu16(_mm_or_si128(near_first, _mm_slli_epi32(near_second, 16)), _mm_set1_epi16(21846));
}

// The palettes of four blocks, each a register of four blue-green-red words,
// from their colour blocks: the first at `colours`, each next one
// kBlockSize (8 or 16) bytes on. With kBlended, each block's entries are
// blended over its grey with one alpha: block k's in both 16-bit halves of
// 32-bit lane k of `greys` and `alphas` (alpha 15 leaves them as they are).
template <int32_t kBlockSize, bool kBlended = false>
DHTEX_SSSE3 inline void FourPalettes(const uint8_t* colours, __m128i palettes[4], __m128i greys = __m128i{},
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
  const __m128i ends =
      _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pair01), _mm_castsi128_ps(pair23), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i b5 = _mm_and_si128(ends, _mm_set1_epi16(31));
  const __m128i g6 = _mm_and_si128(_mm_srli_epi16(ends, 5), _mm_set1_epi16(63));
  const __m128i r5 = _mm_srli_epi16(ends, 11);
  const __m128i blue = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
  const __m128i green = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
  const __m128i red5 = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
  __m128i channels[6] = {blue, green, red5, Thirds(blue), Thirds(green), Thirds(red5)};
  if constexpr (kBlended) {
    for (__m128i& channel : channels) channel = Blend15(channel, greys, alphas);
  }
  // Entries 0 and 1, and 2 and 3, as blue | green << 8 words beside red words.
  const __m128i blue_green = _mm_or_si128(channels[0], _mm_slli_epi16(channels[1], 8));
  const __m128i blue_green_thirds = _mm_or_si128(channels[3], _mm_slli_epi16(channels[4], 8));
  const __m128i red = channels[2], red_thirds = channels[5];
  const __m128i ends01 = _mm_unpacklo_epi16(blue_green, red), ends23 = _mm_unpackhi_epi16(blue_green, red);
  const __m128i thirds01 = _mm_unpacklo_epi16(blue_green_thirds, red_thirds);
  const __m128i thirds23 = _mm_unpackhi_epi16(blue_green_thirds, red_thirds);
  palettes[0] = _mm_unpacklo_epi64(ends01, thirds01);
  palettes[1] = _mm_unpackhi_epi64(ends01, thirds01);
  palettes[2] = _mm_unpacklo_epi64(ends23, thirds23);
  palettes[3] = _mm_unpackhi_epi64(ends23, thirds23);
}

// One block row of four opaque pixels: twelve bytes.
DHTEX_SSSE3 inline __m128i OpaqueRow(__m128i palette, uint32_t index) {
  return _mm_shuffle_epi8(palette, _mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.placed[0][index & 0xFF])));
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

// PackLanes in each 128-bit half.
DHTEX_AVX2 inline __m256i PackLanesAvx2(__m256i lanes) {
  return _mm256_shuffle_epi8(
      lanes, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.pack_placed[0]))));
}

// A mask of `table` for row `first` in the low half, row `second` in the high.
DHTEX_AVX2 inline __m256i RowPairMask(const uint8_t (*table)[16], uint32_t first, uint32_t second) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table[first]))),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(table[second])), 1);
}

// The 16-bit lanes of (colour, grey) byte pairs blended with their (alpha,
// 15 - alpha) byte pairs: (a * colour + (15 - a) * grey + 7) / 15.
DHTEX_AVX2 inline __m256i BlendPairs(__m256i colour_grey, __m256i alpha_pairs) {
  const __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(colour_grey, alpha_pairs), _mm256_set1_epi16(7));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(0x8889))), 3);
}

// Rows r and r + 1 of four blocks side by side, each block's in its half of
// `pieces[k]` as `placed[k]` puts it: three whole stores a row. The second
// row only where there is one (`second` not null).
DHTEX_AVX2 inline void StoreRowPair(uint8_t* first, uint8_t* second, const __m256i pieces[4]) {
  const __m256i bytes0 = _mm256_blend_epi32(pieces[0], pieces[1], 0x88);
  const __m256i bytes16 = _mm256_blend_epi32(pieces[1], pieces[2], 0xCC);
  const __m256i bytes32 = _mm256_blend_epi32(pieces[2], pieces[3], 0xEE);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(bytes0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16), _mm256_castsi256_si128(bytes16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 32), _mm256_castsi256_si128(bytes32));
  if (second == nullptr) return;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(bytes0, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16), _mm256_extracti128_si256(bytes16, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 32), _mm256_extracti128_si256(bytes32, 1));
}

// Rows r and `next` (r or r + 1) of a block's pixels blended over `grey`
// with the alphas of its alpha block, placed as `placed[k]` puts them.
DHTEX_AVX2 inline __m256i BlendedRowPair(__m256i palette, uint32_t index, uint32_t next_index, const uint8_t* alpha_block,
                                         int32_t r, uint8_t grey, int32_t k) {
  // Per half: of row r (low) or r + 1 (high), (alpha, 15 - alpha) pairs of
  // pixels 0 and 1 (`spread_low`) or 2 and 3 (`spread_high`), each pair in
  // all four 16-bit lanes of its pixel.
  const __m256i spread_low = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,
                                              8, 9, 8, 9, 8, 9, 8, 9, 10, 11, 10, 11, 10, 11, 10, 11);
  const __m256i spread_high = _mm256_add_epi8(spread_low, _mm256_set1_epi8(4));
  const __m128i alphas = Nibbles(alpha_block);
  const __m128i rest = _mm_sub_epi8(_mm_set1_epi8(15), alphas);
  // Rows 0 and 1, or 2 and 3.
  const __m256i pairs = _mm256_broadcastsi128_si256(r == 0 ? _mm_unpacklo_epi8(alphas, rest) : _mm_unpackhi_epi8(alphas, rest));
  const __m256i greys = _mm256_set1_epi8(static_cast<char>(grey));
  const __m256i pixels = _mm256_shuffle_epi8(palette, RowPairMask(kRowMasks.lanes, index, next_index));
  const __m256i low = BlendPairs(_mm256_unpacklo_epi8(pixels, greys), _mm256_shuffle_epi8(pairs, spread_low));
  const __m256i high = BlendPairs(_mm256_unpackhi_epi8(pixels, greys), _mm256_shuffle_epi8(pairs, spread_high));
  const __m256i placing =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowMasks.pack_placed[k])));
  return _mm256_shuffle_epi8(_mm256_packus_epi16(low, high), placing);
}

// Four blocks side by side, as the runs hand them to their rows: blocks of
// kBlockSize bytes (8: colour only, 16: explicit alpha), the first at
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

// Rows r and `next` (r or r + 1) of the four blocks; kMixed: some block is
// blended pixel by pixel.
template <bool kMixed, int32_t kBlockSize>
DHTEX_AVX2 inline __attribute__((always_inline)) void RowPairAvx2(uint8_t* target, intptr_t step, int32_t r,
                                                                  int32_t next, const FourBlocks<kBlockSize>& group,
                                                                  const __m256i palette[4]) {
  __m256i pieces[4];
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) {
    const uint32_t index = group.Index(k, r), next_index = group.Index(k, next);
    if (kMixed && group.Mixed(k)) {
      pieces[k] = BlendedRowPair(palette[k], index, next_index, group.blocks + 16 * k, r, group.Grey(k), k);
    } else {
      pieces[k] = _mm256_shuffle_epi8(palette[k], RowPairMask(kRowMasks.placed[k], index, next_index));
    }
  }
  StoreRowPair(target + r * step, next != r ? target + next * step : nullptr, pieces);
}

// The rows of four blocks, two at a time.
template <int32_t kBlockSize>
DHTEX_AVX2 inline __attribute__((always_inline)) void DecodeFourBlocksAvx2(uint8_t* target, intptr_t step,
                                                                           int32_t rows,
                                                                           const FourBlocks<kBlockSize>& group) {
  const __m256i palette[4] = {
      _mm256_broadcastsi128_si256(group.palettes[0]), _mm256_broadcastsi128_si256(group.palettes[1]),
      _mm256_broadcastsi128_si256(group.palettes[2]), _mm256_broadcastsi128_si256(group.palettes[3])};
  if (kBlockSize == 16 && group.mixed != 0) {
    for (int32_t r = 0; r < rows; r += 2) RowPairAvx2<true>(target, step, r, r + 1 < rows ? r + 1 : r, group, palette);
  } else if (rows == 4) {
    RowPairAvx2<false>(target, step, 0, 1, group, palette);
    RowPairAvx2<false>(target, step, 2, 3, group, palette);
  } else {
    for (int32_t r = 0; r < rows; r += 2) RowPairAvx2<false>(target, step, r, r + 1 < rows ? r + 1 : r, group, palette);
  }
}

// Row r of the four blocks with SSSE3; as RowPairAvx2.
template <bool kMixed, int32_t kBlockSize>
DHTEX_SSSE3 inline __attribute__((always_inline)) void RowSsse3(uint8_t* target, int32_t r,
                                                                const FourBlocks<kBlockSize>& group) {
  __m128i pieces[4];
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) {
    const uint32_t index = group.Index(k, r);
    if (kMixed && group.Mixed(k)) {
      pieces[k] = BlendedRow(group.palettes[k], index, Nibbles(group.blocks + 16 * k), r, _mm_set1_epi16(group.Grey(k)));
    } else {
      pieces[k] = OpaqueRow(group.palettes[k], index);
    }
  }
  Store48(target, pieces[0], pieces[1], pieces[2], pieces[3]);
}

template <int32_t kBlockSize>
DHTEX_SSSE3 inline __attribute__((always_inline)) void DecodeFourBlocksSsse3(uint8_t* target, intptr_t step,
                                                                             int32_t rows,
                                                                             const FourBlocks<kBlockSize>& group) {
  if (kBlockSize == 16 && group.mixed != 0) {
    for (int32_t r = 0; r < rows; ++r) RowSsse3<true>(target + r * step, r, group);
  } else if (rows == 4) {
    for (int32_t r = 0; r < 4; ++r) RowSsse3<false>(target + r * step, r, group);
  } else {
    for (int32_t r = 0; r < rows; ++r) RowSsse3<false>(target + r * step, r, group);
  }
}

// The palettes of the four blocks from `blocks` on (at column x of block
// row y), and, with explicit alpha, how each is blended: a block of sixteen
// equal alphas is its palette blended once, the others pixel by pixel.
template <int32_t kBlockSize>
DHTEX_SSSE3 inline __attribute__((always_inline)) void PrepareFourBlocks(const uint8_t* blocks, int32_t x, int32_t y,
                                                                         FourBlocks<kBlockSize>& group) {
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
      FourPalettes<kBlockSize, true>(colours, group.palettes,
                                     _mm_set_epi64x(static_cast<long long>(greys[1]), static_cast<long long>(greys[0])),
                                     _mm_set_epi64x(static_cast<long long>(alphas[1]), static_cast<long long>(alphas[0])));
      return;
    }
  }
  FourPalettes<kBlockSize>(colours, group.palettes);
}

// Runs of four blocks at a time. One loop twice: each copy is compiled for
// its own instructions, so that the group stays in registers and the rows
// are inlined into it.
template <int32_t kBlockSize>
DHTEX_AVX2 int32_t DecodeRunAvx2(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                                 int32_t x0, int32_t y0) {
  int32_t done = 0;
  for (; done + 4 <= count; done += 4, blocks += 4 * kBlockSize, target += 48) {
    FourBlocks<kBlockSize> group;
    PrepareFourBlocks(blocks, x0 + 4 * done, y0, group);
    DecodeFourBlocksAvx2(target, step, rows, group);
  }
  return done;
}
template <int32_t kBlockSize>
DHTEX_SSSE3 int32_t DecodeRunSsse3(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step,
                                   int32_t rows, int32_t x0, int32_t y0) {
  int32_t done = 0;
  for (; done + 4 <= count; done += 4, blocks += 4 * kBlockSize, target += 48) {
    FourBlocks<kBlockSize> group;
    PrepareFourBlocks(blocks, x0 + 4 * done, y0, group);
    DecodeFourBlocksSsse3(target, step, rows, group);
  }
  return done;
}

}  // namespace
#endif

int32_t DecodeOpaqueBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                             Instructions level) {
#ifdef DHTEX_HAVE_SSSE3
  return level == Instructions::Avx2 ? DecodeRunAvx2<8>(blocks, count, target, step, rows, 0, 0)
                                     : DecodeRunSsse3<8>(blocks, count, target, step, rows, 0, 0);
#else
  (void)blocks, (void)count, (void)target, (void)step, (void)rows, (void)level;
  return 0;
#endif
}

int32_t DecodeAlphaBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                            int32_t x0, int32_t y0, Instructions level) {
#ifdef DHTEX_HAVE_SSSE3
  return level == Instructions::Avx2 ? DecodeRunAvx2<16>(blocks, count, target, step, rows, x0, y0)
                                     : DecodeRunSsse3<16>(blocks, count, target, step, rows, x0, y0);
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
