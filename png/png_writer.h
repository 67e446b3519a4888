// SPDX-License-Identifier: MIT
// Pictures out as PNG: 24-bit from the viewer's canvas, 32-bit from RGBA.
// Encoding only; a caller writes the bytes where it wants them.
#pragma once

#include <cstdint>
#include <string>

#include "png/bytes.h"

namespace dhtex {

// PNG compression levels: 0 stores the rows as they are (the fastest, the
// largest files), 1 to 9 filter each row and compress harder with each level.
// The default keeps files of decoded block textures within a tenth of the
// size of ImageMagick's default PNG output while converting over three times
// as fast per core (bench/decode_bench.cpp measures both).
inline constexpr int MaxPngLevel = 9;
inline constexpr int DefaultPngLevel = 4;

// The encoder's working memory, for a caller that makes one PNG after another
// (a batch worker): the filtered rows and the compressed stream, kept at the
// size of the largest picture met. Without it each PNG gets its own.
struct PngBuffers {
  ScratchBytes filtered;
  ScratchBytes compressed;
};

// What an encoding of a picture of `rows` rows of `row_bytes` bytes holds at
// most beside the picture: the filtered rows, the compressed stream (room
// for the worst case; only what is written is touched), and the PNG.
size_t MostPngMemory(size_t row_bytes, size_t rows);

// 24-bit PNG of a PixelCanvas (bottom-up blue-green-red rows); `png` is
// replaced whole.
bool EncodePngFromCanvas(const uint8_t* canvas, int32_t width, int32_t height, Bytes& png, std::string& error,
                         int level = DefaultPngLevel, PngBuffers* buffers = nullptr);

// 32-bit PNG of top-down red-green-blue-alpha pixels; `png` is replaced whole.
bool EncodePngFromRgba(const uint8_t* rgba, int32_t width, int32_t height, Bytes& png, std::string& error,
                       int level = DefaultPngLevel, PngBuffers* buffers = nullptr);

}  // namespace dhtex
