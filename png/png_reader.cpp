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

}  // namespace

bool ReadPngRgba(const uint8_t* png, size_t size, uint32_t max_side, Bytes& rgba, int32_t& width,
                 int32_t& height, std::string& error) {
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
  // Text and other side chunks are skipped past a few megabytes.
  spng_set_chunk_limits(context, 1u << 26, 1u << 26);
  int status = spng_set_png_buffer(context, png, size);
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(context, &header);
  if (status != 0) {
    error = std::string("not a readable PNG: ") + spng_strerror(status);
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
  if (status != 0) {
    rgba.clear();
    error = std::string("not a readable PNG: ") + spng_strerror(status);
    return false;
  }
  return true;
}

}  // namespace dhtex
