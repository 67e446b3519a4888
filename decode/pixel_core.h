// SPDX-License-Identifier: MIT
// The decoding cores and the ways of storing their pixels.
//
// There is one core per kind (blocks, raw pixels), made for each of its
// layouts, and DecodeUnits picks one once a picture. A core works out which
// units of pixel data are present, decodes them in data order and hands them
// to a store: a small policy passed as a template parameter, so that the
// viewer's canvas and the command line's RGBA form share every line of
// decoding, with no per-pixel indirect call. A store takes pixels a row of a
// block or of a picture at a time; either store may also take whole runs of
// blocks or rows to the kernels of a wider instruction level that it was
// given (row_kernels.h), which answer how much they did. Without kernels
// this is the plain path, the reference for every other. A core answers how
// many units (blocks or pixels) it decoded, so that the caller can fill in
// what is missing.
//
// Pixels travel packed in a 32-bit word, blue in bits 0-7, green 8-15, red
// 16-23: built in registers, so the stores never read back bytes just written.
#pragma once

#include <cstdint>
#include <cstring>

#include "row_kernels.h"
#include "texture.h"

namespace dhtex::core {

inline uint32_t Pack(uint32_t blue, uint32_t green, uint32_t red) { return blue | (green << 8) | (red << 16); }
inline uint32_t BlueOf(uint32_t pixel) { return pixel & 0xFF; }
inline uint32_t GreenOf(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
inline uint32_t RedOf(uint32_t pixel) { return (pixel >> 16) & 0xFF; }

// Exact blends: an opaque pixel keeps its colour, a transparent one leaves
// the background as it was. The multiply-shift forms equal the divisions
// by 15 and by 255 over every value the blends produce.
inline uint32_t BlendAlpha4(uint32_t source, uint32_t background, uint32_t alpha) {
  const uint32_t v = alpha * source + (15 - alpha) * background + 7;  // at most 3832
  return (v * 0x8889u) >> 19;
}
inline uint32_t BlendAlpha8(uint32_t source, uint32_t background, uint32_t alpha) {
  const uint32_t v = alpha * source + (255 - alpha) * background + 127;  // at most 65152
  return (v + 1 + (v >> 8)) >> 8;
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Copies a row of pixels, 16 bytes at a time. Not memcpy: on rows of a few
// kilobytes the C library's memcpy measured slower into a canvas the caches
// do not hold (figures and command: docs/performance.md).
inline void CopyRow(uint8_t* to, const uint8_t* from, size_t bytes) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint8_t chunk[16];
    std::memcpy(chunk, from + i, 16);
    std::memcpy(to + i, chunk, 16);
  }
  for (; i < bytes; ++i) to[i] = from[i];
}

// CopyRow of a raw row, 64 bytes a step, each step asking for the source's
// line a page ahead as the wider kernels do.
inline void CopyRawRow(uint8_t* to, const uint8_t* from, size_t bytes) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    simd::PrefetchSource(from + i);
    CopyRow(to + i, from + i, 64);
  }
  CopyRow(to + i, from + i, bytes - i);
}

inline void BuildBlockPalette(const uint8_t* colour_block, uint32_t palette[4]) {
  int b0, g0, r0, b1, g1, r1;
  Expand565(ReadLe16(colour_block), &b0, &g0, &r0);
  Expand565(ReadLe16(colour_block + 2), &b1, &g1, &r1);
  auto entry = [](int blue, int green, int red) {
    return Pack(static_cast<uint32_t>(blue), static_cast<uint32_t>(green), static_cast<uint32_t>(red));
  };
  palette[0] = entry(b0, g0, r0);
  palette[1] = entry(b1, g1, r1);
  palette[2] = entry((2 * b0 + b1) / 3, (2 * g0 + g1) / 3, (2 * r0 + r1) / 3);
  palette[3] = entry((b0 + 2 * b1) / 3, (g0 + 2 * g1) / 3, (r0 + 2 * r1) / 3);
}

// ---- Block core ----------------------------------------------------------

// An alpha block of sixteen 15s: the block is opaque.
inline bool AllOpaque(const uint8_t* alpha_block) {
  uint64_t nibbles;
  std::memcpy(&nibbles, alpha_block, 8);
  return nibbles == ~uint64_t{0};
}

