// SPDX-License-Identifier: MIT
#include "random_texture.h"

#include <algorithm>

#include "decode/texture.h"

namespace dhtex::testing {

using fixtures::Bytes;

// Builds one random texture from the caller's generator: it picks a layout and two sides, fills
// the pixel data, steers the alpha of two layouts towards telling values, wraps the data with
// MakeTexture and decides how many bytes count as available. All draws come from one sequence, so
// adding or reordering one changes the textures a seed gives.
RandomTexture MakeRandomTexture(std::mt19937& random) {
  const Layout layouts[] = {Layout::BlockColourOnly, Layout::BlockExplicitAlpha, Layout::Raw4, Layout::Raw3,
                            Layout::Raw2};
  const Layout layout = layouts[random() % 5];
  // One side in ten is 0 to 2, seven are below 70 and two below 300.
  auto side = [&] {
    const uint32_t pick = random() % 10;
    return pick == 0 ? int32_t(random() % 3) : pick < 8 ? int32_t(random() % 70) : int32_t(random() % 300);
  };
  const int32_t width = side(), height = side();
  const int32_t complete = CompletePixelDataLength(layout, width, height);
  // Eight spare bytes, because the longest texture below offers seven past the complete data.
  Bytes data(static_cast<size_t>(complete) + 8);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  // Alpha values that matter most: 0, full, and anything between.
  if (layout == Layout::Raw4 && random() % 2) {
    for (size_t i = 3; i < data.size(); i += 4) data[i] = (random() % 2) ? 0xFF : 0x00;
  }
  // Alpha blocks as real textures have them: opaque, clear, one alpha for
  // the whole block, or only the two ends, beside random ones.
  if (layout == Layout::BlockExplicitAlpha && random() % 2) {
    for (size_t block = 0; block + 8 <= data.size(); block += 16) {
      const uint32_t kind = random() % 5, uniform = random() % 16;
      for (size_t i = block; i < block + 8; ++i) {
        const uint32_t ends = ((random() % 2) ? 0x0F : 0x00) | ((random() % 2) ? 0xF0 : 0x00);
        // uniform * 0x11 puts one alpha in both halves of the byte: 5 gives 0x55.
        data[i] = static_cast<uint8_t>(kind == 0   ? 0xFF
                                       : kind == 1 ? 0x00
                                       : kind == 2 ? uniform * 0x11
                                       : kind == 3 ? ends
                                                   : random());
      }
    }
  }
  RandomTexture texture{fixtures::MakeTexture(layout, width, height, data), 0, width, height};
  const uint32_t cut = random() % 4;
  const int32_t header = static_cast<int32_t>(texture.bytes.size() - data.size());
  const int32_t full = header + complete;
  // A quarter is complete, a quarter has 0 to 7 bytes extra and half is cut anywhere; the + 1
  // keeps the modulo off 0 when complete is 0.
  texture.available = std::max(MinTextureLength, cut == 0   ? full
                                                 : cut == 1 ? full + static_cast<int32_t>(random() % 8)
                                                            : header + static_cast<int32_t>(random() % (complete + 1)));
  texture.bytes.resize(static_cast<size_t>(std::max(texture.available, 96)));
  return texture;
}

}  // namespace dhtex::testing
