// SPDX-License-Identifier: MIT
// Blue-green-red pixels to red-green-blue, for the 24-bit writer. The
// compiler vectorises the loop only with a byte shuffle (SSSE3), so that
// level has a copy of its own, compiled from the same loop in its level file
// (channel_swap_ssse3.cpp); png_writer.cpp chooses between the two.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/instructions.h"

namespace dhtex::png_rows {

DHTEX_ALWAYS_INLINE void SwapRedAndBlueLoop(const uint8_t* __restrict source, size_t pixels,
                                            uint8_t* __restrict target) {
  for (size_t x = 0; x < pixels; ++x) {
    target[3 * x] = source[3 * x + 2];
    target[3 * x + 1] = source[3 * x + 1];
    target[3 * x + 2] = source[3 * x];
  }
}

#if DHTEX_SSSE3_CODE
// The loop built for SSSE3; only for processors with it.
void SwapRedAndBlueSsse3(const uint8_t* __restrict source, size_t pixels, uint8_t* __restrict target);
#endif

}  // namespace dhtex::png_rows
