// SPDX-License-Identifier: MIT
// What `dhtex info` tells about a texture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dhtex::cli {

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

bool ReadTextureInfo(const std::string& path, TextureInfo& info, std::string& error);
// One JSON object of valid UTF-8 for any file name: bytes of the name that
// are not UTF-8 are U+FFFD in "file", and the exact name is in "file_hex".
std::string InfoAsJson(const TextureInfo& info);
// The record of a file that failed: "file" as above, and "error".
std::string ErrorAsJson(const std::string& file, const std::string& error);
// Aligned columns with a heading line.
std::string InfoAsTable(const std::vector<TextureInfo>& rows);

}  // namespace dhtex::cli
