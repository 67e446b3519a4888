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

// PNG compression levels: 0 stores the rows as they are (the fastest, the
// largest files), 1 to 9 filter each row and compress harder with each level.
// The default keeps files of decoded block textures within a tenth of the
// size of ImageMagick's default PNG output while converting over three times
// as fast per core (bench/decode_bench.cpp measures both).
inline constexpr int MaxPngLevel = 9;
inline constexpr int DefaultPngLevel = 4;

// 24-bit PNG of a PixelCanvas (bottom-up blue-green-red rows).
bool EncodePngFromCanvas(const uint8_t* canvas, int32_t width, int32_t height, Bytes& png,
                         std::string& error, int level = DefaultPngLevel);

// 32-bit PNG of top-down red-green-blue-alpha pixels.
bool EncodePngFromRgba(const uint8_t* rgba, int32_t width, int32_t height, Bytes& png,
                       std::string& error, int level = DefaultPngLevel);

}  // namespace dhtex::cli
