// SPDX-License-Identifier: MIT
// Reading a texture from a stream that hands out bytes in pieces of its own
// choosing (a COM IStream in the shell extension): the header first, then no
// more pixel data than the picture can use. Plain C++ over the shared read
// loop's callback, so that the same code runs natively under the fuzzer.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/texture.h"
#include "stream/read_up_to.h"

namespace dhtex::shell {

enum class StreamLoad {
  Loaded,
  ReadFailed,  // the stream reported an error
  NotTexture,  // no signature: some other kind of file
  BadHeader,   // the signature, but too short, over the size limit or empty
  OutOfMemory,
};

struct StreamTexture {
  std::vector<uint8_t> bytes;  // the file's first bytes, as many as the picture can use
  int32_t width = 0;
  int32_t height = 0;
  TextureCheck check = TextureCheck::TooShort;

  int32_t available() const { return static_cast<int32_t>(bytes.size()); }
};

// Reads from the stream's current position. A texture whose pixel data ends
// early loads: what is missing decodes as transparent. Pictures of no pixels
// are refused (BadHeader), since no program can show them.
StreamLoad LoadTextureFromStream(SourceRead read, void* stream, StreamTexture& texture);

// The texture's own pixels, top-down blue-green-red-alpha, width * 4 bytes a
// row: the order of GUID_WICPixelFormat32bppBGRA and of 32-bit DIB sections.
std::vector<uint8_t> DecodeBgra(const StreamTexture& texture);

// Red and blue swapped in place, 4 bytes a pixel.
void SwapRedBlue(std::vector<uint8_t>& pixels);

}  // namespace dhtex::shell
