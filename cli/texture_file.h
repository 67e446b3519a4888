// SPDX-License-Identifier: MIT
// Reading texture files for the command line: whole files ("-": standard
// input), and the decoder's acceptance test turned into messages for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "info/texture_info.h"  // MayBeTexture
#include "png/bytes.h"

namespace dhtex::cli {

// Reads the file, up to the most that any picture can use (a larger file's
// remaining bytes are never read by a decoder), and tells its whole size (for
// standard input or a pipe, what was read). Waits on pipes and FIFOs stop at
// an interrupt. On failure answers false and sets `error` to the reason.
bool ReadTextureBytes(const std::string& path, Bytes& bytes, int64_t& file_size, std::string& error);

// The same for any file: reads at most `limit` bytes and tells the whole size
// (of a pipe: what was read).
bool ReadFileBytes(const std::string& path, size_t limit, Bytes& bytes, int64_t& file_size, std::string& error);

// Reads up to `size` bytes from the start of the file into `head` and answers
// how many it read (0 when it cannot be opened). Never waits on a FIFO.
size_t ReadFileHead(const std::string& path, uint8_t* head, size_t size);

// Reads the file's first bytes, as many as the signature has, and answers
// MayBeTexture for them; a file that cannot be read may be a texture.
bool FileMayBeTexture(const std::string& path);

struct LoadedTexture {
  Bytes bytes;
  int64_t file_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t available() const { return static_cast<int32_t>(bytes.size()); }
};

// Reads and checks a texture. On failure answers false with `error` saying
// why: the system's reason, "not a texture" (where the bytes there are not the
// signature's, however few), "too short", or the size.
bool LoadTexture(const std::string& path, LoadedTexture& texture, std::string& error);

}  // namespace dhtex::cli
