// SPDX-License-Identifier: MIT
#include "info.h"

#include <algorithm>

#include "texture_file.h"

namespace dhtex::cli {

// `info` is filled only when the file loads; otherwise it stays untouched and `error` holds
// LoadTexture's reason.
bool ReadTextureInfo(const std::string& path, TextureInfo& info, std::string& error) {
  LoadedTexture texture;
  if (!LoadTexture(path, texture, error)) return false;
  info.file = path;
  DescribeTexture(texture.bytes.data(), texture.available(), texture.file_size, texture.width, texture.height, info);
  return true;
}

std::string InfoAsTable(const std::vector<TextureInfo>& rows) {
  std::vector<std::vector<std::string>> cells = {
      {"FILE", "KIND", "SIZE", "FORMATWORD", "PIXEL DATA", "ENCODE --LIKE WRITES"}};
  for (const TextureInfo& info : rows) {
    std::string data = CountOf(info.data_present, "byte", "bytes");
    // The needed count appears for a file with too much data as well as too little; only too
    // little is called cut short.
    if (info.data_present != info.data_needed) data += ", " + std::to_string(info.data_needed) + " needed";
    if (info.data_present < info.data_needed) data += " (cut short)";
    cells.push_back({info.file, info.kind_text, std::to_string(info.width) + " x " + std::to_string(info.height),
                     FormatWordHex(info.format_word), data,
                     std::to_string(info.encode_bytes) + " bytes, " + (info.keeps_alpha ? "alpha kept" : "no alpha")});
  }
  // Sized from the heading, so each row must have as many cells as it does.
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& row : cells)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string out;
  for (const auto& row : cells) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // Pads to the column's width plus two: a 4-character cell in a column of 7 gets 5 spaces.
      // The last column gets none, so lines do not end in blanks.
      if (i + 1 < row.size()) out += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace dhtex::cli
