// Wider instructions for the hottest path, chosen at run time: four opaque
// block rows from a palette register and one byte shuffle a row (SSSE3).
// Builds without x86 have none of it.
#pragma once

#include <cstdint>

namespace dhtex::simd {

// One shuffle mask for each index byte of a block row: bytes 3k .. 3k + 2 take
// palette entry ((index >> 2k) AND 3), the last four bytes nothing.
struct RowMasks {
  alignas(16) uint8_t masks[256][16];
};

// True when this processor has SSSE3; then fills `masks`.
bool PrepareRowMasks(RowMasks& masks);

// Stores `rows` rows of 4 opaque pixels, 12 bytes each, from `palette` (four
// packed blue-green-red words) and one index byte a row. Row r starts at
// first + r * step.
void StoreOpaqueBlock(uint8_t* first, intptr_t step, int32_t rows, const uint32_t palette[4],
                      const uint8_t* indices, const RowMasks& masks);

}  // namespace dhtex::simd
