// SPDX-License-Identifier: MIT
// PNG's row filters: which one to use for a row, and the filtered row.
// SSE2 (every x86-64 has it) at the instruction levels above plain, plain C++
// at plain and where the build has no SSE2; the plain forms are also the
// reference that tests hold the fast ones to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/instructions.h"

namespace dhtex::png_filter {

// Each filter predicts a byte from the bytes one pixel to its left (a), above
// (b) and above-left (c); the filtered row holds the differences.
enum Filter : uint8_t { None, Sub, Up, Average, Paeth, FilterCount };

// The usual guess at which filter compresses a row best: the one whose bytes,
// read as signed differences, are smallest in sum. `above` is the previous
// row (zeros for the first); `pixel_bytes` is 1 to 8.
// At the instruction level `level` (simd/instructions.h), as everything here.
Filter ChooseFilter(const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                    simd::Instructions level);

// `bytes` bytes of `row` through `filter` into `out`.
void FilterRow(Filter filter, const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes, uint8_t* out,
               simd::Instructions level);

// The same in plain C++, whatever the processor: the sums of the five filters'
// magnitudes that ChooseFilter compares, and the filtered row.
void SumFiltersPlain(const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                     uint64_t (&sums)[FilterCount]);
void SumFilters(const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                uint64_t (&sums)[FilterCount], simd::Instructions level);
void FilterRowPlain(Filter filter, const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                    uint8_t* out);

}  // namespace dhtex::png_filter
