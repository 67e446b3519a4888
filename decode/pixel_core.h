// The decoding cores and the ways of storing their pixels.
//
// There is one core per layout (blocks, raw pixels). A core works out which
// units of pixel data are present, decodes them in data order and hands each
// pixel to a store, a small policy passed as a template parameter, so that
// the viewer's canvas and the command line's RGBA form share every line of
// decoding with no per-pixel indirect call. A core answers how many units
// (blocks or pixels) it decoded, so that the caller can treat what is missing.
#pragma once

#include <cstdint>
#include <cstring>

#include "texture.h"

namespace dhtex::core {

// Exact blends: an opaque pixel keeps its colour, a transparent one leaves
// the background as it was.
inline uint8_t BlendAlpha4(uint32_t source, uint32_t background, uint32_t alpha) {
  return static_cast<uint8_t>((alpha * source + (15 - alpha) * background + 7) / 15);
}
inline uint8_t BlendAlpha8(uint32_t source, uint32_t background, uint32_t alpha) {
  return static_cast<uint8_t>((alpha * source + (255 - alpha) * background + 127) / 255);
}

inline uint8_t CheckerValue(int32_t x, int32_t y) {
  return ((x ^ y) & CheckerSquare) != 0 ? CheckerDark : CheckerLight;
}

// Blue, green, red of one palette entry or raw pixel.
struct Colour {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};

inline void BuildBlockPalette(const uint8_t* colour_block, Colour palette[4]) {
  int b0, g0, r0, b1, g1, r1;
  Expand565(ReadLe16(colour_block), &b0, &g0, &r0);
  Expand565(ReadLe16(colour_block + 2), &b1, &g1, &r1);
  palette[0] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(g0), static_cast<uint8_t>(r0)};
  palette[1] = {static_cast<uint8_t>(b1), static_cast<uint8_t>(g1), static_cast<uint8_t>(r1)};
  palette[2] = {static_cast<uint8_t>((2 * b0 + b1) / 3), static_cast<uint8_t>((2 * g0 + g1) / 3),
                static_cast<uint8_t>((2 * r0 + r1) / 3)};
  palette[3] = {static_cast<uint8_t>((b0 + 2 * b1) / 3), static_cast<uint8_t>((g0 + 2 * g1) / 3),
                static_cast<uint8_t>((r0 + 2 * r1) / 3)};
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// ---- Block core ----------------------------------------------------------

template <bool kExplicitAlpha, class Store>
int32_t DecodeBlocksOfLayout(const uint8_t* texture, int32_t available, int32_t width,
                             int32_t height, Store& store) {
  constexpr int32_t kBlockSize = kExplicitAlpha ? 16 : 8;
  const int32_t blocks_across = (width + 3) / 4;
  const int32_t blocks_down = (height + 3) / 4;
  // The one bound test: only whole blocks that end at or before `available`.
  const int32_t blocks_present =
      available >= BlockDataOffset ? (available - BlockDataOffset) / kBlockSize : 0;
  const int32_t blocks = Min(blocks_across * blocks_down, blocks_present);

  const uint8_t* block = texture + BlockDataOffset;
  for (int32_t index = 0; index < blocks; ++index, block += kBlockSize) {
    const int32_t x0 = (index % blocks_across) * 4;
    const int32_t y0 = (index / blocks_across) * 4;
    const uint8_t* colour_block = kExplicitAlpha ? block + 8 : block;
    Colour palette[4];
    BuildBlockPalette(colour_block, palette);
    const int32_t columns = Min(4, width - x0);
    const int32_t rows = Min(4, height - y0);
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t y = y0 + r;
      uint8_t* pixel = store.Pixel(x0, y);
      const uint32_t indices = colour_block[4 + r];
      const uint32_t alphas = kExplicitAlpha ? ReadLe16(block + 2 * r) : 0xFFFFu;
      for (int32_t k = 0; k < columns; ++k, pixel += Store::kPixelBytes) {
        const Colour& colour = palette[(indices >> (2 * k)) & 3];
        if constexpr (kExplicitAlpha) {
          store.PutAlpha4(pixel, x0 + k, y, colour, (alphas >> (4 * k)) & 15);
        } else {
          store.PutOpaque(pixel, colour);
        }
      }
    }
  }
  return blocks;
}

template <class Store>
int32_t DecodeBlocks(const uint8_t* texture, int32_t available, int32_t width, int32_t height,
                     Store& store) {
  if (width <= 0 || height <= 0) return 0;
  if (BlockHasExplicitAlpha(FormatWord(texture), width, height)) {
    return DecodeBlocksOfLayout<true>(texture, available, width, height, store);
  }
  return DecodeBlocksOfLayout<false>(texture, available, width, height, store);
}

// Lets `store` fill what a block core did not reach after `blocks` blocks.
template <class Store>
void FillBeyondBlocks(int32_t blocks, int32_t width, int32_t height, Store& store) {
  if (width <= 0 || height <= 0) return;
  const int32_t blocks_across = (width + 3) / 4;
  const int32_t x0 = (blocks % blocks_across) * 4;
  const int32_t y0 = (blocks / blocks_across) * 4;
  if (y0 >= height) return;
  const int32_t y1 = Min(y0 + 4, height);
  store.Fill(x0, y0, width, y1);
  store.Fill(0, y1, width, height);
}

// ---- Raw core ------------------------------------------------------------

