// One texture to one encoded picture: the viewer's picture over the
// checkerboard, or the texture's own pixels with alpha.
#pragma once

#include <string>

#include "image_writer.h"
#include "texture_file.h"

namespace dhtex::cli {

enum class OutputFormat { Bmp, Png };

// "png" or "bmp" from a path's extension, in any letter case.
bool FormatFromExtension(const std::string& path, OutputFormat& format);
const char* ExtensionOf(OutputFormat format);

// The picture the plug-in shows: RowStride(width) * height bytes, bottom-up,
// spare bytes 0.
Bytes RenderCanvas(const Texture& texture);
// The texture's own pixels: top-down RGBA, width * 4 bytes a row.
Bytes RenderRgba(const Texture& texture);

bool EncodeTexture(const Texture& texture, OutputFormat format, bool alpha, Bytes& encoded,
                   std::string& error, int png_level = DefaultPngLevel);

// Reads, decodes, encodes and atomically writes one file.
bool ConvertFile(const std::string& input, const std::string& output, OutputFormat format,
                 bool alpha, std::string& error, int png_level = DefaultPngLevel);

}  // namespace dhtex::cli