template <bool kExplicitAlpha, class Store>
int32_t DecodeBlocksOfLayout(const uint8_t* texture, int32_t available, int32_t width, int32_t height,
                             const Store& store_argument) {
  // A copy of its own, which no pixel write can alias.
  const Store store = store_argument;
  constexpr int32_t kBlockSize = kExplicitAlpha ? 16 : 8;
  const int32_t blocks_across = (width + 3) / 4;
  const int32_t blocks_down = (height + 3) / 4;
  // The one bound test: only whole blocks that end at or before `available`.
  const int32_t blocks_present = available >= BlockDataOffset ? (available - BlockDataOffset) / kBlockSize : 0;
  const int32_t blocks = Min(blocks_across * blocks_down, blocks_present);

  const uint8_t* block = texture + BlockDataOffset;
  int32_t left = blocks;
  for (int32_t y0 = 0; left > 0; y0 += 4) {
    const int32_t rows = Min(4, height - y0);
    for (int32_t x0 = 0; x0 < width && left > 0; x0 += 4, --left, block += kBlockSize) {
      if (store.TakesBlockRuns()) {
        // A run of whole blocks, as many as the store takes at once.
        const int32_t whole = Min(left, (width - x0) / 4);
        const int32_t run = kExplicitAlpha ? store.TryAlphaBlockRun(x0, y0, rows, block, whole)
                                           : store.TryOpaqueBlockRun(x0, y0, rows, block, whole);
        if (run > 0) {
          // The loop's own step takes the last block of the run.
          x0 += 4 * (run - 1);
          left -= run - 1;
          block += kBlockSize * (run - 1);
          continue;
        }
      }
      const uint8_t* colour_block = kExplicitAlpha ? block + 8 : block;
      uint32_t palette[4];
      BuildBlockPalette(colour_block, palette);
      const int32_t columns = Min(4, width - x0);
      if (columns == 4 && (!kExplicitAlpha || AllOpaque(block))) {
        store.PutOpaqueBlock(x0, y0, rows, palette, colour_block + 4);
        continue;
      }
      for (int32_t r = 0; r < rows; ++r) {
        const uint32_t indices = colour_block[4 + r];
        const uint32_t row[4] = {palette[indices & 3], palette[(indices >> 2) & 3], palette[(indices >> 4) & 3],
                                 palette[indices >> 6]};
        if constexpr (kExplicitAlpha) {
          const uint8_t* nibbles = block + 2 * r;
          const uint8_t alpha[4] = {static_cast<uint8_t>(nibbles[0] & 15), static_cast<uint8_t>(nibbles[0] >> 4),
                                    static_cast<uint8_t>(nibbles[1] & 15), static_cast<uint8_t>(nibbles[1] >> 4)};
          store.PutAlpha4Row(x0, y0 + r, columns, row, alpha);
        } else {
          store.PutOpaqueRow(x0, y0 + r, columns, row);
        }
      }
    }
  }
  return blocks;
}

// Lets `store` fill what a block core did not reach after `blocks` blocks.
template <class Store>
void FillBeyondBlocks(int32_t blocks, int32_t width, int32_t height, Store& store) {
  const int32_t blocks_across = (width + 3) / 4;
  const int32_t x0 = (blocks % blocks_across) * 4;
  const int32_t y0 = (blocks / blocks_across) * 4;
  if (y0 >= height) return;
  const int32_t y1 = Min(y0 + 4, height);
  store.Fill(x0, y0, width, y1);
  store.Fill(0, y1, width, height);
}

// ---- Raw core ------------------------------------------------------------

// 2-byte pixels are widened a chunk at a time.
inline constexpr int32_t kRawChunk = CheckerSquare;

