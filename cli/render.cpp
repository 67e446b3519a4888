#include "render.h"

#include <algorithm>
#include <cctype>

#include "decode/texture.h"

namespace dhtex::cli {

bool FormatFromExtension(const std::string& path, OutputFormat& format) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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

Bytes RenderCanvas(const Texture& texture) {
  Bytes canvas(static_cast<size_t>(RowStride(texture.width)) * static_cast<size_t>(texture.height), 0);
  DecodePicture(texture.bytes.data(), texture.available(),
                PixelCanvas{canvas.data(), texture.width, texture.height});
  return canvas;
}

Bytes RenderRgba(const Texture& texture) {
  Bytes rgba(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height) * 4);
  DecodePictureRgba(texture.bytes.data(), texture.available(), rgba.data(), texture.width,
                    texture.height);
  return rgba;
}

bool EncodeTexture(const Texture& texture, OutputFormat format, bool alpha, Bytes& encoded,
                   std::string& error, int png_level) {
  if (format == OutputFormat::Bmp) {
    if (alpha) {
      error = "--alpha needs PNG output";
      return false;
    }
    encoded = NewBmp(texture.width, texture.height);
    DecodePicture(texture.bytes.data(), texture.available(),
                  PixelCanvas{encoded.data() + BmpPixelOffset, texture.width, texture.height});
    return true;
  }
  if (texture.width == 0 || texture.height == 0) {
    error = "the picture is empty (" + std::to_string(texture.width) + " x " +
            std::to_string(texture.height) + "), which PNG cannot hold";
    return false;
  }
  if (alpha) {
    const Bytes rgba = RenderRgba(texture);
    return EncodePngFromRgba(rgba.data(), texture.width, texture.height, encoded, error, png_level);
  }
  const Bytes canvas = RenderCanvas(texture);
  return EncodePngFromCanvas(canvas.data(), texture.width, texture.height, encoded, error, png_level);
}

bool ConvertFile(const std::string& input, const std::string& output, OutputFormat format,
                 bool alpha, std::string& error, int png_level) {
  Texture texture;
  Bytes encoded;
  if (!LoadTexture(input, texture, error) || !EncodeTexture(texture, format, alpha, encoded, error, png_level)) {
    return false;
  }
  std::string write_error;
  if (!WriteFileAtomically(output, encoded, write_error)) {
    error = "cannot write " + output + ": " + write_error;
    return false;
  }
  return true;
}

}  // namespace dhtex::cli
