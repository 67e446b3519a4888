// SPDX-License-Identifier: MIT
#include "texture_stream.h"

#include <algorithm>
#include <new>
#include <utility>

namespace dhtex::shell {
namespace {

// Enough for every header field and for the first block of block data; the
// acceptance test needs MinTextureLength bytes.
constexpr int32_t kHeadLength = BlockDataOffset;

// The shared loop's answer as the load's: a stream that ends early still
// loads (what is missing decodes as transparent).
StreamLoad ReadUpToOrFail(SourceRead read, void* stream, size_t wanted, std::vector<uint8_t>& bytes) {
  switch (ReadUpTo(read, stream, wanted, bytes)) {
    case ReadUpToResult::Whole:
    case ReadUpToResult::EndedEarly:
      return StreamLoad::Loaded;
    case ReadUpToResult::Failed:
      return StreamLoad::ReadFailed;
    case ReadUpToResult::OutOfMemory:
      break;
  }
  return StreamLoad::OutOfMemory;
}

}  // namespace

StreamLoad LoadTextureFromStream(SourceRead read, void* stream, StreamTexture& texture) {
  // std::vector allocates through operator new; the shell extension must
  // answer E_OUTOFMEMORY rather than let an exception reach its host.
  try {
    texture = StreamTexture{};
    if (StreamLoad status = ReadUpToOrFail(read, stream, kHeadLength, texture.bytes); status != StreamLoad::Loaded) {
      return status;
    }
    const int32_t head = texture.available();
    if (head < TextureSignatureLength || !HasTextureSignature(texture.bytes.data())) {
      return StreamLoad::NotTexture;
    }
    texture.check = CheckTexture(texture.bytes.data(), head, &texture.width, &texture.height);
    if (texture.check != TextureCheck::Accepted) return StreamLoad::BadHeader;
    if (texture.width == 0 || texture.height == 0) return StreamLoad::BadHeader;
    const Layout layout = LayoutOf(texture.bytes.data(), texture.width, texture.height);
    const int64_t wanted = std::min<int64_t>(
        int64_t{DataOffset(layout)} + CompletePixelDataLength(layout, texture.width, texture.height),
        MaxUsefulTextureLength);
    if (wanted > head) {
      if (StreamLoad status = ReadUpToOrFail(read, stream, static_cast<size_t>(wanted), texture.bytes);
          status != StreamLoad::Loaded) {
        return status;
      }
    }
    texture.bytes.shrink_to_fit();
    return StreamLoad::Loaded;
  } catch (const std::bad_alloc&) {
    texture = StreamTexture{};
    return StreamLoad::OutOfMemory;
  }
}

std::vector<uint8_t> DecodeBgra(const StreamTexture& texture) {
  std::vector<uint8_t> pixels(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height) * 4);
  DecodePictureRgba(texture.bytes.data(), texture.available(), pixels.data(), texture.width, texture.height);
  SwapRedBlue(pixels);
  return pixels;
}

void SwapRedBlue(std::vector<uint8_t>& pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace dhtex::shell