template <int32_t kPixelSize, class Store>
int32_t DecodeRawOfSize(const uint8_t* texture, int32_t available, int32_t width, int32_t height,
                        const Store& store_argument) {
  const Store store = store_argument;
  // The one bound test: only pixels whose own bytes all lie below `available`.
  const int32_t pixels_present = available >= RawDataOffset ? (available - RawDataOffset) / kPixelSize : 0;
  const int32_t pixels = Min(width * height, pixels_present);

  const uint8_t* source = texture + RawDataOffset;
  for (int32_t row = 0, start = 0; start < pixels; ++row, start += width) {
    // Raw data runs bottom-up: data row `row` is picture row height - 1 - row.
    const int32_t y = height - 1 - row;
    const int32_t columns = Min(width, pixels - start);
    if constexpr (kPixelSize == 3) {
      // Blue, green, red already: opaque pixels in the canvas's own order.
      store.PutOpaqueBgrRow(0, y, columns, source);
      source += 3 * columns;
      continue;
    }
    if constexpr (kPixelSize == 4) {
      store.PutBgraRow(0, y, columns, source);
      source += 4 * columns;
      continue;
    }
    int32_t x = store.TryWiden555Row(y, columns, source);
    source += 2 * x;
    for (; x < columns; x += kRawChunk) {
      const int32_t count = Min(kRawChunk, columns - x);
      uint32_t colours[kRawChunk];  // widened 2-byte pixels
      for (int32_t i = 0; i < count; ++i, source += 2) {
        const uint32_t word = ReadLe16(source);
        colours[i] = Pack(static_cast<uint32_t>(Widen5(word & 31)), static_cast<uint32_t>(Widen5((word >> 5) & 31)),
                          static_cast<uint32_t>(Widen5((word >> 10) & 31)));
      }
      store.PutOpaqueRow(x, y, count, colours);
    }
  }
  return pixels;
}

// Lets `store` fill what a raw core did not reach after `pixels` pixels.
template <class Store>
void FillBeyondRaw(int32_t pixels, int32_t width, int32_t height, Store& store) {
  const int32_t row = pixels / width;
  if (row >= height) return;
  const int32_t y = height - 1 - row;
  store.Fill(pixels % width, y, width, y + 1);
  store.Fill(0, 0, width, y);
}

// ---- The whole picture ---------------------------------------------------

// The core of one layout, for a width and a height above 0: the one place
// where decoding dispatches, once a picture. Answers how many units (blocks
// or raw pixels) it decoded.
template <class Store>
int32_t DecodeUnits(Layout layout, const uint8_t* texture, int32_t available, int32_t width, int32_t height,
                    Store& store) {
  switch (layout) {
    case Layout::BlockColourOnly:
      return DecodeBlocksOfLayout<false>(texture, available, width, height, store);
    case Layout::BlockExplicitAlpha:
      return DecodeBlocksOfLayout<true>(texture, available, width, height, store);
    case Layout::Raw4:
      return DecodeRawOfSize<4>(texture, available, width, height, store);
    case Layout::Raw3:
      return DecodeRawOfSize<3>(texture, available, width, height, store);
    case Layout::Raw2:
      return DecodeRawOfSize<2>(texture, available, width, height, store);
  }
  return 0;  // not reached: a Layout is one of the five
}

// The texture's own layout's core, and the store fills what the data did not
// reach: every pixel of the picture is written once.
template <class Store>
void DecodeWholePicture(const uint8_t* texture, int32_t available, int32_t width, int32_t height, Store& store) {
  if (width <= 0 || height <= 0) return;
  const Layout layout = LayoutOf(texture, width, height);
  const int32_t units = DecodeUnits(layout, texture, available, width, height, store);
  if (IsBlockLayout(layout)) {
    FillBeyondBlocks(units, width, height, store);
  } else {
    FillBeyondRaw(units, width, height, store);
  }
}

// ---- Stores --------------------------------------------------------------

// Blue-green-red onto a PixelCanvas. The background under a blended pixel is
// read from the canvas, or, when the caller knows that the canvas would hold
// the checkerboard there, computed from the pixel's position instead.
template <bool kCheckerBackground>
struct CanvasStore {
  uint8_t* pixels;
  int32_t height;
  int32_t stride;
  // The kernels of the wider instructions that the processor has and the
  // caller allows; none for the plain path.
  const simd::RowKernels* kernels;

