// SPDX-License-Identifier: MIT
#include "png/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode/texture.h"
#include "png/channel_swap.h"
#include "png/png_filters.h"
#include "simd/instructions.h"

namespace dhtex {

namespace {

// PNG's colour types for 8-bit RGB and RGBA.
constexpr uint8_t kPngTruecolour = 2;
constexpr uint8_t kPngTruecolourAlpha = 6;

void WriteBe32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

// Blue-green-red pixels to red-green-blue at the instruction level `level`.
void SwapRedAndBlue(const uint8_t* __restrict source, size_t pixels, uint8_t* __restrict target,
                    simd::Instructions level) {
#if DHTEX_SSSE3_CODE
  if (level >= simd::Instructions::Ssse3) return png_rows::SwapRedAndBlueSsse3(source, pixels, target);
#else
  (void)level;
#endif
  png_rows::SwapRedAndBlueLoop(source, pixels, target);
}

// Each row behind its filter type.
size_t FilteredSize(size_t row_bytes, size_t rows) { return (row_bytes + 1) * rows; }

// The compressed rows go in IDAT chunks of at most 1 MiB, as readers that
// hold a whole chunk at a time expect.
constexpr size_t kMaxChunk = size_t{1} << 20;

// A PNG of `compressed` bytes of rows: the signature, IHDR, the IDAT chunks
// and IEND.
size_t PngSize(size_t compressed) { return 8 + 25 + compressed + 12 * (compressed / kMaxChunk + 1) + 12; }

// The PNG chunk `type` holding `data`, appended to `png`.
void AppendChunk(Bytes& png, const char (&type)[5], const uint8_t* data, size_t size) {
  const size_t start = png.size();
  png.resize(start + 8 + size + 4);
  uint8_t* chunk = png.data() + start;
  const uint32_t length = static_cast<uint32_t>(size);
  const uint8_t header[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                             uint8_t(type[0]),      uint8_t(type[1]),      uint8_t(type[2]),     uint8_t(type[3])};
  std::memcpy(chunk, header, 8);
  if (size != 0) std::memcpy(chunk + 8, data, size);
  const uint32_t crc = libdeflate_crc32(0, chunk + 4, 4 + size);
  const uint8_t trailer[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  std::memcpy(chunk + 8 + size, trailer, 4);
}

// An 8-bit PNG of `height` rows of `row_bytes` bytes (`pixel_bytes` a pixel);
// `row_at(y, scratch)` answers row y from the top, in PNG's channel order,
// either its own pointer or `scratch` (row_bytes bytes) filled in. Level 0
// stores the rows unfiltered and uncompressed; levels 1 to 9 filter each row
// with the filter guessed best and compress with libdeflate at that level
// (zlib's levels are far slower for the same size).
template <class RowAt>
bool EncodePng(RowAt&& row_at, size_t row_bytes, size_t pixel_bytes, int32_t width, int32_t height, uint8_t colour_type,
               int level, PngBuffers* kept, Bytes& png, std::string& error) {
  if (level < 0 || level > MaxPngLevel) {
    error = "the PNG level must be 0 to " + std::to_string(MaxPngLevel);
    return false;
  }
  if (width <= 0 || height <= 0) {
    error = "PNG cannot hold a picture of " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  PngBuffers own;
  PngBuffers& buffers = kept != nullptr ? *kept : own;
  const size_t rows = static_cast<size_t>(height);
  const size_t line = row_bytes + 1;  // each row behind its filter type
  // Never zero-filled (every byte is written below): zeroing a buffer of
  // this size costs as much again as filtering into it.
  const size_t filtered_size = FilteredSize(row_bytes, rows);
  uint8_t* filtered = buffers.filtered.Take(filtered_size);
  if (filtered == nullptr) {
    error = "out of memory";
    return false;
  }
  Bytes scratch[2] = {Bytes(row_bytes), Bytes(row_bytes)};
  const Bytes zeros(row_bytes, 0);
  const uint8_t* above = zeros.data();
  const simd::Instructions instructions = simd::ChosenInstructions();
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* row = row_at(y, scratch[y % 2].data());
    uint8_t* out = filtered + y * line;
    png_filter::Filter filter = png_filter::None;
    if (level > 0) filter = png_filter::ChooseFilter(row, above, row_bytes, pixel_bytes, instructions);
    out[0] = filter;
    png_filter::FilterRow(filter, row, above, row_bytes, pixel_bytes, out + 1, instructions);
    above = row;  // row_at's own pointer stays valid; a scratch row is kept one more row
  }

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) {
    error = "out of memory";
    return false;
  }
  // Room for the worst case, of which only what is written is ever touched
  // or read.
  const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered_size);
  uint8_t* compressed = buffers.compressed.Take(bound);
  const size_t compressed_size = compressed == nullptr
                                     ? 0
                                     : libdeflate_zlib_compress(compressor, filtered, filtered_size, compressed, bound);
  libdeflate_free_compressor(compressor);
  if (compressed == nullptr) {
    error = "out of memory";
    return false;
  }
  if (compressed_size == 0) {
    error = "PNG encoding failed: the compressed rows did not fit";
    return false;
  }

  uint8_t header[13] = {};
  WriteBe32(header, static_cast<uint32_t>(width));
  WriteBe32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;  // bits a channel
  header[9] = colour_type;
  // Compression, filter method and interlacing: 0, the only methods there are, and none.
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.clear();
  png.reserve(PngSize(compressed_size));
  png.insert(png.end(), kSignature, kSignature + 8);
  AppendChunk(png, "IHDR", header, sizeof header);
  for (size_t at = 0; at < compressed_size; at += kMaxChunk) {
    AppendChunk(png, "IDAT", compressed + at, std::min(kMaxChunk, compressed_size - at));
  }
  AppendChunk(png, "IEND", nullptr, 0);
  return true;
}

}  // namespace

size_t MostPngMemory(size_t row_bytes, size_t rows) {
  const size_t filtered = FilteredSize(row_bytes, rows);
  size_t bound = 0;
  for (int level = 0; level <= MaxPngLevel; ++level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) continue;
    bound = std::max(bound, libdeflate_zlib_compress_bound(compressor, filtered));
    libdeflate_free_compressor(compressor);
  }
  return filtered + bound + PngSize(bound);
}

bool EncodePngFromCanvas(const uint8_t* canvas, int32_t width, int32_t height, Bytes& png, std::string& error,
                         int level, PngBuffers* buffers) {
  // Bottom-up blue-green-red rows to top-down red-green-blue, a row at a time.
  const size_t stride = static_cast<size_t>(RowStride(width));
  const size_t pixels = static_cast<size_t>(width);
  const simd::Instructions instructions = simd::ChosenInstructions();
  auto row_at = [&](size_t y, uint8_t* target) {
    SwapRedAndBlue(canvas + (static_cast<size_t>(height) - 1 - y) * stride, pixels, target, instructions);
    return static_cast<const uint8_t*>(target);
  };
  return EncodePng(row_at, pixels * 3, 3, width, height, kPngTruecolour, level, buffers, png, error);
}

bool EncodePngFromRgba(const uint8_t* rgba, int32_t width, int32_t height, Bytes& png, std::string& error, int level,
                       PngBuffers* buffers) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  auto row_at = [&](size_t y, uint8_t*) { return rgba + y * row_bytes; };
  return EncodePng(row_at, row_bytes, 4, width, height, kPngTruecolourAlpha, level, buffers, png, error);
}

}  // namespace dhtex
