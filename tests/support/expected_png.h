// SPDX-License-Identifier: MIT
// Expected pictures read by libspng itself, not by the project's PNG code:
// the tests' independent way into tests/data/expected/.
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "support/temp_dir.h"

namespace dhtex::testing {

struct RgbaPicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top-down, 4 bytes a pixel
};

// Any PNG as 8-bit RGBA; false when libspng cannot decode it.
inline bool DecodePngWithSpng(const std::vector<uint8_t>& png, RgbaPicture& picture) {
  spng_ctx* context = spng_ctx_new(0);
  if (context == nullptr) return false;
  spng_ihdr header{};
  size_t size = 0;
  bool ok = !png.empty() && spng_set_png_buffer(context, png.data(), png.size()) == 0 &&
            spng_get_ihdr(context, &header) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0;
  if (ok) {
    picture.rgba.resize(size);
    ok = spng_decode_image(context, picture.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    picture.width = static_cast<int32_t>(header.width);
    picture.height = static_cast<int32_t>(header.height);
  }
  spng_ctx_free(context);
  return ok;
}

inline RgbaPicture ReadPngFile(const std::string& path) {
  RgbaPicture picture;
  if (!DecodePngWithSpng(ReadFileBytes(path), picture)) picture = RgbaPicture{};
  return picture;
}

// A PixelCanvas (bottom-up blue-green-red rows of RowStride bytes) as an
// opaque top-down RGBA picture, to compare with an expected 24-bit PNG.
inline RgbaPicture CanvasAsRgba(const uint8_t* canvas, int32_t width, int32_t height) {
  RgbaPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = canvas + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(RowStride(width));
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* out = &picture.rgba[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x], out[3] = 255;
    }
  }
  return picture;
}

// Empty when equal, else where the first difference is.
inline std::string PictureDifference(const RgbaPicture& actual, const RgbaPicture& expected) {
  if (actual.width != expected.width || actual.height != expected.height ||
      actual.rgba.size() != expected.rgba.size()) {
    return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + " x " + std::to_string(expected.height);
  }
  for (size_t i = 0; i < expected.rgba.size(); ++i) {
    if (actual.rgba[i] != expected.rgba[i]) {
      const size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % static_cast<size_t>(expected.width)) + ", " +
             std::to_string(pixel / static_cast<size_t>(expected.width)) + ") channel " + std::to_string(i % 4) +
             " is " + std::to_string(actual.rgba[i]) + ", expected " + std::to_string(expected.rgba[i]);
    }
  }
  return {};
}

}  // namespace dhtex::testing
