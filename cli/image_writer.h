// Pictures out: BMP and PNG encodings, and files replaced atomically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dhtex::cli {

using Bytes = std::vector<uint8_t>;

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

// Writes `bytes` to a new temporary file beside `path`, then renames it over
// `path`, so that `path` is either the old file or the whole new one.
bool WriteFileAtomically(const std::string& path, const Bytes& bytes, std::string& error);

}  // namespace dhtex::cli
