// SPDX-License-Identifier: MIT
// What a texture is, told in words: the record `dhtex info` prints (as a
// table or as JSON) and the reason a texture is refused, so that the command
// line and the WebAssembly module say the same. Bytes in, strings out: no
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dhtex {

struct TextureInfo {
  std::string file;
  std::string kind;       // "block-colour", "block-alpha", "raw4", "raw3", "raw2"
  std::string kind_text;  // the same for people
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format_word = 0;
  int64_t data_present = 0;  // bytes from the data offset to the end of the file
  int64_t data_needed = 0;   // bytes a complete picture needs
  // What `dhtex encode --like` this texture writes: its length, and whether
  // the layout keeps a picture's alpha.
  int64_t encode_bytes = 0;
  bool keeps_alpha = false;
};

// "1 byte", "2 bytes": a count and its noun, singular for one.
std::string CountOf(int64_t count, const char* singular, const char* plural);

// False when the bytes there (at most the signature's length) already differ
// from the texture signature: the file is something else. True for a texture
// and for what may be one cut short (an empty file, the signature's first
// bytes).
bool MayBeTexture(const uint8_t* bytes, size_t size);

// Checks the first `available` bytes of a texture (at most
// MaxUsefulTextureLength of them are ever needed) and gives its size. On
// refusal answers false with `error` saying why: "not a texture" (where the
// bytes there are not the signature's, however few), "too short", or the
// size over the limit.
bool CheckTextureBytes(const uint8_t* bytes, int32_t available, int32_t& width, int32_t& height, std::string& error);

// The record of a texture that passed CheckTextureBytes with this size; the
// file held `file_size` bytes in all (more than `available` where only the
// useful part was read). `info.file` is left as it was.
void DescribeTexture(const uint8_t* bytes, int32_t available, int64_t file_size, int32_t width, int32_t height,
                     TextureInfo& info);

// "0x00001880": a FormatWord as `dhtex info` shows it.
std::string FormatWordHex(uint32_t value);

// One JSON object of valid UTF-8 for any file name: bytes of the name that
// are not UTF-8 are U+FFFD in "file", and the exact name is in "file_hex".
std::string InfoAsJson(const TextureInfo& info);
// The record of a file that failed: "file" as above, and "error".
std::string ErrorAsJson(const std::string& file, const std::string& error);

}  // namespace dhtex
