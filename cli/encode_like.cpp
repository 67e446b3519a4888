// The encoding step of `dhtex encode`, apart from files, so that tests and the
// fuzzer call it on bytes.
#include "decode/texture.h"
#include "encode_command.h"
#include "png_reader.h"

namespace dhtex::cli {

bool EncodeLike(const Bytes& png, const std::string& png_name, const Texture& original,
                const std::string& original_name, Bytes& texture, EncodeSummary& summary,
                std::string& error, const EncodeOptions& options, Bytes* picture) {
  Bytes own;
  Bytes& rgba = picture != nullptr ? *picture : own;
  // A negative width means that no size was learned from the PNG.
  int32_t width = -1, height = -1;
  std::string png_error;
  const bool read = ReadPngRgba(png.data(), png.size(), static_cast<uint32_t>(MaxPictureSide), rgba,
                                width, height, png_error);
  // Compared before `read` is looked at: if the size became known but reading failed, a mismatch
  // is the more useful message. Past both checks, width and height equal the original's.
  if (width >= 0 && (width != original.width || height != original.height)) {
    error = (png_name.empty() ? "the picture" : png_name) + " is " + std::to_string(width) + " x " +
            std::to_string(height) + ", " + original_name + " is " + std::to_string(original.width) + " x " +
            std::to_string(original.height) + ": a texture keeps its size";
    return false;
  }
  if (!read) {
    error = png_name.empty() ? png_error : png_name + ": " + png_error;
    return false;
  }
  // EncodeTexture gets no length for its target, so the buffer must be sized from the same
  // original and dimensions that are passed to it. `assign` also clears whatever an earlier job
  // left there.
  texture.assign(EncodedTextureLength(original.bytes.data(), original.available(), width, height), 0);
  summary = EncodeTexture(original.bytes.data(), original.available(), rgba.data(), width, height,
                          texture.data(), options);
  return true;
}

// Blocks are judged by their explicit alpha, raw pixels by their size: only 4 bytes a pixel keep
// alpha, and any size other than 4 or 3 is described as 5:5:5.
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

}  // namespace dhtex::cli