  CanvasStore(uint8_t* canvas, int32_t canvas_width, int32_t canvas_height, const simd::RowKernels* wider = nullptr)
      : pixels(canvas), height(canvas_height), stride(RowStride(canvas_width)), kernels(wider) {}
  bool HasWiderPaths() const { return kernels != nullptr; }

  // Runs of whole blocks go through the wider path; each answers how many
  // blocks it decoded.
  bool TakesBlockRuns() const { return HasWiderPaths(); }
  int32_t TryOpaqueBlockRun(int32_t x0, int32_t y0, int32_t rows, const uint8_t* blocks, int32_t count) const {
    return kernels->opaque_block_run(blocks, count, Pixel(x0, y0), -static_cast<intptr_t>(stride), rows, Ahead(y0));
  }
  int32_t TryAlphaBlockRun(int32_t x0, int32_t y0, int32_t rows, const uint8_t* blocks, int32_t count) const {
    if (!kCheckerBackground) return 0;
    return kernels->alpha_block_run(blocks, count, Pixel(x0, y0), -static_cast<intptr_t>(stride), rows, Ahead(y0), x0,
                                    y0);
  }
  // From a pixel of the block row at picture row y0 to the same pixel of the
  // next, four rows down the picture and so four rows before it in memory;
  // 0 where no whole block row follows.
  intptr_t Ahead(int32_t y0) const { return y0 + 8 <= height ? -4 * static_cast<intptr_t>(stride) : 0; }

  // A whole block of opaque pixels, `rows` rows of four from their index
  // bytes: the blocks that no run took.
  void PutOpaqueBlock(int32_t x0, int32_t y0, int32_t rows, const uint32_t palette[4], const uint8_t* indices) const {
    for (int32_t r = 0; r < rows; ++r) {
      const uint32_t i = indices[r];
      Store4Pixels(Pixel(x0, y0 + r), palette[i & 3], palette[(i >> 2) & 3], palette[(i >> 4) & 3], palette[i >> 6]);
    }
  }

  uint8_t* Pixel(int32_t x, int32_t y) const { return pixels + static_cast<intptr_t>(height - 1 - y) * stride + 3 * x; }

  static void Store3(uint8_t* target, uint32_t pixel) {
    target[0] = static_cast<uint8_t>(pixel);
    target[1] = static_cast<uint8_t>(pixel >> 8);
    target[2] = static_cast<uint8_t>(pixel >> 16);
  }

