// Pictures out: BMP and PNG encodings (writing them: output_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"

namespace dhtex::cli {

// A Windows BMP of width x height, 24 bits: the 14-byte file header, the
// 40-byte BITMAPINFOHEADER the plug-in hands a host, then RowStride(width) *
// height bytes of 0 at BmpPixelOffset. Those are laid out as a PixelCanvas,
// so the picture is decoded straight into them; spare row bytes stay 0.
inline constexpr size_t BmpPixelOffset = 54;
Bytes NewBmp(int32_t width, int32_t height);

// 24-bit PNG of a PixelCanvas (bottom-up blue-green-red rows).
bool EncodePngFromCanvas(const uint8_t* canvas, int32_t width, int32_t height, Bytes& png,
                         std::string& error);

// 32-bit PNG of top-down red-green-blue-alpha pixels.
bool EncodePngFromRgba(const uint8_t* rgba, int32_t width, int32_t height, Bytes& png,
                       std::string& error);

}  // namespace dhtex::cli
