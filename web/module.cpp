// SPDX-License-Identifier: MIT
// The C entry points under dhtex.mjs: each takes bytes the script copied in,
// calls the libraries the command line calls, and leaves its result (pixels,
// PNG, texture or JSON) or its refusal in this file's buffers for the script
// to copy out. One call at a time: a module instance lives on one thread.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "decode/texture.h"
#include "encode/encode_like.h"
#include "info/texture_info.h"
#include "png/png_writer.h"
#include "simd/instructions.h"
#include "thumbnail/thumbnail.h"

namespace dhtex {
namespace {

// The last call's result: encoded bytes (a PNG, a texture, JSON) in
// `encoded`, or pixels in `pixels`, which, like the canvas, is kept from one
// call to the next at the largest size met and never cleared (the decoder
// writes every byte that is read), so that pictures after the first of a
// size take no fresh memory and no zero-filling.
Bytes encoded;
ScratchBytes pixels, canvas;
const uint8_t* result = nullptr;
size_t result_size = 0;
int32_t result_width = 0, result_height = 0;
std::string message;

// A refusal as the command line words it: "NAME: reason", or the reason
// alone where the script named nothing.
int Refuse(const char* name, const std::string& reason) {
  message = name[0] == '\0' ? reason : std::string(name) + ": " + reason;
  result = nullptr;
  result_size = 0;
  return 0;
}

int Succeed(const uint8_t* bytes, size_t size, int32_t width, int32_t height) {
  result = bytes;
  result_size = size;
  result_width = width;
  result_height = height;
  message.clear();
  return 1;
}

int SucceedEncoded(int32_t width, int32_t height) { return Succeed(encoded.data(), encoded.size(), width, height); }

// The checks of `dhtex convert` before it decodes: a texture, with pixels.
bool CheckPicture(const uint8_t* bytes, int32_t available, const char* name, int32_t& width, int32_t& height) {
  std::string error;
  if (!CheckTextureBytes(bytes, available, width, height, error)) {
    Refuse(name, error);
    return false;
  }
  if (width <= 0 || height <= 0) {
    Refuse(name, "picture is " + std::to_string(width) + " x " + std::to_string(height) + ": nothing to write");
    return false;
  }
  return true;
}

size_t RgbaSize(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }

// The viewer's picture in the kept canvas, bottom-up blue-green-red; null
// when memory ran out.
uint8_t* DecodeCanvas(const uint8_t* bytes, int32_t available, int32_t width, int32_t height) {
  uint8_t* picture = canvas.Take(static_cast<size_t>(RowStride(width)) * static_cast<size_t>(height));
  if (picture != nullptr) DecodePicture(bytes, available, PixelCanvas{picture, width, height});
  return picture;
}

}  // namespace
}  // namespace dhtex

using namespace dhtex;

