/*
 * Builds BMP and PNG files in memory and leaves writing them to the caller. For a BMP it makes the
 * headers and a blank pixel area for a decoder to fill in place. For a PNG, two entry points bring
 * their pixels into top-down rows without padding, and a shared helper passes them to libspng.
 * Canvas pixels are flipped and reordered on the way; RGBA pixels go through as they are.
 */
#include "image_writer.h"

#include <spng.h>

#include <cstdlib>

#include "decode/texture.h"

namespace dhtex::cli {

namespace {

constexpr size_t kInfoHeaderSize = 40;
// The offset is public in the header, the size private here; the build stops if they drift apart.
static_assert(BmpPixelOffset == 14 + kInfoHeaderSize);

// `rows` must be top-down and hold row_bytes * height bytes without padding. `png` is replaced
// only on success; otherwise `error` is set.
bool EncodePng(const uint8_t* rows, size_t row_bytes, int32_t width, int32_t height,
               uint8_t colour_type, Bytes& png, std::string& error) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (context == nullptr) {
    error = "out of memory";
    return false;
  }
  // Has to be set before encoding, or there is no buffer to fetch below.
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = colour_type;
  int status = spng_set_ihdr(context, &header);
  if (status == 0) {
    status = spng_encode_image(context, rows, row_bytes * static_cast<size_t>(height),
                               SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (status != 0) {
    error = std::string("PNG encoding failed: ") + spng_strerror(status);
    spng_ctx_free(context);
    return false;
  }
  size_t size = 0;
  // The buffer now belongs to this function, so it outlives the context and is released with free.
  void* buffer = spng_get_png_buffer(context, &size, &status);
  spng_ctx_free(context);
  if (buffer == nullptr) {
    error = std::string("PNG encoding failed: ") + spng_strerror(status);
    return false;
  }
  png.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
  std::free(buffer);
  return true;
}

}  // namespace

Bytes NewBmp(int32_t width, int32_t height) {
  const size_t pixel_bytes = static_cast<size_t>(RowStride(width)) * static_cast<size_t>(height);
  Bytes bmp(BmpPixelOffset + pixel_bytes, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  WriteLe32(&bmp[2], static_cast<uint32_t>(bmp.size()));
  WriteLe32(&bmp[10], static_cast<uint32_t>(BmpPixelOffset));
  WriteLe32(&bmp[14], static_cast<uint32_t>(kInfoHeaderSize));  // biSize
  WriteLe32(&bmp[18], static_cast<uint32_t>(width));            // biWidth
  WriteLe32(&bmp[22], static_cast<uint32_t>(height));           // biHeight, positive: bottom-up
  WriteLe16(&bmp[26], 1);                                       // biPlanes
  WriteLe16(&bmp[28], 24);                                      // biBitCount; BI_RGB and the rest stay 0
  return bmp;
}

bool EncodePngFromCanvas(const uint8_t* canvas, int32_t width, int32_t height, Bytes& png,
                         std::string& error) {
  const size_t stride = static_cast<size_t>(RowStride(width));
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  Bytes rgb(row_bytes * static_cast<size_t>(height));
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    // Row 0 of the PNG is the last row of the canvas: with a height of 4, y = 0 reads row 3.
    const uint8_t* source = canvas + (static_cast<size_t>(height) - 1 - y) * stride;
    uint8_t* target = rgb.data() + y * row_bytes;
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      // Swaps blue and red; green keeps its place.
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
  }
  return EncodePng(rgb.data(), row_bytes, width, height, SPNG_COLOR_TYPE_TRUECOLOR, png, error);
}

bool EncodePngFromRgba(const uint8_t* rgba, int32_t width, int32_t height, Bytes& png,
                       std::string& error) {
  return EncodePng(rgba, static_cast<size_t>(width) * 4, width, height,
                   SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, png, error);
}

}  // namespace dhtex::cli
