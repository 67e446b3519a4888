// SPDX-License-Identifier: MIT
#include "encode/encode_like.h"

#include "decode/texture.h"
#include "png/png_reader.h"

namespace dhtex {

namespace {

// The original must be a texture, and the picture (when its size is known)
// of the original's size; else answers false with `error`.
bool FitsOriginal(bool size_known, int32_t width, int32_t height, const std::string& picture_name,
                  const uint8_t* original, int32_t original_length, const std::string& original_name,
                  std::string& error) {
  int32_t original_width = 0, original_height = 0;
  const TextureCheck check = CheckTexture(original, original_length, &original_width, &original_height);
  if (check != TextureCheck::Accepted) {
    error = original_name + ": " + TextureCheckReason(check);
    return false;
  }
  // EncodeLike's first call passes false with -1 for both sizes, so only the original is judged.
  // Both sides must match: a 64 x 32 picture is refused for a 32 x 64 original although the pixel
  // counts agree.
  if (size_known && (width != original_width || height != original_height)) {
    error = (picture_name.empty() ? "the picture" : picture_name) + " is " + std::to_string(width) + " x " +
            std::to_string(height) + ", " + original_name + " is " + std::to_string(original_width) + " x " +
            std::to_string(original_height) + ": a texture keeps its size";
    return false;
  }
  return true;
}

}  // namespace

// The check comes first because EncodedTextureLength and EncodeTexture both require an original
// that passed CheckTexture with this size. It also means a refusal leaves `texture` and `summary`
// untouched.
bool EncodeLikeRgba(const uint8_t* rgba, int32_t width, int32_t height, const std::string& picture_name,
                    const uint8_t* original, int32_t original_length, const std::string& original_name, Bytes& texture,
                    EncodeSummary& summary, std::string& error, const EncodeOptions& options) {
  if (!FitsOriginal(true, width, height, picture_name, original, original_length, original_name, error)) return false;
  // EncodeTexture writes exactly this many bytes and does no sizing itself. Neither `original` nor
  // `rgba` may point into `texture`, since assign overwrites or frees its old bytes before they
  // are read.
  texture.assign(EncodedTextureLength(original, original_length, width, height), 0);
  summary = EncodeTexture(original, original_length, rgba, width, height, texture.data(), options);
  return true;
}

bool EncodeLike(const Bytes& png, const std::string& png_name, const uint8_t* original, int32_t original_length,
                const std::string& original_name, Bytes& texture, EncodeSummary& summary, std::string& error,
                const EncodeOptions& options, Bytes* picture) {
  // A bad original is told before the PNG is read.
  if (!FitsOriginal(false, -1, -1, png_name, original, original_length, original_name, error)) return false;
  // The limit itself is accepted: 67108864 bytes pass, one more is refused, and the shift by 20
  // prints it as 64.
  if (png.size() > MostPngBytes) {
    error = (png_name.empty() ? "" : png_name + ": ") + "larger than " + std::to_string(MostPngBytes >> 20) +
            " MiB, more than a PNG of the largest texture needs";
    return false;
  }
  Bytes own;
  // Decoding goes straight into the caller's buffer when there is one. It must not be the same
  // object as `texture`, which is resized while these pixels are still needed.
  Bytes& rgba = picture != nullptr ? *picture : own;
  // A width still at -1 after the read means the size was never learned, and the size comparison
  // is then skipped.
  int32_t width = -1, height = -1;
  std::string png_error;
  // The result is held back rather than acted on at once, so that a size mismatch can be reported
  // ahead of `png_error`.
  const bool read = ReadPngRgba(png.data(), png.size(), static_cast<uint32_t>(MaxPictureSide), rgba, width, height,
                                png_error);
  // A PNG of the wrong size is told so, even when its pixels would not read.
  if (!FitsOriginal(width >= 0, width, height, png_name, original, original_length, original_name, error)) return false;
  if (!read) {
    error = png_name.empty() ? png_error : png_name + ": " + png_error;
    return false;
  }
  return EncodeLikeRgba(rgba.data(), width, height, png_name, original, original_length, original_name, texture,
                        summary, error, options);
}

std::string LayoutWithoutAlpha(const uint8_t* original, int32_t width, int32_t height) {
  switch (LayoutOf(original, width, height)) {
    case Layout::BlockExplicitAlpha:
    case Layout::Raw4:
      return "";
    case Layout::BlockColourOnly:
      return "colour-only blocks";
    case Layout::Raw3:
      return "3-byte pixels (blue, green, red)";
    // Pack555 leaves bit 15 clear, so the spare bit carries no alpha either.
    case Layout::Raw2:
      return "2-byte 5:5:5 pixels";
  }
  return "";  // not reached: a Layout is one of the five
}

std::string AlphaDroppedWarning(const std::string& picture_name, const uint8_t* original, int32_t width, int32_t height,
                                const std::string& original_name) {
  // Meant for when `alpha_dropped` is set: with a layout that keeps alpha, the phrase after
  // "holds" would be empty. An empty `picture_name` gets no substitute here, unlike in
  // FitsOriginal.
  return picture_name + " has alpha below 255 where " + original_name + " holds " +
         LayoutWithoutAlpha(original, width, height) + ", which keep no alpha: it was dropped";
}

}  // namespace dhtex
