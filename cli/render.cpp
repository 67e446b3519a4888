/*
 * Turns a texture into the bytes of a BMP or PNG in memory; writing them out is left to the
 * caller. ConvertTexture loads the file and hands it to EncodeTexture, which decodes straight into
 * the BMP, or into an RGBA buffer or a canvas that the PNG encoder then reads. EncodeTexture does
 * not repeat CheckRenderSettings: for BMP it ignores alpha and the PNG level, so settings should
 * be checked before it is called.
 */
#include "render.h"

#include <algorithm>
#include <cctype>

#include "decode/texture.h"

namespace dhtex::cli {

// A dot before the last slash belongs to a directory: "a.b/c" gives an empty string, "x/Pic.PNG"
// gives "png".
std::string LowerCaseExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Leaves `format` untouched when it answers false.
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

const char* ExtensionOf(OutputFormat format) { return format == OutputFormat::Png ? ".png" : ".bmp"; }

bool CheckRenderSettings(const RenderSettings& settings, std::string& error) {
  if (settings.format == OutputFormat::Png) return true;
  if (settings.alpha) {
    error = "--alpha needs PNG output";
    return false;
  }
  if (settings.png_level_given) {
    error = "--png-level needs PNG output";
    return false;
  }
  return true;
}

// EncodeTexture calls this before a buffer is sized from the sides.
bool HasPixels(const Texture& texture, std::string& error) {
  if (texture.width > 0 && texture.height > 0) return true;
  error = "picture is " + std::to_string(texture.width) + " x " + std::to_string(texture.height) +
          ": nothing to write";
  return false;
}

Bytes RenderCanvas(const Texture& texture) {
  // Both factors are widened before the multiplication, so the product is formed in size_t.
  Bytes canvas(static_cast<size_t>(RowStride(texture.width)) * static_cast<size_t>(texture.height), 0);
  DecodePicture(texture.bytes.data(), texture.available(),
                PixelCanvas{canvas.data(), texture.width, texture.height});
  return canvas;
}

Bytes RenderRgba(const Texture& texture) {
  // Rows have no padding here: 3 x 2 pixels take 24 bytes.
  Bytes rgba(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height) * 4);
  DecodePictureRgba(texture.bytes.data(), texture.available(), rgba.data(), texture.width,
                    texture.height);
  return rgba;
}

bool EncodeTexture(const Texture& texture, const RenderSettings& settings, Bytes& encoded,
                   std::string& error) {
  if (!HasPixels(texture, error)) return false;
  if (settings.format == OutputFormat::Bmp) {
    encoded = NewBmp(texture.width, texture.height);
    // Decodes into the file's own pixel area behind the headers, so BMP needs no second buffer.
    DecodePicture(texture.bytes.data(), texture.available(),
                  PixelCanvas{encoded.data() + BmpPixelOffset, texture.width, texture.height});
    return true;
  }
  if (settings.alpha) {
    const Bytes rgba = RenderRgba(texture);
    return EncodePngFromRgba(rgba.data(), texture.width, texture.height, encoded, error,
                             settings.png_level);
  }
  const Bytes canvas = RenderCanvas(texture);
  return EncodePngFromCanvas(canvas.data(), texture.width, texture.height, encoded, error,
                             settings.png_level);
}

size_t MostMemoryOfOneConversion() {
  // With a side of 1000, `pixels` is 1,000,000, and the last term of the sum below is 8,000,000
  // bytes. The larger of canvas and RGBA is enough, since one conversion makes only one of them.
  const size_t pixels = size_t(MaxPictureSide) * size_t(MaxPictureSide);
  const size_t canvas = size_t(RowStride(MaxPictureSide)) * size_t(MaxPictureSide);
  // The file, the canvas or RGBA picture, the PNG encoder's rows and its output.
  return size_t(MaxUsefulTextureLength) + std::max(canvas, pixels * 4) + 2 * pixels * 4;
}

bool ConvertTexture(const std::string& input, const RenderSettings& settings, Bytes& encoded,
                    std::string& error) {
  Texture texture;
  // A failed load skips the encoding, so `error` keeps the loader's message.
  return LoadTexture(input, texture, error) && EncodeTexture(texture, settings, encoded, error);
}

}  // namespace dhtex::cli
