// The encoding step of `dhtex encode`, apart from files, so that tests and the
// fuzzer call it on bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/texture.h"
#include "encode_command.h"
#include "output_file.h"
#include "png_reader.h"
#include "render.h"

namespace dhtex::cli {

namespace fs = std::filesystem;

bool EncodeLike(const Bytes& png, const std::string& png_name, const Texture& original,
                const std::string& original_name, Bytes& texture, EncodeSummary& summary,
                std::string& error, const EncodeOptions& options) {
  Bytes rgba;
  int32_t width = -1, height = -1;
  std::string png_error;
  const bool read = ReadPngRgba(png.data(), png.size(), static_cast<uint32_t>(MaxPictureSide), rgba,
                                width, height, png_error);
  if (width >= 0 && (width != original.width || height != original.height)) {
    error = (png_name.empty() ? "the picture" : png_name) + " is " + std::to_string(width) + " x " + std::to_string(height) + ", " +
            original_name + " is " + std::to_string(original.width) + " x " +
            std::to_string(original.height) + ": a texture keeps its size";
    return false;
  }
  if (!read) {
    error = png_name.empty() ? png_error : png_name + ": " + png_error;
    return false;
  }
  texture.assign(EncodedTextureLength(original.bytes.data(), original.available(), width, height), 0);
  summary = EncodeTexture(original.bytes.data(), original.available(), rgba.data(), width, height,
                          texture.data(), options);
  return true;
}

std::string LayoutWithoutAlpha(const Texture& original) {
  const uint8_t* bytes = original.bytes.data();
  if (IsBlockKind(FormatByte(bytes))) {
    return BlockHasExplicitAlpha(FormatWord(bytes), original.width, original.height) ? ""
                                                                                       : "colour-only blocks";
  }
  switch (RawPixelSize(FormatWord(bytes), original.width, original.height)) {
    case 4:
      return "";
    case 3:
      return "3-byte pixels (blue, green, red)";
    default:
      return "2-byte 5:5:5 pixels";
  }
}


bool FindOriginal(const std::string& like_dir, const fs::path& relative, std::string& original,
                  std::string& reason) {
  const fs::path directory = (fs::path(like_dir) / relative).parent_path();
  const std::string stem = relative.stem().string();
  // Each of the eight spellings of the extension is asked for by name, not
  // looked for in a listing, so that a folder of many pictures is not read
  // once for each. A file system that ignores letter case answers several
  // with one file: it counts once.
  std::vector<std::string> found;
  std::vector<FileIdentity> identities;
  for (int spelling = 0; spelling < 8; ++spelling) {
    std::string name = stem + ".tex";
    for (int letter = 0; letter < 3; ++letter) {
      char& c = name[stem.size() + 1 + size_t(letter)];
      if ((spelling >> (2 - letter) & 1) != 0) c = static_cast<char>(c - ('a' - 'A'));
    }
    const fs::path candidate = directory / name;
    struct stat status;
    if (stat(candidate.c_str(), &status) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        reason = "cannot look at " + candidate.lexically_normal().string() + ": " + std::strerror(errno);
        return false;
      }
      continue;
    }
    if (S_ISDIR(status.st_mode)) continue;  // a directory is no original
    const FileIdentity identity{status.st_dev, status.st_ino};
    if (std::find(identities.begin(), identities.end(), identity) != identities.end()) continue;
    identities.push_back(identity);
    found.push_back(candidate.lexically_normal().string());
  }
  if (found.empty()) {
    reason = "no original: " + (directory / (stem + ".tex")).lexically_normal().string() +
             " (in any letter case of .tex) does not exist";
    return false;
  }
  if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    reason = "more than one original: ";
    for (size_t i = 0; i < found.size(); ++i) reason += (i == 0 ? "" : " and ") + found[i];
    reason += " differ only in the letter case of .tex; rename all but one";
    return false;
  }
  original = found[0];
  return true;
}

size_t MostMemoryOfOneEncode() {
  const size_t picture = size_t(MaxPictureSide) * size_t(MaxPictureSide) * 4;
  // The PNG file, its RGBA picture, the original, the new texture, and the
  // writer's decoded copy of the original.
  return MostPngBytes + picture + 2 * size_t(MaxUsefulTextureLength) + picture;
}

bool EncodeFiles(const std::string& edited, const std::string& original_name, bool edited_named,
                 const EncodeOptions& options, Bytes& texture, std::string& warning, std::string& error) {
  Texture original;
  if (!LoadTexture(original_name, original, error)) {
    error = original_name + ": " + error;
    return false;
  }
  Bytes png;
  int64_t png_size = 0;
  // One byte more than the most, to tell a larger file from one of the most.
  if (!ReadFileBytes(edited, MostPngBytes + 1, png, png_size, error)) {
    if (edited_named) error = edited + ": " + error;
    return false;
  }
  if (png.size() > MostPngBytes) {
    error = std::string(edited_named ? edited + ": " : "") + "larger than " + std::to_string(MostPngBytes >> 20) +
            " MiB, more than a PNG of the largest texture needs";
    return false;
  }
  EncodeSummary summary;
  if (!EncodeLike(png, edited_named ? edited : std::string(), original, original_name, texture, summary, error,
                  options)) {
    return false;
  }
  warning.clear();
  if (summary.alpha_dropped) {
    warning = edited + " has alpha below 255 where " + original_name + " holds " + LayoutWithoutAlpha(original) +
              ", which keep no alpha: it was dropped";
  }
  return true;
}

}  // namespace dhtex::cli