extern "C" {

// The most bytes of a texture that any picture reads: the script passes no
// more, and the whole file's size apart.
EMSCRIPTEN_KEEPALIVE int32_t dhtex_most_texture_bytes() { return MaxUsefulTextureLength; }

// The largest PNG dhtex_encode_like takes: the script passes one byte more
// at most, so that a larger one is told from one of that size.
EMSCRIPTEN_KEEPALIVE size_t dhtex_most_png_bytes() { return MostPngBytes; }

// The decoder's instruction level in this build: "ssse3" for WebAssembly
// SIMD, "plain" without.
EMSCRIPTEN_KEEPALIVE const char* dhtex_instructions() { return simd::InstructionsName(simd::ChosenInstructions()); }

// The result of the last call that answered 1, and the refusal of the last
// that answered 0 (or the warning of an encoding that dropped alpha).
EMSCRIPTEN_KEEPALIVE const uint8_t* dhtex_result() { return result; }
EMSCRIPTEN_KEEPALIVE size_t dhtex_result_size() { return result_size; }
EMSCRIPTEN_KEEPALIVE int32_t dhtex_result_width() { return result_width; }
EMSCRIPTEN_KEEPALIVE int32_t dhtex_result_height() { return result_height; }
EMSCRIPTEN_KEEPALIVE const char* dhtex_message() { return message.c_str(); }

// `dhtex info --json`'s record of the texture, as UTF-8 JSON; a file of
// `file_size` bytes, `available` of them given.
EMSCRIPTEN_KEEPALIVE int dhtex_info(const uint8_t* bytes, int32_t available, double file_size, const char* name) {
  int32_t width = 0, height = 0;
  std::string error;
  if (!CheckTextureBytes(bytes, available, width, height, error)) return Refuse(name, error);
  TextureInfo info;
  info.file = name;
  DescribeTexture(bytes, available, static_cast<int64_t>(file_size), width, height, info);
  const std::string json = InfoAsJson(info);
  encoded.assign(json.begin(), json.end());
  return SucceedEncoded(width, height);
}

// Top-down RGBA: the viewer's picture over the checkerboard, or with `alpha`
// the texture's own pixels (those a file cut short lacks: 0, 0, 0, 0).
EMSCRIPTEN_KEEPALIVE int dhtex_decode(const uint8_t* bytes, int32_t available, int alpha, const char* name) {
  int32_t width, height;
  if (!CheckPicture(bytes, available, name, width, height)) return 0;
  uint8_t* rgba = pixels.Take(RgbaSize(width, height));
  if (rgba == nullptr) return Refuse(name, "out of memory");
  if (alpha != 0) {
    DecodePictureRgba(bytes, available, rgba, width, height);
  } else {
    uint8_t* picture = DecodeCanvas(bytes, available, width, height);
    if (picture == nullptr) return Refuse(name, "out of memory");
    RgbaFromCanvas(PixelCanvas{picture, width, height}, rgba);
  }
  return Succeed(rgba, RgbaSize(width, height), width, height);
}

// The PNG `dhtex convert [--alpha] --png-level LEVEL` writes.
EMSCRIPTEN_KEEPALIVE int dhtex_to_png(const uint8_t* bytes, int32_t available, int alpha, int level, const char* name) {
  int32_t width, height;
  if (!CheckPicture(bytes, available, name, width, height)) return 0;
  std::string error;
  bool made;
  if (alpha != 0) {
    uint8_t* rgba = pixels.Take(RgbaSize(width, height));
    if (rgba == nullptr) return Refuse(name, "out of memory");
    DecodePictureRgba(bytes, available, rgba, width, height);
    made = EncodePngFromRgba(rgba, width, height, encoded, error, level);
  } else {
    const uint8_t* picture = DecodeCanvas(bytes, available, width, height);
    if (picture == nullptr) return Refuse(name, "out of memory");
    made = EncodePngFromCanvas(picture, width, height, encoded, error, level);
  }
  if (!made) return Refuse(name, error);
  return SucceedEncoded(width, height);
}

// The thumbnail `dhtex thumbnail -s SIZE` makes, as top-down RGBA, or with
// `png` as the PNG it writes at `level`.
EMSCRIPTEN_KEEPALIVE int dhtex_thumbnail(const uint8_t* bytes, int32_t available, int32_t size, int png, int level,
                                         const char* name) {
  int32_t width, height;
  if (!CheckPicture(bytes, available, name, width, height)) return 0;
  Bytes rgba(RgbaSize(width, height));
  DecodeThumbnailRgba(bytes, available, rgba.data(), width, height);
  int32_t thumbnail_width, thumbnail_height;
  ThumbnailSize(width, height, size, thumbnail_width, thumbnail_height);
  const Bytes thumbnail = ResizeRgba(rgba, width, height, thumbnail_width, thumbnail_height);
  if (png != 0) {
    std::string error;
    if (!EncodePngFromRgba(thumbnail.data(), thumbnail_width, thumbnail_height, encoded, error, level)) {
      return Refuse(name, error);
    }
  } else {
    encoded = thumbnail;
  }
  return SucceedEncoded(thumbnail_width, thumbnail_height);
}

// The texture `dhtex encode PNG --like ORIGINAL` writes; `png_name` empty
// for messages said of "the picture". The original's first `available`
// bytes are given (a texture never needs more). A warning, when alpha was
// dropped, is the message; the counts of units kept and made anew are the
// result's width and height.
EMSCRIPTEN_KEEPALIVE int dhtex_encode_like(const uint8_t* png, size_t png_size, const uint8_t* original,
                                           int32_t available, const char* png_name, const char* original_name) {
  int32_t width, height;
  std::string error;
  if (!CheckTextureBytes(original, available, width, height, error)) return Refuse(original_name, error);
  const Bytes png_bytes(png, png + png_size);
  EncodeSummary summary;
  EncodeOptions options;
  options.threads = 1;  // no threads here: the page runs a module in each worker
  if (!EncodeLike(png_bytes, png_name, original, available, original_name, encoded, summary, error, options)) {
    return Refuse("", error);
  }
  SucceedEncoded(summary.units_kept, summary.units_new);
  if (summary.alpha_dropped) {
    message = AlphaDroppedWarning(png_name[0] == '\0' ? "the picture" : png_name, original, width, height,
                                  original_name);
  }
  return 1;
}

}  // extern "C"
