// SPDX-License-Identifier: MIT
// CheckTexture and every decoder on arbitrary bytes. The input sits in a
// buffer of exactly the available length, so any read past it is caught; the
// canvas has guard bytes around it and canaries in its spare row bytes, which
// no decoder may change. The picture is decoded at every level of wider
// instructions the processor has, and every level must paint the same bytes
// as the plain one, and the plain one the same as the tests' independent
// reference decoder; so must the kind's decoder over other pixels and the
// RGBA form at every level.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/picture_internal.h"
#include "decode/texture.h"
#include "support/reference_decoder.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint8_t kCanary = 0x3C;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Canvas {
  std::vector<uint8_t> bytes;
  int32_t width, height, stride;
  uint8_t* pixels() { return bytes.data() + kGuard; }

  Canvas(int32_t w, int32_t h, uint8_t fill) : width(w), height(h), stride(dhtex::RowStride(w)) {
    bytes.assign(kGuard * 2 + static_cast<size_t>(stride) * static_cast<size_t>(h), kGuardByte);
    for (int32_t row = 0; row < h; ++row) {
      uint8_t* line = pixels() + static_cast<size_t>(row) * static_cast<size_t>(stride);
      std::memset(line, fill, static_cast<size_t>(w) * 3);
      std::memset(line + w * 3, kCanary, static_cast<size_t>(stride - w * 3));
    }
  }

  void CheckIntact() {
    for (size_t i = 0; i < kGuard; ++i) {
      Require(bytes[i] == kGuardByte);
      Require(bytes[bytes.size() - 1 - i] == kGuardByte);
    }
    for (int32_t row = 0; row < height; ++row) {
      const uint8_t* line = pixels() + static_cast<size_t>(row) * static_cast<size_t>(stride);
      for (int32_t i = width * 3; i < stride; ++i) Require(line[i] == kCanary);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  // Exactly `size` bytes, in a block of their own.
  uint8_t* texture = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  std::memcpy(texture, data, size);
  const int32_t available = static_cast<int32_t>(size);

  int32_t width = -1, height = -1;
  if (dhtex::CheckTexture(texture, available, &width, &height) == dhtex::TextureCheck::Accepted) {
    Require(width >= 0 && width <= dhtex::MaxPictureSide && height >= 0 && height <= dhtex::MaxPictureSide);
    // Large pictures make slow runs without finding more; the decoders' loops
    // are the same at every size.
    if (static_cast<int64_t>(width) * height <= 512 * 512) {
      Canvas plain(width, height, 0x11);
      dhtex::DecodePictureUsing(texture, available, dhtex::PixelCanvas{plain.pixels(), width, height},
                                dhtex::simd::Instructions::Plain);
      plain.CheckIntact();
      Canvas reference(width, height, 0x11);
      dhtex::reference::DecodePicture(texture, available, reference.pixels(), width, height);
      Require(plain.bytes == reference.bytes);
      for (dhtex::simd::Instructions most : {dhtex::simd::Instructions::Ssse3, dhtex::simd::Instructions::Avx2}) {
        Canvas canvas(width, height, 0x11);
        dhtex::DecodePictureUsing(texture, available, dhtex::PixelCanvas{canvas.pixels(), width, height}, most);
        canvas.CheckIntact();
        Require(canvas.bytes == plain.bytes);
      }

      Canvas onto(width, height, 0x77);
      Canvas reference_onto = onto;
      dhtex::reference::DecodePixels(texture, available, reference_onto.pixels(), width, height);
      if (dhtex::IsBlockKind(dhtex::FormatByte(texture))) {
        dhtex::DecodeBlockPixels(texture, onto.pixels(), available, width, height);
      } else {
        dhtex::DecodeRawPixels(texture, onto.pixels(), available, width, height);
      }
      onto.CheckIntact();
      Require(onto.bytes == reference_onto.bytes);

      const size_t rgba_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
      uint8_t* rgba = static_cast<uint8_t*>(std::malloc(rgba_bytes == 0 ? 1 : rgba_bytes));
      const std::vector<uint8_t> reference_rgba = dhtex::reference::DecodeRgba(texture, available, width, height);
      for (dhtex::simd::Instructions most :
           {dhtex::simd::Instructions::Plain, dhtex::simd::Instructions::Ssse3, dhtex::simd::Instructions::Avx2}) {
        dhtex::DecodePictureRgbaUsing(texture, available, rgba, width, height, most);
        Require(rgba_bytes == 0 || std::memcmp(rgba, reference_rgba.data(), rgba_bytes) == 0);
      }
      dhtex::DecodePictureRgba(texture, available, rgba, width, height);
      Require(rgba_bytes == 0 || std::memcmp(rgba, reference_rgba.data(), rgba_bytes) == 0);
      std::free(rgba);
    }
  }
  std::free(texture);
  return 0;
}
