// SPDX-License-Identifier: MIT
// `dhtex encode` on arbitrary inputs: a PNG and the texture it is to be
// encoded like. The input is 4 bytes of PNG length (little-endian, taken
// modulo what follows), the PNG, then the texture; each sits in a buffer of
// exactly its own length, so any read past it is caught. Whatever the
// encoder accepts it must write as a texture that CheckTexture accepts with
// the same size, with the original's header, that decodes without reading
// past its end, and that encodes back to itself byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "encode/encode_like.h"
#include "encode/encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Pictures past this many pixels are skipped: they take the same paths, only
// slower.
constexpr int64_t kMostPixels = 256 * 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t rest = size - 4;
  const size_t png_size = rest == 0 ? 0 : dhtex::ReadLe32(data) % (rest + 1);
  const Bytes png(data + 4, data + 4 + png_size);

  struct {
    Bytes bytes;
    int32_t width = 0, height = 0;
    int32_t available() const { return static_cast<int32_t>(bytes.size()); }
  } original;
  original.bytes.assign(data + 4 + png_size, data + size);
  if (original.bytes.size() > static_cast<size_t>(dhtex::MaxUsefulTextureLength)) return 0;
  if (dhtex::CheckTexture(original.bytes.data(), original.available(), &original.width, &original.height) !=
      dhtex::TextureCheck::Accepted) {
    return 0;
  }
  if (int64_t{original.width} * original.height > kMostPixels) return 0;

  Bytes texture;
  dhtex::EncodeSummary summary;
  std::string error;
  if (!dhtex::EncodeLike(png, "edited.png", original.bytes.data(), original.available(), "original.tex", texture,
                         summary, error)) {
    Require(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  Require(texture.size() ==
          dhtex::EncodedTextureLength(original.bytes.data(), original.available(), original.width, original.height));
  Require(summary.units_kept + summary.units_new >= 0);

  // Exactly the new texture's bytes, in a block of their own.
  const int32_t available = static_cast<int32_t>(texture.size());
  uint8_t* exact = static_cast<uint8_t*>(std::malloc(texture.size()));
  std::memcpy(exact, texture.data(), texture.size());
  int32_t width = -1, height = -1;
  Require(dhtex::CheckTexture(exact, available, &width, &height) == dhtex::TextureCheck::Accepted);
  Require(width == original.width && height == original.height);
  const dhtex::Layout layout = dhtex::LayoutOf(exact, width, height);
  const int32_t header = dhtex::DataOffset(layout);
  const size_t kept = static_cast<size_t>(std::min(header, original.available()));
  Require(std::memcmp(exact, original.bytes.data(), kept) == 0);
  Require(texture.size() >=
          static_cast<size_t>(header) + static_cast<size_t>(dhtex::CompletePixelDataLength(layout, width, height)));

  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> canvas(static_cast<size_t>(dhtex::RowStride(width)) * static_cast<size_t>(height));
  dhtex::DecodePicture(exact, available, dhtex::PixelCanvas{canvas.data(), width, height});
  Bytes rgba(pixels * 4);
  dhtex::DecodePictureRgba(exact, available, rgba.data(), width, height);

  // Its own picture, encoded like it, gives it back.
  Require(dhtex::EncodedTextureLength(exact, available, width, height) == texture.size());
  Bytes again(texture.size());
  dhtex::EncodeTexture(exact, available, rgba.data(), width, height, again.data());
  Require(again == texture);
  std::free(exact);
  return 0;
}
