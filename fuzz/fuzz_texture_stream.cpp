// SPDX-License-Identifier: MIT
// The shell extension's stream reading on arbitrary files, through the read
// loop that every front-end shares, from streams that hand out the bytes in
// pieces of several sizes and that fail at a chosen read. Whatever the
// pieces, the result is the same: a prefix of the file no longer than the
// picture can use, the same verdict as the decoder's own acceptance test, and
// the same pixels as decoding the whole file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/texture.h"
#include "windows-shell/texture_stream.h"

namespace shell = dhtex::shell;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct FakeStream {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
  size_t piece;          // at most this many bytes a read
  int fail_at_read = 0;  // 1-based; 0 never
  int reads = 0;
};

dhtex::SourceStatus Read(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* stream = static_cast<FakeStream*>(context);
  if (++stream->reads == stream->fail_at_read) return dhtex::SourceStatus::Error;
  const size_t n = std::min({count, stream->piece, stream->size - stream->position});
  if (n > 0) std::memcpy(buffer, stream->data + stream->position, n);
  stream->position += n;
  *got = n;
  return n == 0 ? dhtex::SourceStatus::End : dhtex::SourceStatus::Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t{dhtex::MaxUsefulTextureLength} + 4096) return 0;
  const auto available = static_cast<int32_t>(size);

  // What the decoder itself says of the whole file.
  int32_t width = -1, height = -1;
  const bool signature = size >= size_t{dhtex::TextureSignatureLength} && dhtex::HasTextureSignature(data);
  const dhtex::TextureCheck check = dhtex::CheckTexture(data, available, &width, &height);
  // Pictures of up to 512 x 512 pixels are decoded and compared; larger ones
  // (mostly headers without their data) only by the bytes read, which would
  // spend most of the run clearing 16 MB buffers (a fifth of the speed).
  const bool usable = check == dhtex::TextureCheck::Accepted && width > 0 && height > 0;
  const bool compare_pixels = usable && int64_t{width} * height <= 512 * 512;
  std::vector<uint8_t> reference;
  if (compare_pixels) {
    reference.resize(size_t(width) * size_t(height) * 4);
    dhtex::DecodePictureRgba(data, available, reference.data(), width, height);
    shell::SwapRedBlue(reference);
  }

  int reads_when_whole = 0;
  std::vector<uint8_t> loaded_bytes;
  for (const size_t piece : {size_t{1} << 30, size_t{1}, size_t{7}, size_t{96}, size_t{4096}}) {
    FakeStream stream{data, size, 0, piece};
    shell::StreamTexture texture;
    const shell::StreamLoad status = shell::LoadTextureFromStream(Read, &stream, texture);
    Require(status != shell::StreamLoad::ReadFailed && status != shell::StreamLoad::OutOfMemory);
    if (!signature) {
      Require(status == shell::StreamLoad::NotTexture);
      continue;
    }
    if (!usable) {
      Require(status == shell::StreamLoad::BadHeader);
      continue;
    }
    Require(status == shell::StreamLoad::Loaded);
    Require(texture.width == width && texture.height == height);
    Require(texture.bytes.size() <= size && texture.bytes.size() <= size_t{dhtex::MaxUsefulTextureLength});
    Require(std::memcmp(texture.bytes.data(), data, texture.bytes.size()) == 0);
    // Not a byte more than the complete picture needs, and all of it when the
    // file holds it.
    const dhtex::Layout layout = dhtex::LayoutOf(data, width, height);
    const int64_t complete = dhtex::DataOffset(layout) + dhtex::CompletePixelDataLength(layout, width, height);
    const int64_t expected = std::max<int64_t>(std::min<int64_t>(complete, int64_t(size)),
                                               std::min<int64_t>(dhtex::BlockDataOffset, int64_t(size)));
    Require(int64_t(texture.bytes.size()) == expected);
    // The same bytes decode alike, so the pixels are compared once.
    if (loaded_bytes.empty()) {
      if (compare_pixels) Require(shell::DecodeBgra(texture) == reference);
      loaded_bytes = texture.bytes;
      reads_when_whole = stream.reads;
    } else {
      Require(texture.bytes == loaded_bytes);
    }
  }

  // A stream that fails: the load says so and keeps nothing.
  if (reads_when_whole > 0) {
    for (const int fail_at : {1, 2, reads_when_whole}) {
      if (fail_at > reads_when_whole) continue;
      FakeStream stream{data, size, 0, size_t{1} << 30, fail_at};
      shell::StreamTexture texture;
      Require(shell::LoadTextureFromStream(Read, &stream, texture) == shell::StreamLoad::ReadFailed);
    }
  }
  return 0;
}