  // Four pixels are twelve bytes: an 8-byte and a 4-byte word, none past the
  // fourth pixel.
  static void Store4Pixels(uint8_t* target, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
    const uint64_t low = c0 | (uint64_t{c1} << 24) | (uint64_t{c2} << 48);
    const uint32_t high = (c2 >> 16) | (c3 << 8);
    std::memcpy(target, &low, 8);
    std::memcpy(target + 8, &high, 4);
  }
  void PutOpaqueRow(int32_t x, int32_t y, int32_t count, const uint32_t* colours) const {
    uint8_t* pixel = Pixel(x, y);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4, pixel += 12) {
      Store4Pixels(pixel, colours[i], colours[i + 1], colours[i + 2], colours[i + 3]);
    }
    for (; i < count; ++i, pixel += 3) Store3(pixel, colours[i]);
  }
  void PutOpaqueBgrRow(int32_t x, int32_t y, int32_t count, const uint8_t* bgr) const {
    CopyRawRow(Pixel(x, y), bgr, static_cast<size_t>(count) * 3);
  }

  template <uint32_t (*kBlend)(uint32_t, uint32_t, uint32_t), uint32_t kOpaque>
  void PutBlended(uint8_t* pixel, int32_t x, int32_t y, uint32_t c, uint32_t a) const {
    if constexpr (kCheckerBackground) {
      const uint32_t background = CheckerValue(x, y);
      // Exact blending makes the two ends plain stores.
      if (a == kOpaque) {
        Store3(pixel, c);
      } else if (a == 0) {
        Store3(pixel, background * 0x010101u);
      } else {
        Store3(pixel, Pack(kBlend(BlueOf(c), background, a), kBlend(GreenOf(c), background, a),
                           kBlend(RedOf(c), background, a)));
      }
    } else {
      pixel[0] = static_cast<uint8_t>(kBlend(BlueOf(c), pixel[0], a));
      pixel[1] = static_cast<uint8_t>(kBlend(GreenOf(c), pixel[1], a));
      pixel[2] = static_cast<uint8_t>(kBlend(RedOf(c), pixel[2], a));
    }
  }

  void PutAlpha4Row(int32_t x, int32_t y, int32_t count, const uint32_t* colours, const uint8_t* alpha) const {
    uint8_t* pixel = Pixel(x, y);
    for (int32_t i = 0; i < count; ++i, pixel += 3) PutBlended<BlendAlpha4, 15>(pixel, x + i, y, colours[i], alpha[i]);
  }

  // Widens as many 2-byte pixels from the row's start as the wider path takes;
  // answers how many.
  int32_t TryWiden555Row(int32_t y, int32_t count, const uint8_t* words) const {
    if (!HasWiderPaths()) return 0;
    const int32_t done = count & ~7;
    kernels->widen555_row(Pixel(0, y), words, done);
    return done;
  }

  void PutBgraRow(int32_t x, int32_t y, int32_t count, const uint8_t* bgra) const {
    uint8_t* pixel = Pixel(x, y);
    int32_t i = 0;
    if (kCheckerBackground && HasWiderPaths()) {
      i = count & ~3;
      kernels->blend_bgra_row(pixel, bgra, i, x, y);
    }
    for (; i < count; ++i) {
      PutBlended<BlendAlpha8, 255>(pixel + 3 * i, x + i, y, ReadLe32(bgra + 4 * i) & 0xFFFFFF, bgra[4 * i + 3]);
    }
  }

  // Paints the checkerboard over columns x0..x1-1 of picture rows y0..y1-1.
  // A row depends only on which of the two kinds of square row it is in:
  // the first row of each kind is painted a square at a time, every other
  // row is a copy of it, whole, from a row the caches hold. Rows go in
  // the order of memory (the picture's bottom row first), which the
  // processor's prefetchers follow best.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    if (x1 <= x0) return;
    const size_t row_bytes = static_cast<size_t>(x1 - x0) * 3;
    const uint8_t* painted[2] = {nullptr, nullptr};
    for (int32_t y = y1 - 1; y >= y0; --y) {
      uint8_t* pixel = Pixel(x0, y);
      const int32_t kind = (y & CheckerSquare) != 0 ? 1 : 0;
      if (painted[kind] != nullptr) {
        CopyRow(pixel, painted[kind], row_bytes);
        continue;
      }
      painted[kind] = pixel;
      for (int32_t x = x0; x < x1;) {
        // One run of equal pixels, up to the next square's edge.
        const int32_t run_end = Min(x1, (x | (CheckerSquare - 1)) + 1);
        const int32_t run_bytes = (run_end - x) * 3;
        std::memset(pixel, CheckerValue(x, y), static_cast<size_t>(run_bytes));
        pixel += run_bytes;
        x = run_end;
      }
    }
  }
};

// Top-down red-green-blue-alpha without padding; what is missing is 0, 0, 0, 0.
// Like the canvas store, it may hand whole runs to a level's kernels.
struct RgbaStore {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  const simd::RowKernels* kernels = nullptr;

  uint8_t* Pixel(int32_t x, int32_t y) const { return pixels + (static_cast<intptr_t>(y) * width + x) * 4; }
  intptr_t Step() const { return static_cast<intptr_t>(width) * 4; }

