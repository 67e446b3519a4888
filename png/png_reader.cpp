// SPDX-License-Identifier: MIT
#include "png/png_reader.h"

#include <spng.h>

#include <cstring>

namespace dhtex {

namespace {

// Frees the decoder on every path.
struct PngContext {
  spng_ctx* context = spng_ctx_new(0);
  ~PngContext() { spng_ctx_free(context); }
};

// Side chunks are kept up to this size each and all together (libspng holds
// text and ICC profiles inflated); past it the file is refused.
constexpr size_t kMostChunkBytes = size_t{1} << 26;

bool IsAncillary(const std::string& type) { return (type[0] & 0x20) != 0; }

// One chunk's header in the file: its length and type, where at + 8 + length
// + 4 bytes (data and CRC) may or may not be there.
struct ChunkHeader {
  uint32_t length = 0;
  std::string type;
};

// The chunk header at `at` (8 after the signature to start); false where the
// file has no 8 bytes there.
bool ChunkAt(const uint8_t* png, size_t size, size_t at, ChunkHeader& chunk) {
  if (at > size || size - at < 8) return false;
  chunk.length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  chunk.type.assign(reinterpret_cast<const char*>(png + at + 4), 4);
  return true;
}

// Where the next chunk begins; past the end of the file (`size` + 1) where
// this one does not fit in it.
size_t NextChunk(size_t at, size_t size, const ChunkHeader& chunk) {
  const size_t after_header = size - at - 8;  // ChunkAt saw 8 bytes there
  return after_header >= 4 && after_header - 4 >= chunk.length ? at + 8 + chunk.length + 4 : size + 1;
}

// libspng takes a file that ends inside IEND's CRC; libpng does not. IEND
// holds no data, so its CRC is always the same four bytes.
bool HasWholeIend(const uint8_t* png, size_t size) {
  static constexpr uint8_t kIendCrc[4] = {0xAE, 0x42, 0x60, 0x82};
  ChunkHeader chunk;
  for (size_t at = 8; ChunkAt(png, size, at, chunk); at = NextChunk(at, size, chunk)) {
    if (chunk.type == "IEND") {
      return chunk.length == 0 && size - at >= 12 && std::memcmp(png + at + 8, kIendCrc, 4) == 0;
    }
  }
  return false;
}

// Why libspng refused a PNG. Its chunk limit names no chunk, so the file's own
// chunk list tells which kind was over it.
std::string PngError(int status, const uint8_t* png, size_t size) {
  if (status != SPNG_ECHUNK_LIMITS) return std::string("not a readable PNG: ") + spng_strerror(status);
  std::string over;      // an ancillary chunk stored larger than the limit
  std::string inflated;  // the first one held inflated (zTXt, iTXt, iCCP)
  size_t ancillary = 0;
  ChunkHeader chunk;
  for (size_t at = 8; ChunkAt(png, size, at, chunk); at = NextChunk(at, size, chunk)) {
    if (chunk.type == "IEND") break;
    if (!IsAncillary(chunk.type)) continue;
    ++ancillary;
    if (over.empty() && chunk.length > kMostChunkBytes) over = chunk.type;
    const bool held_inflated = chunk.type == "zTXt" || chunk.type == "iTXt" || chunk.type == "iCCP";
    if (inflated.empty() && held_inflated) inflated = chunk.type;
  }
  const std::string most = std::to_string(kMostChunkBytes >> 20) + " MiB";
  if (!over.empty()) return "not a readable PNG: its " + over + " chunk is larger than " + most;
  if (!inflated.empty()) return "not a readable PNG: its " + inflated + " chunk is larger than " + most + " inflated";
  if (ancillary > 0) return "not a readable PNG: its ancillary chunks are larger than " + most + " or too many";
  return std::string("not a readable PNG: ") + spng_strerror(status);
}

}  // namespace

bool ReadPngRgba(const uint8_t* png, size_t size, uint32_t max_side, Bytes& rgba, int32_t& width, int32_t& height,
                 std::string& error) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  width = height = -1;
  if (size < sizeof kSignature || std::memcmp(png, kSignature, sizeof kSignature) != 0) {
    error = "not a PNG";
    return false;
  }
  PngContext png_context;
  spng_ctx* context = png_context.context;
  if (context == nullptr) {
    error = "out of memory";
    return false;
  }
  spng_set_chunk_limits(context, kMostChunkBytes, kMostChunkBytes);
  int status = spng_set_png_buffer(context, png, size);
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(context, &header);
  if (status != 0) {
    error = PngError(status, png, size);
    return false;
  }
  // libspng accepts no side over 2^31 - 1.
  width = static_cast<int32_t>(header.width);
  height = static_cast<int32_t>(header.height);
  if (header.width > max_side || header.height > max_side) {
    error = "picture size " + std::to_string(header.width) + " x " + std::to_string(header.height) +
            " is over the limit of " + std::to_string(max_side) + " x " + std::to_string(max_side);
    return false;
  }
  size_t length = 0;
  status = spng_decoded_image_size(context, SPNG_FMT_RGBA8, &length);
  if (status == 0) {
    rgba.assign(length, 0);
    status = spng_decode_image(context, rgba.data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  // The image ends before its last IDAT's CRC: reading on to IEND checks
  // that CRC and every later chunk's, and finds a file cut after its pixels.
  if (status == 0) status = spng_decode_chunks(context);
  if (status == 0 && !HasWholeIend(png, size)) {
    rgba.clear();
    error = "not a readable PNG: the file ends inside its IEND chunk";
    return false;
  }
  if (status != 0) {
    rgba.clear();
    error = PngError(status, png, size);
    return false;
  }
  return true;
}

}  // namespace dhtex
