// For tests: the pipeline with the processor's wider instructions capped at
// `most`, so that every path is checked on a machine that has them all.
#pragma once

#include "row_kernels.h"
#include "texture.h"

namespace dhtex {
void DecodePictureUsing(const uint8_t* texture, int32_t available, PixelCanvas canvas, simd::Instructions most);
}
