// Wider instructions for the hottest paths, chosen at run time (SSSE3, and
// AVX2 where it pays): block rows from a palette register and one byte
// shuffle a row, and the exact blends over the checkerboard four or eight
// pixels at a time. Builds for other processors have none of it and use the
// plain paths. Every function here needs a `level` above Plain.
#pragma once

#include <cstdint>

namespace dhtex::simd {

// The widest instructions a call may use: chosen once per picture from what
// the processor has, and capped by tests to check every path.
enum class Instructions { Plain, Ssse3, Avx2 };

// The widest level that both this processor and `most` allow.
Instructions ChooseInstructions(Instructions most = Instructions::Avx2);

// Decodes whole colour-only blocks (8 bytes each, `blocks` the first) that
// follow each other in one block row, four at a time, into `rows` picture
// rows from `target` (row r at target + r * step); answers how many it
// decoded (a multiple of 4, at most `count`).
int32_t DecodeOpaqueBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                             Instructions level);

// The same for blocks with explicit alpha (16 bytes each, `blocks` the first),
// blended exactly over the checkerboard; the run starts at picture column
// `x0` of block row `y0`.
int32_t DecodeAlphaBlockRun(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step,
                            int32_t rows, int32_t x0, int32_t y0, Instructions level);

// `count` blue-green-red-alpha pixels blended exactly over the checkerboard
// row `y` from column `x` on; `x` and `count` are multiples of 4.
void BlendBgraRow(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y,
                  Instructions level);

// `count` 5:5:5 colour words widened to opaque pixels; `count` is a multiple
// of 8.
void Widen555Row(uint8_t* target, const uint8_t* words, int32_t count, Instructions level);

}  // namespace dhtex::simd
