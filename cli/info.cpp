#include "info.h"

#include <algorithm>
#include <cstdio>

#include "decode/texture.h"
#include "encode/encoder.h"
#include "texture_file.h"

namespace dhtex::cli {

bool ReadTextureInfo(const std::string& path, TextureInfo& info, std::string& error) {
  Texture texture;
  if (!LoadTexture(path, texture, error)) return false;
  const uint8_t* bytes = texture.bytes.data();
  info.file = path;
  info.width = texture.width;
  info.height = texture.height;
  info.format_word = FormatWord(bytes);
  int32_t offset;
  if (IsBlockKind(FormatByte(bytes))) {
    offset = BlockDataOffset;
    const bool alpha = BlockHasExplicitAlpha(info.format_word, texture.width, texture.height);
    info.kind = alpha ? "block-alpha" : "block-colour";
    info.kind_text = alpha ? "block, explicit alpha" : "block, colour only";
    info.keeps_alpha = alpha;
  } else {
    offset = RawDataOffset;
    const int32_t size = RawPixelSize(info.format_word, texture.width, texture.height);
    info.kind = "raw" + std::to_string(size);
    info.kind_text = "raw, " + std::to_string(size) + " bytes a pixel";
    info.keeps_alpha = size == 4;
  }
  info.encode_bytes = static_cast<int64_t>(EncodedTextureLength(bytes, texture.available(), texture.width, texture.height));
  info.data_present = std::max<int64_t>(0, texture.file_size - offset);
  info.data_needed = CompletePixelDataLength(bytes, texture.width, texture.height);
  return true;
}

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

std::string InfoAsJson(const TextureInfo& info) {
  return "{\"file\":" + JsonString(info.file) + ",\"kind\":\"" + info.kind +
         "\",\"width\":" + std::to_string(info.width) + ",\"height\":" + std::to_string(info.height) +
         ",\"format_word\":\"" + Hex(info.format_word) + "\",\"data_bytes\":" +
         std::to_string(info.data_present) + ",\"data_needed\":" + std::to_string(info.data_needed) +
         ",\"complete\":" + (info.data_present >= info.data_needed ? "true" : "false") +
         ",\"encode_bytes\":" + std::to_string(info.encode_bytes) +
         ",\"keeps_alpha\":" + (info.keeps_alpha ? "true" : "false") + "}";
}

std::string InfoAsTable(const std::vector<TextureInfo>& rows) {
  std::vector<std::vector<std::string>> cells = {{"FILE", "KIND", "SIZE", "FORMATWORD", "PIXEL DATA", "ENCODE --LIKE WRITES"}};
  for (const TextureInfo& info : rows) {
    std::string data = std::to_string(info.data_present) + " of " + std::to_string(info.data_needed) + " bytes";
    if (info.data_present < info.data_needed) data += " (cut short)";
    cells.push_back({info.file, info.kind_text, std::to_string(info.width) + " x " + std::to_string(info.height),
                     Hex(info.format_word), data,
                     std::to_string(info.encode_bytes) + " bytes, " + (info.keeps_alpha ? "alpha kept" : "no alpha")});
  }
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& row : cells)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string out;
  for (const auto& row : cells) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) out += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace dhtex::cli
