// SPDX-License-Identifier: MIT
// `dhtex encode EDITED.png --like ORIGINAL.tex -o NEW.tex`: an edited picture
// back into a texture, made from the original's header and layout.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "encode/encode_like.h"  // MostPngBytes
#include "encode/encoder.h"
#include "png/png_writer.h"
#include "texture_file.h"

namespace CLI {
class App;
}

namespace dhtex::cli {

struct EncodeRequest {
  std::vector<std::string> edited;  // PNGs, and (with -d) directories searched for *.png
  std::string original;             // --like: the texture the one picture came from
  std::string output;               // -o
  std::string directory;            // -d: the batch form's output directory
  std::string like_dir;             // --like-dir: the originals of the batch form
  unsigned threads = 0;             // -j: batch workers; 0: one a core
  bool quiet = false;
  bool force = false;  // replace read-only outputs and outputs that are textures
};

// Registers the `encode` subcommand on `app`, filling `request`.
CLI::App* AddEncodeCommand(CLI::App& app, EncodeRequest& request);

// Checks the request's form; then reads both inputs, encodes, warns once if
// alpha was dropped, and writes the new texture safely (output_file.h); or,
// with -d, does so for every picture found, in the batch runner. Answers the
// exit status.
int RunEncode(const EncodeRequest& request);

// The original of a picture found at `relative` (a/b.png) in the batch form:
// like_dir/a/b.tex, its extension in any letter case. False with the reason
// when there is none, or more than one (b.tex and b.TEX).
bool FindOriginal(const std::string& like_dir, const std::filesystem::path& relative, std::string& original,
                  std::string& reason);

// The most memory one EncodeFiles holds at once, for the largest picture.
size_t MostMemoryOfOneEncode();

// What one encoding after another keeps (each batch worker its own), so that
// pictures of one size reuse the memory of the one before: the original read
// in, the PNG file's bytes and its decoded picture. Each is replaced whole
// for every job.
struct EncodeBuffers {
  LoadedTexture original;
  Bytes png;
  Bytes picture;
};

// One picture and its original, from files, into the new texture's bytes
// (replaced whole), in `buffers` when given: waits on pipes stop at an
// interrupt; `warning` is set (without "warning: ") when alpha was dropped.
// With `edited_named`, messages name the picture; without, they are said of
// the picture (for a batch, which names it itself).
bool EncodeFiles(const std::string& edited, const std::string& original, bool edited_named,
                 const EncodeOptions& options, Bytes& texture, std::string& warning, std::string& error,
                 EncodeBuffers* buffers = nullptr);

}  // namespace dhtex::cli
