// SPDX-License-Identifier: MIT
// Every instruction level of the decoder on one machine, each checked
// against the reference decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/picture_internal.h"
#include "support/canvas.h"
#include "support/reference_decoder.h"

namespace dhtex::testing {

// Widest first. A cap above what the processor has gives the widest it has.
inline constexpr simd::Instructions kAllInstructions[] = {simd::Instructions::Avx2, simd::Instructions::Ssse3,
                                                          simd::Instructions::Plain};

// Decodes the picture at every level, with both stores, and compares each
// with the reference decoder byte for byte: the canvas first filled with a
// byte that no pixel over the checkerboard is left holding, spare row bytes
// and guards included; the RGBA form between guards. On a difference, names
// the level, the store and the first pixel that differs.
inline ::testing::AssertionResult MatchesTheReferenceAtEveryLevel(const std::vector<uint8_t>& texture,
                                                                  int32_t available, int32_t width, int32_t height) {
  constexpr uint8_t kBefore = 0x3C;
  std::vector<uint8_t> expected(GuardedCanvas(width, height).size(), kBefore);
  reference::DecodePicture(texture.data(), available, expected.data(), width, height);
  const std::vector<uint8_t> expected_rgba = reference::DecodeRgba(texture.data(), available, width, height);
  for (simd::Instructions most : kAllInstructions) {
    GuardedCanvas canvas(width, height, kBefore);
    DecodePictureUsing(texture.data(), available, canvas.canvas(), most);
    if (!canvas.GuardsIntact())
      return ::testing::AssertionFailure() << simd::InstructionsName(most) << ": wrote outside the canvas";
    const std::vector<uint8_t> got = canvas.contents();
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == expected[i]) continue;
      const size_t stride = static_cast<size_t>(RowStride(width));
      const size_t column = i % stride;
      return ::testing::AssertionFailure()
             << simd::InstructionsName(most) << ": byte " << column % 3 << " of pixel (" << column / 3 << ", "
             << height - 1 - static_cast<int32_t>(i / stride) << ") is " << int(got[i]) << ", the reference "
             << int(expected[i]) << (column >= static_cast<size_t>(3 * width) ? " (a spare byte)" : "");
    }

    GuardedBytes rgba(expected_rgba.size(), kBefore);
    DecodePictureRgbaUsing(texture.data(), available, rgba.data(), width, height, most);
    if (!rgba.GuardsIntact())
      return ::testing::AssertionFailure() << simd::InstructionsName(most) << ": RGBA written outside";
    for (size_t i = 0; i < expected_rgba.size(); ++i) {
      if (rgba.data()[i] == expected_rgba[i]) continue;
      const size_t pixel = i / 4;
      return ::testing::AssertionFailure()
             << simd::InstructionsName(most) << ": RGBA byte " << i % 4 << " of pixel ("
             << pixel % static_cast<size_t>(width) << ", " << pixel / static_cast<size_t>(width) << ") is "
             << int(rgba.data()[i]) << ", the reference " << int(expected_rgba[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace dhtex::testing
