// SPDX-License-Identifier: MIT
// The PNG writer on arbitrary pictures: the first bytes choose the level, the
// form (canvas or RGBA) and the size, the rest are the pixels (repeated to
// fill the picture). Every PNG must decode with libspng to exactly the
// pixels it was made from, and the fast filter sums must equal the plain ones.
// Encoded again in buffers and an output kept from the inputs before (as a
// batch worker keeps them from one file to the next), it must be the very
// same PNG.
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "png/png_filters.h"
#include "png/png_writer.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& png, int format) {
  spng_ctx* context = spng_ctx_new(0);
  Require(context != nullptr);
  spng_set_png_buffer(context, png.data(), png.size());
  size_t size = 0;
  Require(spng_decoded_image_size(context, format, &size) == 0);
  std::vector<uint8_t> pixels(size);
  Require(spng_decode_image(context, pixels.data(), size, format, 0) == 0);
  spng_ctx_free(context);
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  using namespace dhtex;
  const int level = data[0] % (MaxPngLevel + 1);
  const bool rgba = (data[1] & 1) != 0;
  const int32_t width = 1 + data[2] % 97, height = 1 + data[3] % 33;
  const uint8_t* pixels = data + 4;
  const size_t count = size - 4;
  auto pixel_byte = [&](size_t i) { return count == 0 ? uint8_t(i * 37) : pixels[i % count]; };

  std::vector<uint8_t> png, expected;
  std::string error;
  // libFuzzer runs the inputs one after another in this process: these hold
  // what the earlier ones left.
  static PngBuffers kept;
  static std::vector<uint8_t> kept_png;
  if (rgba) {
    std::vector<uint8_t> source(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < source.size(); ++i) source[i] = pixel_byte(i);
    Require(EncodePngFromRgba(source.data(), width, height, png, error, level));
    Require(EncodePngFromRgba(source.data(), width, height, kept_png, error, level, &kept) && kept_png == png);
    Require(DecodePng(png, SPNG_FMT_RGBA8) == source);
    expected = source;
  } else {
    const size_t stride = size_t(dhtex::RowStride(width));
    std::vector<uint8_t> canvas(stride * size_t(height));
    for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = pixel_byte(i);
    Require(EncodePngFromCanvas(canvas.data(), width, height, png, error, level));
    Require(EncodePngFromCanvas(canvas.data(), width, height, kept_png, error, level, &kept) && kept_png == png);
    // Bottom-up blue-green-red to top-down red-green-blue.
    for (int32_t y = height - 1; y >= 0; --y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = &canvas[size_t(y) * stride + size_t(x) * 3];
        expected.insert(expected.end(), {p[2], p[1], p[0]});
      }
    }
    Require(DecodePng(png, SPNG_FMT_RGB8) == expected);
  }

  // The filter sums of the picture's rows, fast against plain.
  const size_t pixel_bytes = rgba ? 4 : 3, row_bytes = size_t(width) * pixel_bytes;
  const std::vector<uint8_t> zeros(row_bytes, 0);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = &expected[size_t(y) * row_bytes];
    const uint8_t* above = y == 0 ? zeros.data() : row - row_bytes;
    uint64_t fast[png_filter::FilterCount], plain[png_filter::FilterCount];
    png_filter::SumFilters(row, above, row_bytes, pixel_bytes, fast, dhtex::simd::Instructions::Avx2);
    png_filter::SumFiltersPlain(row, above, row_bytes, pixel_bytes, plain);
    for (int f = 0; f < png_filter::FilterCount; ++f) Require(fast[f] == plain[f]);
  }
  return 0;
}
