#include "texture_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "decode/texture.h"

namespace dhtex::cli {

bool ReadWholeFile(const std::string& path, Bytes& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    // The decoder counts bytes in a signed 32-bit length, and no texture
    // needs more than 2 GiB.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      std::fclose(file);
      error = "file too large (over 2 GiB)";
      return false;
    }
  }
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  if (failed) {
    error = std::strerror(saved != 0 ? saved : EIO);
    return false;
  }
  return true;
}

bool LoadTexture(const std::string& path, Texture& texture, std::string& error) {
  if (!ReadWholeFile(path, texture.bytes, error)) return false;
  const int32_t available = texture.available();
  if (available < MinTextureLength) {
    error = "too short: " + std::to_string(available) + " bytes, a texture has at least " +
            std::to_string(MinTextureLength);
    return false;
  }
  if (!HasTextureSignature(texture.bytes.data())) {
    error = "not a texture: no \"Talvor Texture file\" signature";
    return false;
  }
  if (!CheckTexture(texture.bytes.data(), available, &texture.width, &texture.height)) {
    error = "picture size " + std::to_string(texture.width) + " x " + std::to_string(texture.height) +
            " is over the limit of " + std::to_string(MaxPictureSide) + " x " +
            std::to_string(MaxPictureSide);
    return false;
  }
  return true;
}

}  // namespace dhtex::cli
