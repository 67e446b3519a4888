// SPDX-License-Identifier: MIT
// For tests and the benchmark: the pipelines at the level `most` (capped at
// what the processor has) instead of the process's, so that every path is
// checked on a machine that has them all.
#pragma once

#include "row_kernels.h"
#include "texture.h"

namespace dhtex {
void DecodePictureUsing(const uint8_t* texture, int32_t available, PixelCanvas canvas, simd::Instructions most);
void DecodePictureRgbaUsing(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height,
                            simd::Instructions most);
void RgbaFromCanvasUsing(PixelCanvas canvas, uint8_t* rgba, simd::Instructions most);
void DecodeThumbnailRgbaUsing(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height,
                              simd::Instructions most);
}  // namespace dhtex
