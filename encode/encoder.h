// SPDX-License-Identifier: MIT
// dhtex texture writing: a new texture made from an existing one and an
// edited picture. The original's header is kept byte for byte, so its kind,
// layout and pixel size stay; the pixel data is written whole in that layout.
// Blocks and raw pixels whose picture pixels equal what the original decodes
// to keep the original's bytes; only the others are encoded anew.
//
// Plain functions over caller-owned byte buffers; no exceptions. Unlike the
// decoder, the writer allocates its working copies and runs on threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/instructions.h"

namespace dhtex {

// ---- One unit at a time ---------------------------------------------------

// 8-bit alpha to the 4 bits of an alpha block, rounded to nearest.
inline constexpr uint8_t QuantizeAlpha4(uint8_t alpha) { return static_cast<uint8_t>((alpha * 15 + 127) / 255); }

// An 8-bit channel to the 5-bit field whose widened value is nearest to it.
uint32_t NearestField5(uint8_t value);

// A 2-byte raw pixel: red, green and blue rounded to 5:5:5, bit 15 clear.
uint16_t Pack555(uint8_t red, uint8_t green, uint8_t blue);

// The four colours a colour block decodes to, as red, green, blue: the two end
// points widened from 5:6:5, then two thirds of the way each way, rounded
// down. There is no three-colour palette, whatever the order of the ends.
void BlockPalette(uint16_t c0, uint16_t c1, uint8_t palette[4][3]);

// Encodes 16 pixels (top-down rows of four, red-green-blue-alpha) as an
// 8-byte colour block. Bit i of `mask` marks pixel i as inside the picture;
// the others do not count. With `weight_by_alpha` each pixel counts as much as
// its alpha, for blocks that are blended by their alpha.
void CompressColourBlock(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha, uint8_t block[8]);

// The end points that libsquish's cluster fit chooses in its four-colour
// (DXT3) mode, the larger 5:6:5 value first, as CompressColourBlock computes
// them before refining them; both 0 for a block of fewer than two colours.
// The fit runs at the level `most` (capped at what the processor has): one
// candidate at a time (plain), SSE2's four lanes (ssse3) or AVX's eight
// (avx2). Every level gives the same bits; the choice is there for the tests.
void ClusterFitEnds(const uint8_t rgba[64], uint32_t mask, bool weight_by_alpha, uint16_t ends[2],
                    simd::Instructions most = simd::ChosenInstructions());

// The 8-byte alpha block of 16 pixels; pixels outside `mask` get alpha 0.
void CompressAlphaBlock(const uint8_t rgba[64], uint32_t mask, uint8_t block[8]);

// ---- A whole texture ------------------------------------------------------

struct EncodeOptions {
  // Threads for block textures, the calling one included; 0 takes one a
  // core. They take runs of blocks, and the helpers come from a pool that
  // is started once per process and shared by every call (worker_pool.h),
  // so calls from several threads at once are fine. The bytes written are
  // the same for any number.
  unsigned threads = 0;
};

struct EncodeSummary {
  int32_t units_kept = 0;  // blocks or raw pixels that kept the original's bytes
  int32_t units_new = 0;   // those encoded anew
  // The layout holds no alpha and a new unit had a pixel with alpha below
  // 255, so that alpha is lost.
  bool alpha_dropped = false;
};

// Bytes of the texture EncodeTexture writes: the header up to the kind's data
// offset, complete pixel data, and zero bytes up to MinTextureLength in all.
// Raw data of 3- or 2-byte pixels keeps up to 1 or 2 of the bytes that
// followed the original's complete data, where it had them: a decoder that
// reads each raw pixel as 4 bytes shows the last pixel only with them (ours
// needs only the pixel's own bytes).
// `original` (with `available` bytes) must have passed CheckTexture with
// width x height.
size_t EncodedTextureLength(const uint8_t* original, int32_t available, int32_t width, int32_t height);

// Writes EncodedTextureLength bytes to `out`: the original's header bytes
// (those it has; zero where it is shorter than its header), then the pixel
// data of `rgba` (top-down, width * 4 bytes a row) in the original's layout.
// `original` (with `available` bytes) must have passed CheckTexture with
// width x height.
EncodeSummary EncodeTexture(const uint8_t* original, int32_t available, const uint8_t* rgba, int32_t width,
                            int32_t height, uint8_t* out, const EncodeOptions& options = {});

}  // namespace dhtex
