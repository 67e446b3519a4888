// The encoding step of `dhtex encode`, apart from files, so that tests and the
// fuzzer call it on bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/texture.h"
#include "encode_command.h"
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
  const fs::path wanted = directory / (stem + ".tex");
  std::vector<std::string> found;
  std::error_code code;
  fs::directory_iterator it(directory, code);
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (name.size() != stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.' ||
        LowerCaseExtension(name) != "tex") {
      continue;
    }
    struct stat status;
    if (stat(it->path().c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    found.push_back(it->path().lexically_normal().string());
  }
  if (code && code != std::errc::no_such_file_or_directory && code != std::errc::not_a_directory) {
    reason = "cannot look for its original in " + directory.lexically_normal().string() + ": " + code.message();
    return false;
  }
  if (found.empty()) {
    reason = "no original: " + wanted.lexically_normal().string() + " (in any letter case of .tex) does not exist";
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
