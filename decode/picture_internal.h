// For tests: the pipeline with the processor's wider instructions allowed or
// not, so that both paths are checked on any machine.
#pragma once

#include "texture.h"

namespace dhtex {
void DecodePictureUsing(const uint8_t* texture, int32_t available, PixelCanvas canvas, bool wider_instructions);
}
