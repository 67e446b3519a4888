// SPDX-License-Identifier: MIT
// A plain decoder written straight from the format's description, one pixel
// at a time, with no shortcuts: the yardstick for the real one.
#pragma once

#include <cstdint>
#include <vector>

namespace dhtex::reference {

// Paints the checkerboard, then blends the texture onto it. `canvas` must hold
// RowStride(width) * height bytes; spare bytes are left as they are.
void DecodePicture(const uint8_t* texture, int32_t available, uint8_t* canvas, int32_t width, int32_t height);

// Blends onto whatever `canvas` holds, as the kind's decoder does.
void DecodePixels(const uint8_t* texture, int32_t available, uint8_t* canvas, int32_t width, int32_t height);

void FillCheckerboard(uint8_t* canvas, int32_t width, int32_t height);

// Top-down RGBA of the texture's own pixels; missing pixels are 0, 0, 0, 0.
std::vector<uint8_t> DecodeRgba(const uint8_t* texture, int32_t available, int32_t width, int32_t height);

// The same, but a pixel the data does not hold is the checkerboard's grey,
// opaque: what a thumbnail shows.
std::vector<uint8_t> DecodeThumbnailRgba(const uint8_t* texture, int32_t available, int32_t width, int32_t height);

}  // namespace dhtex::reference
