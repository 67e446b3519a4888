// SPDX-License-Identifier: MIT
// The SSSE3 level of the red-blue swap: the same loop, compiled for SSSE3.
#include "png/channel_swap.h"

#if DHTEX_SSSE3_CODE
DHTEX_BEGIN_TARGET("ssse3")

namespace dhtex::png_rows {

void SwapRedAndBlueSsse3(const uint8_t* __restrict source, size_t pixels, uint8_t* __restrict target) {
  SwapRedAndBlueLoop(source, pixels, target);
}

}  // namespace dhtex::png_rows

DHTEX_END_TARGET
#endif
