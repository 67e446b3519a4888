// `dhtex encode EDITED.png --like ORIGINAL.tex -o NEW.tex`: an edited picture
// back into a texture, made from the original's header and layout.
#pragma once

#include <string>

#include "encode/encoder.h"
#include "image_writer.h"
#include "texture_file.h"

namespace CLI {
class App;
}

namespace dhtex::cli {

struct EncodeRequest {
  std::string edited;    // the PNG
  std::string original;  // the texture it came from
  std::string output;
  bool force = false;  // replace read-only outputs and outputs that are textures
};

// Registers the `encode` subcommand on `app`, filling `request`.
CLI::App* AddEncodeCommand(CLI::App& app, EncodeRequest& request);

// Reads both inputs, encodes, warns once if alpha was dropped, and writes the
// new texture safely (output_file.h). Answers the exit status.
int RunEncode(const EncodeRequest& request);

// The part without files: the PNG's bytes and the checked original in, the
// new texture out. The names are only for messages. On failure answers false
// with `error`, one line for people.
bool EncodeLike(const Bytes& png, const std::string& png_name, const Texture& original,
                const std::string& original_name, Bytes& texture, EncodeSummary& summary,
                std::string& error);

// What a layout without room for alpha is called in the warning, or "" when
// the original's layout keeps alpha.
std::string LayoutWithoutAlpha(const Texture& original);

}  // namespace dhtex::cli
