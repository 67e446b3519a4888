// SPDX-License-Identifier: MIT
// The byte-shuffle masks of the wider block rows, built by the compiler.
//
// Four blocks side by side make 48 bytes of a picture row, stored as three
// whole 16-byte registers. Block k's row is twelve bytes from byte 12k on,
// pixel j's blue, green and red at 12k + 3j .. 12k + 3j + 2:
//
//   byte of the row      0         1         2         3         4
//                        012345678901234567890123456789012345678901234567
//   block                000000000000111111111111222222222222333333333333
//   pixel of its block   000111222333000111222333000111222333000111222333
//   store                [ register 0    ][ register 1    ][ register 2    ]
//
// So each block's twelve bytes fall at (12k + b) mod 16 of the registers it
// meets, and the registers hold, byte by byte (the digit names the block):
//
//   byte of a register   0123456789abcdef
//   register 0           0000000000001111   bytes  0-15: block 0, start of 1
//   register 1           1111111122222222   bytes 16-31: rest of 1, start of 2
//   register 2           2222333333333333   bytes 32-47: rest of 2, block 3
//
// A palette register holds a block's four entries, entry e's blue, green and
// red in bytes 4e .. 4e + 2. For each index byte of a block row (pixel j's
// entry is (index >> 2j) AND 3):
//
//   placed[k][index]  block k's twelve row bytes where the picture above puts
//                     them in its registers, the rest nothing (0x80):
//                     placed[0] bytes 0-11, placed[1] bytes 12-15 and 0-7,
//                     placed[2] bytes 8-15 and 0-3, placed[3] bytes 4-15.
//                     Two rows' masks in the halves of a 256-bit register
//                     make two picture rows at once.
//   lanes[index]      pixel j's entry in bytes 4j .. 4j + 2, byte 4j + 3
//                     nothing: one pixel a 32-bit lane, to be widened to
//                     16-bit lanes and blended.
//   pack_placed[k]    moves the pixels of a `lanes` row to where placed[k]
//                     puts them; pack_placed[0] keeps the first three bytes
//                     of each 32-bit lane (PackLanes).
//   rgba[index]       pixel j's entry in bytes 4j .. 4j + 2 as red, green,
//                     blue, byte 4j + 3 nothing (for the alpha): a block row
//                     of the top-down RGBA form, sixteen bytes.
#pragma once

#include <cstdint>

namespace dhtex::simd {

inline constexpr uint8_t kShuffleZero = 0x80;

struct RowMasks {
  alignas(16) uint8_t placed[4][256][16];
  alignas(16) uint8_t lanes[256][16];
  alignas(16) uint8_t pack_placed[4][16];
  alignas(16) uint8_t rgba[256][16];
};

constexpr RowMasks MakeRowMasks() {
  RowMasks masks{};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t start = 12 * k % 16;
    for (uint32_t byte = 0; byte < 16; ++byte) masks.pack_placed[k][byte] = kShuffleZero;
    // Byte j of the twelve is channel j % 3 of pixel j / 3.
    for (uint32_t j = 0; j < 12; ++j)
      masks.pack_placed[k][(start + j) % 16] = static_cast<uint8_t>(4 * (j / 3) + j % 3);
    for (uint32_t index = 0; index < 256; ++index) {
      for (uint32_t byte = 0; byte < 16; ++byte) masks.placed[k][index][byte] = masks.lanes[index][byte] = kShuffleZero;
      for (uint32_t j = 0; j < 12; ++j) {
        const uint32_t entry = (index >> (2 * (j / 3))) & 3;
        masks.placed[k][index][(start + j) % 16] = static_cast<uint8_t>(4 * entry + j % 3);
        masks.lanes[index][4 * (j / 3) + j % 3] = static_cast<uint8_t>(4 * entry + j % 3);
        masks.rgba[index][4 * (j / 3) + j % 3] = static_cast<uint8_t>(4 * entry + 2 - j % 3);
      }
      for (uint32_t j = 0; j < 4; ++j) masks.rgba[index][4 * j + 3] = kShuffleZero;
    }
  }
  return masks;
}

// The masks of the blends of sixteen pixels a row, at both levels: for each
// 16-bit lane of the low (`half` 0) or high half of register i of a 48-byte
// row, widened, the (alpha, 15 - alpha) pair of that byte's pixel: pixel p's
// pair is word p of the pairs of pixels 0-7, or word p - 8 of those of pixels
// 8-15 (registers 1, high half, and 2). Each mask is there twice, in both
// 16-byte halves of its entry: SSSE3 reads the first, and AVX2 shuffles
// straight from the whole entry in memory (held in registers instead, the
// six masks made its eight-block blend spill).
struct PairMasks {
  alignas(32) uint8_t bytes[3][2][32];
};
constexpr PairMasks MakePairMasks() {
  PairMasks masks{};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t half = 0; half < 2; ++half) {
      const int32_t base = i * 2 + half >= 3 ? 8 : 0;
      for (int32_t j = 0; j < 8; ++j) {
        const int32_t pixel = (16 * i + 8 * half + j) / 3;
        for (int32_t copy = 0; copy < 32; copy += 16) {
          masks.bytes[i][half][copy + 2 * j] = static_cast<uint8_t>(2 * (pixel - base));
          masks.bytes[i][half][copy + 2 * j + 1] = static_cast<uint8_t>(2 * (pixel - base) + 1);
        }
      }
    }
  }
  return masks;
}
inline constexpr PairMasks kPairMasks = MakePairMasks();

// One copy for both levels: data, the same whatever the instructions.
inline constexpr RowMasks kRowMasks = MakeRowMasks();

}  // namespace dhtex::simd
