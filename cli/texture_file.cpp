#include "texture_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/types.h>

#include "decode/texture.h"

namespace dhtex::cli {

bool ReadTextureBytes(const std::string& path, Bytes& bytes, int64_t& file_size, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  file_size = 0;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    const size_t room = static_cast<size_t>(MaxUsefulTextureLength) - bytes.size();
    bytes.insert(bytes.end(), buffer, buffer + (n < room ? n : room));
    file_size += static_cast<int64_t>(n);
    if (n >= room) break;
  }
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  // Past what a picture can use, only the size is wanted.
  if (!failed && bytes.size() == static_cast<size_t>(MaxUsefulTextureLength) &&
      fseeko(file, 0, SEEK_END) == 0) {
    const off_t end = ftello(file);
    if (end > 0) file_size = end;
  }
  std::fclose(file);
  if (failed) {
    error = std::strerror(saved != 0 ? saved : EIO);
    return false;
  }
  return true;
}

bool LoadTexture(const std::string& path, Texture& texture, std::string& error) {
  if (!ReadTextureBytes(path, texture.bytes, texture.file_size, error)) return false;
  const int32_t available = texture.available();
  const TextureCheck check = CheckTexture(texture.bytes.data(), available, &texture.width, &texture.height);
  switch (check) {
    case TextureCheck::Accepted:
      break;
    case TextureCheck::TooShort:
      error = "too short: " + std::to_string(available) + " bytes, a texture has at least " +
              std::to_string(MinTextureLength);
      return false;
    case TextureCheck::NoSignature:
      error = TextureCheckReason(check);
      return false;
    case TextureCheck::SizeOverLimit:
      error = "picture size " + std::to_string(texture.width) + " x " + std::to_string(texture.height) +
              " is over the limit of " + std::to_string(MaxPictureSide) + " x " +
              std::to_string(MaxPictureSide);
      return false;
  }
  return true;
}

}  // namespace dhtex::cli