template <int32_t kPixelSize, class Store>
int32_t DecodeRawOfSize(const uint8_t* texture, int32_t available, int32_t width, int32_t height,
                        Store& store) {
  // The one bound test: only pixels whose own bytes all lie below `available`.
  const int32_t pixels_present =
      available >= RawDataOffset ? (available - RawDataOffset) / kPixelSize : 0;
  const int32_t pixels = Min(width * height, pixels_present);

  const uint8_t* source = texture + RawDataOffset;
  for (int32_t row = 0, start = 0; start < pixels; ++row, start += width) {
    // Raw data runs bottom-up: data row `row` is picture row height - 1 - row.
    const int32_t y = height - 1 - row;
    const int32_t columns = Min(width, pixels - start);
    uint8_t* pixel = store.Pixel(0, y);
    for (int32_t x = 0; x < columns; ++x, pixel += Store::kPixelBytes, source += kPixelSize) {
      if constexpr (kPixelSize == 4) {
        store.PutAlpha8(pixel, x, y, Colour{source[0], source[1], source[2]}, source[3]);
      } else if constexpr (kPixelSize == 3) {
        store.PutOpaque(pixel, Colour{source[0], source[1], source[2]});
      } else {
        int blue, green, red;
        Expand555(ReadLe16(source), &blue, &green, &red);
        store.PutOpaque(pixel, Colour{static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                                      static_cast<uint8_t>(red)});
      }
    }
  }
  return pixels;
}

template <class Store>
int32_t DecodeRaw(const uint8_t* texture, int32_t available, int32_t width, int32_t height,
                  Store& store) {
  if (width <= 0 || height <= 0) return 0;
  switch (RawPixelSize(FormatWord(texture), width, height)) {
    case 4:
      return DecodeRawOfSize<4>(texture, available, width, height, store);
    case 3:
      return DecodeRawOfSize<3>(texture, available, width, height, store);
    default:
      return DecodeRawOfSize<2>(texture, available, width, height, store);
  }
}

// Lets `store` fill what a raw core did not reach after `pixels` pixels.
template <class Store>
void FillBeyondRaw(int32_t pixels, int32_t width, int32_t height, Store& store) {
  if (width <= 0 || height <= 0) return;
  const int32_t row = pixels / width;
  if (row >= height) return;
  const int32_t y = height - 1 - row;
  store.Fill(pixels % width, y, width, y + 1);
  store.Fill(0, 0, width, y);
}

// ---- Stores --------------------------------------------------------------

// Blue-green-red onto a PixelCanvas. The background under a blended pixel is
// read from the canvas, or, when the caller knows the canvas would hold the
// checkerboard there, computed from the pixel's position instead.
template <bool kCheckerBackground>
struct CanvasStore {
  static constexpr int32_t kPixelBytes = 3;
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;

  CanvasStore(uint8_t* canvas, int32_t canvas_width, int32_t canvas_height)
      : pixels(canvas), width(canvas_width), height(canvas_height), stride(RowStride(canvas_width)) {}

  uint8_t* Pixel(int32_t x, int32_t y) const {
    return pixels + static_cast<intptr_t>(height - 1 - y) * stride + 3 * x;
  }

  static void PutOpaque(uint8_t* pixel, Colour colour) {
    pixel[0] = colour.blue;
    pixel[1] = colour.green;
    pixel[2] = colour.red;
  }

  template <class Blend>
  static void PutBlended(uint8_t* pixel, int32_t x, int32_t y, Colour colour, uint32_t alpha,
                         Blend blend) {
    if constexpr (kCheckerBackground) {
      const uint32_t background = CheckerValue(x, y);
      pixel[0] = blend(colour.blue, background, alpha);
      pixel[1] = blend(colour.green, background, alpha);
      pixel[2] = blend(colour.red, background, alpha);
    } else {
      pixel[0] = blend(colour.blue, pixel[0], alpha);
      pixel[1] = blend(colour.green, pixel[1], alpha);
      pixel[2] = blend(colour.red, pixel[2], alpha);
    }
  }

  static void PutAlpha4(uint8_t* pixel, int32_t x, int32_t y, Colour colour, uint32_t alpha) {
    PutBlended(pixel, x, y, colour, alpha, BlendAlpha4);
  }
  static void PutAlpha8(uint8_t* pixel, int32_t x, int32_t y, Colour colour, uint32_t alpha) {
    PutBlended(pixel, x, y, colour, alpha, BlendAlpha8);
  }

  // Paints the checkerboard over columns x0..x1-1 of picture rows y0..y1-1.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* pixel = Pixel(x0, y);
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
struct RgbaStore {
  static constexpr int32_t kPixelBytes = 4;
  uint8_t* pixels;
  int32_t width;

  uint8_t* Pixel(int32_t x, int32_t y) const {
    return pixels + (static_cast<intptr_t>(y) * width + x) * 4;
  }

  static void Put(uint8_t* pixel, Colour colour, uint32_t alpha) {
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
    pixel[3] = static_cast<uint8_t>(alpha);
  }
  static void PutOpaque(uint8_t* pixel, Colour colour) { Put(pixel, colour, 255); }
  static void PutAlpha4(uint8_t* pixel, int32_t, int32_t, Colour colour, uint32_t alpha) {
    Put(pixel, colour, alpha * 17);
  }
  static void PutAlpha8(uint8_t* pixel, int32_t, int32_t, Colour colour, uint32_t alpha) {
    Put(pixel, colour, alpha);
  }

  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    if (x1 <= x0) return;
    for (int32_t y = y0; y < y1; ++y) {
      std::memset(Pixel(x0, y), 0, static_cast<size_t>(x1 - x0) * 4);
    }
  }
};

}  // namespace dhtex::core
