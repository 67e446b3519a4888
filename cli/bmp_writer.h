// SPDX-License-Identifier: MIT
// Pictures out as BMP: the header the plug-in hands a host, with room for the
// canvas behind it.
#pragma once

#include <cstdint>

#include "png/bytes.h"

namespace dhtex::cli {

// A Windows BMP of width x height, 24 bits: the 14-byte file header, the
// 40-byte BITMAPINFOHEADER the plug-in hands a host, then RowStride(width) *
// height bytes at BmpPixelOffset, laid out as a PixelCanvas so that the
// picture is decoded straight into them. `bmp` may hold an earlier file (a
// batch worker's output buffer): its spare row bytes are set to 0, its pixel
// bytes are left for the decoder, which paints every one.
inline constexpr size_t BmpPixelOffset = 54;
void StartBmp(int32_t width, int32_t height, Bytes& bmp);

}  // namespace dhtex::cli