  static void Put(uint8_t* pixel, uint32_t colour, uint32_t alpha) {
    const uint32_t rgba = RedOf(colour) | (GreenOf(colour) << 8) | (BlueOf(colour) << 16) | (alpha << 24);
    std::memcpy(pixel, &rgba, 4);
  }
  void PutOpaqueRow(int32_t x, int32_t y, int32_t count, const uint32_t* colours) const {
    uint8_t* pixel = Pixel(x, y);
    for (int32_t i = 0; i < count; ++i, pixel += 4) Put(pixel, colours[i], 255);
  }
  void PutOpaqueBlock(int32_t x0, int32_t y0, int32_t rows, const uint32_t palette[4], const uint8_t* indices) const {
    for (int32_t r = 0; r < rows; ++r) {
      const uint32_t i = indices[r];
      const uint32_t row[4] = {palette[i & 3], palette[(i >> 2) & 3], palette[(i >> 4) & 3], palette[i >> 6]};
      PutOpaqueRow(x0, y0 + r, 4, row);
    }
  }
  void PutOpaqueBgrRow(int32_t x, int32_t y, int32_t count, const uint8_t* bgr) const {
    uint8_t* pixel = Pixel(x, y);
    int32_t i = kernels != nullptr ? kernels->rgba_from_bgr_row(pixel, bgr, count, NextRawRow(y)) : 0;
    for (pixel += 4 * i, bgr += 3 * i; i < count; ++i, pixel += 4, bgr += 3) {
      Put(pixel, Pack(bgr[0], bgr[1], bgr[2]), 255);
    }
  }
  void PutAlpha4Row(int32_t x, int32_t y, int32_t count, const uint32_t* colours, const uint8_t* alpha) const {
    uint8_t* pixel = Pixel(x, y);
    for (int32_t i = 0; i < count; ++i, pixel += 4) Put(pixel, colours[i], alpha[i] * 17u);
  }
  int32_t TryWiden555Row(int32_t y, int32_t count, const uint8_t* words) const {
    if (kernels == nullptr) return 0;
    const int32_t done = count & ~7;
    kernels->rgba_widen555_row(Pixel(0, y), words, done, NextRawRow(y));
    return done;
  }
  bool TakesBlockRuns() const { return kernels != nullptr; }
  int32_t TryOpaqueBlockRun(int32_t x0, int32_t y0, int32_t rows, const uint8_t* blocks, int32_t count) const {
    return kernels->rgba_opaque_block_run(blocks, count, Pixel(x0, y0), Step(), rows, Ahead(y0));
  }
  int32_t TryAlphaBlockRun(int32_t x0, int32_t y0, int32_t rows, const uint8_t* blocks, int32_t count) const {
    return kernels->rgba_alpha_block_run(blocks, count, Pixel(x0, y0), Step(), rows, Ahead(y0));
  }
  // As the canvas store's: the next block row lies four rows after it in
  // memory.
  intptr_t Ahead(int32_t y0) const { return y0 + 8 <= height ? 4 * Step() : 0; }
  // Raw data runs bottom-up: after picture row y comes the row above it, the
  // row before it in memory; none after the top row.
  intptr_t NextRawRow(int32_t y) const { return y > 0 ? -Step() : 0; }
  void PutBgraRow(int32_t x, int32_t y, int32_t count, const uint8_t* bgra) const {
    uint8_t* pixel = Pixel(x, y);
    int32_t i = 0;
    if (kernels != nullptr) {
      i = count & ~3;
      kernels->rgba_from_bgra_row(pixel, bgra, i, NextRawRow(y));
    }
    for (pixel += 4 * i, bgra += 4 * i; i < count; ++i, pixel += 4, bgra += 4) {
      Put(pixel, ReadLe32(bgra) & 0xFFFFFF, bgra[3]);
    }
  }

  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    if (x1 <= x0 || y1 <= y0) return;
    if (x0 == 0 && x1 == width) {
      // Whole rows lie one after the other: one run.
      std::memset(Pixel(0, y0), 0, static_cast<size_t>(y1 - y0) * static_cast<size_t>(width) * 4);
      return;
    }
    for (int32_t y = y0; y < y1; ++y) {
      std::memset(Pixel(x0, y), 0, static_cast<size_t>(x1 - x0) * 4);
    }
  }
};

// The same, but what is missing is the checkerboard, opaque: a thumbnail of a
// texture cut short then shows what it lacks, where transparency would show
// nothing at all. The texture's own alpha stays as it is.
struct RgbaOverCheckerStore : RgbaStore {
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* pixel = Pixel(x0, y);
      for (int32_t x = x0; x < x1; ++x, pixel += 4) Put(pixel, CheckerValue(x, y) * 0x010101u, 255);
    }
  }
};

}  // namespace dhtex::core
