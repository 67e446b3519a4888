// SPDX-License-Identifier: MIT
// One texture to one encoded picture: the viewer's picture over the
// checkerboard, or the texture's own pixels with alpha.
#pragma once

#include <string>

#include "png/png_writer.h"
#include "texture_file.h"

namespace dhtex::cli {

enum class OutputFormat { Bmp, Png };

// "png" or "bmp" from a path's extension, in any letter case.
bool FormatFromExtension(const std::string& path, OutputFormat& format);
const char* ExtensionOf(OutputFormat format);

struct ImageSettings {
  OutputFormat format = OutputFormat::Png;
  bool alpha = false;  // the texture's own pixels with alpha; PNG only
  int png_level = DefaultPngLevel;
  bool png_level_given = false;  // --png-level was named: PNG only
};

// The one check of a combination of settings (--alpha and --png-level need
// PNG); answers false with the reason.
bool CheckImageSettings(const ImageSettings& settings, std::string& error);

// A picture without pixels cannot be written in any format: answers false
// with "picture is W x H: nothing to write".
bool HasPixels(const LoadedTexture& texture, std::string& error);

// The picture the plug-in shows: RowStride(width) * height bytes, bottom-up,
// spare bytes 0.
Bytes TextureToCanvas(const LoadedTexture& texture);
// The texture's own pixels: top-down RGBA, width * 4 bytes a row.
Bytes TextureToRgba(const LoadedTexture& texture);
// What a thumbnail is made from: the same, but the checkerboard, opaque,
// where the file holds no pixels, so that a texture cut short still shows.
Bytes TextureToThumbnailRgba(const LoadedTexture& texture);

// What one conversion after another keeps (each batch worker its own), so
// that a batch of files of one size maps and touches its memory once, not
// once a file: the file read in, the canvas or RGBA picture a PNG is made
// from, and the PNG encoder's buffers; with the encoded output, which the
// caller keeps. Each holds the largest file met so far and nothing is
// cleared between files: every byte an output is made of is written for that
// file (the decoder paints every pixel; BMP row padding is set to 0).
struct ConversionBuffers {
  LoadedTexture texture;
  ScratchBytes picture;
  PngBuffers png;
};

// Encodes the texture with settings that passed CheckImageSettings;
// `encoded` is replaced whole. With `buffers`, the picture and the PNG
// encoder work in theirs (their `texture` is not used here).
bool TextureToImage(const LoadedTexture& texture, const ImageSettings& settings, Bytes& encoded, std::string& error,
                    ConversionBuffers* buffers = nullptr);

// The most memory ConvertTextureFile holds at once with these settings, for the
// largest file and picture: the file, the decoded picture, and the PNG
// encoder's buffers and the PNG (for BMP: the BMP the picture is decoded
// into). A worker that keeps its ConversionBuffers and output between files
// holds no more than that between them: the same buffers, each at the size
// of the largest file it met.
size_t MostMemoryOfOneConversion(const ImageSettings& settings);

// Reads, decodes and encodes one file (writing it: output_file.h), in
// `buffers` when given (the file is read into their `texture`).
bool ConvertTextureFile(const std::string& input, const ImageSettings& settings, Bytes& encoded, std::string& error,
                        ConversionBuffers* buffers = nullptr);

}  // namespace dhtex::cli
