// SPDX-License-Identifier: MIT
#include "convert.h"

#include <algorithm>
#include <cctype>

#include "bmp_writer.h"
#include "decode/texture.h"
#include "text.h"

namespace dhtex::cli {

// Writes `format` only on a match, so after false the caller's earlier value still stands. The
// extension is compared without its dot.
bool FormatFromExtension(const std::string& path, OutputFormat& format) {
  const std::string extension = LowerCaseExtension(path);
  if (extension == "png") {
    format = OutputFormat::Png;
    return true;
  }
  if (extension == "bmp") {
    format = OutputFormat::Bmp;
    return true;
  }
  return false;
}

// The dot is part of the answer, unlike in the comparison above; whatever is not Png gets ".bmp".
const char* ExtensionOf(OutputFormat format) { return format == OutputFormat::Png ? ".png" : ".bmp"; }

bool CheckImageSettings(const ImageSettings& settings, std::string& error) {
  if (settings.format == OutputFormat::Png) return true;
  if (settings.alpha) {
    error = "--alpha needs PNG output";
    return false;
  }
  // Tests the flag and not the level, because `png_level` holds a default even when none was
  // named.
  if (settings.png_level_given) {
    error = "--png-level needs PNG output";
    return false;
  }
  return true;
}

// The sides are signed, so this turns away negative ones as well as 0, before they are cast to
// size_t for buffer sizes.
bool HasPixels(const LoadedTexture& texture, std::string& error) {
  if (texture.width > 0 && texture.height > 0) return true;
  error = "picture is " + std::to_string(texture.width) + " x " + std::to_string(texture.height) + ": nothing to write";
  return false;
}

Bytes TextureToCanvas(const LoadedTexture& texture) {
  // Zeroed because the decoder leaves the spare bytes at the end of a row alone: 3 pixels fill 9
  // bytes of a 12-byte row.
  Bytes canvas(static_cast<size_t>(RowStride(texture.width)) * static_cast<size_t>(texture.height), 0);
  DecodePicture(texture.bytes.data(), texture.available(), PixelCanvas{canvas.data(), texture.width, texture.height});
  return canvas;
}

Bytes TextureToRgba(const LoadedTexture& texture) {
  // RGBA rows have no spare bytes: 3 x 2 pixels take exactly 24 bytes.
  Bytes rgba(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height) * 4);
  DecodePictureRgba(texture.bytes.data(), texture.available(), rgba.data(), texture.width, texture.height);
  return rgba;
}

Bytes TextureToThumbnailRgba(const LoadedTexture& texture) {
  Bytes rgba(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height) * 4);
  DecodeThumbnailRgba(texture.bytes.data(), texture.available(), rgba.data(), texture.width, texture.height);
  return rgba;
}

bool TextureToImage(const LoadedTexture& texture, const ImageSettings& settings, Bytes& encoded, std::string& error,
                    ConversionBuffers* buffers) {
  if (!HasPixels(texture, error)) return false;
  if (settings.format == OutputFormat::Bmp) {
    // Has to come before the decoding: it resizes `encoded`, which may move its memory, and clears
    // the row padding the decoder skips.
    StartBmp(texture.width, texture.height, encoded);
    DecodePicture(texture.bytes.data(), texture.available(),
                  PixelCanvas{encoded.data() + BmpPixelOffset, texture.width, texture.height});
    return true;
  }
  // The picture the PNG is made from: every pixel is painted by the decoder
  // and the spare bytes of canvas rows are never read, so kept memory needs
  // no clearing.
  ScratchBytes own;
  ScratchBytes& picture = buffers != nullptr ? buffers->picture : own;
  PngBuffers* png_buffers = buffers != nullptr ? &buffers->png : nullptr;
  const size_t pixels = static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height);
  if (settings.alpha) {
    // Take answers null when there is no memory, which becomes an ordinary failure here, not an
    // exception.
    uint8_t* rgba = picture.Take(pixels * 4);
    if (rgba == nullptr) {
      error = "out of memory";
      return false;
    }
    DecodePictureRgba(texture.bytes.data(), texture.available(), rgba, texture.width, texture.height);
    return EncodePngFromRgba(rgba, texture.width, texture.height, encoded, error, settings.png_level, png_buffers);
  }
  uint8_t* canvas = picture.Take(static_cast<size_t>(RowStride(texture.width)) * static_cast<size_t>(texture.height));
  if (canvas == nullptr) {
    error = "out of memory";
    return false;
  }
  DecodePicture(texture.bytes.data(), texture.available(), PixelCanvas{canvas, texture.width, texture.height});
  return EncodePngFromCanvas(canvas, texture.width, texture.height, encoded, error, settings.png_level, png_buffers);
}

// An upper bound, built from the same buffers TextureToImage uses, so a buffer added there has to
// be counted here too.
size_t MostMemoryOfOneConversion(const ImageSettings& settings) {
  const size_t side = size_t(MaxPictureSide);
  const size_t file = size_t(MaxUsefulTextureLength);
  const size_t canvas = size_t(RowStride(MaxPictureSide)) * side;
  if (settings.format == OutputFormat::Bmp) return file + BmpPixelOffset + canvas;  // decoded into the output
  if (settings.alpha) return file + side * side * 4 + MostPngMemory(side * 4, side);
  // 3 bytes a pixel for the encoder, since a canvas has no alpha, against 4 in the case above.
  return file + canvas + MostPngMemory(side * 3, side);
}

bool ConvertTextureFile(const std::string& input, const ImageSettings& settings, Bytes& encoded, std::string& error,
                        ConversionBuffers* buffers) {
  LoadedTexture own;
  LoadedTexture& texture = buffers != nullptr ? buffers->texture : own;
  // A failed load ends here with LoadTexture's reason and `encoded` untouched. With `buffers`,
  // `texture` is part of the struct passed on, which works because TextureToImage takes only
  // `picture` and `png` from it.
  return LoadTexture(input, texture, error) && TextureToImage(texture, settings, encoded, error, buffers);
}

}  // namespace dhtex::cli
