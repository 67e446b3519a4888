#include "encode_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interrupt.h"
#include "output_file.h"

namespace dhtex::cli {

namespace {

void Report(const std::string& line) { std::fprintf(stderr, "dhtex: %s\n", line.c_str()); }

bool ReadWholeFile(const std::string& path, Bytes& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::fclose(file);
  if (failed) error = std::strerror(saved != 0 ? saved : EIO);
  return !failed;
}

}  // namespace

CLI::App* AddEncodeCommand(CLI::App& app, EncodeRequest& request) {
  CLI::App* encode = app.add_subcommand(
      "encode",
      "Put an edited picture back into a texture: `encode EDITED.png --like ORIGINAL.tex -o NEW.tex`. "
      "NEW.tex keeps ORIGINAL.tex's header and layout; blocks and pixels the edit did not change keep "
      "their bytes");
  encode->add_option("EDITED", request.edited, "PNG picture (any colour type), the texture's size")->required();
  encode->add_option("--like", request.original, "The texture the picture came from (dhtex convert --alpha)")
      ->required();
  encode->add_option("-o,--output", request.output, "The new texture to write (-: standard output)")->required();
  encode->add_flag("-f,--force", request.force, "Replace read-only outputs and outputs that are textures");
  return encode;
}

int RunEncode(const EncodeRequest& request) {
  // Before any work: the output is neither input, and no texture or
  // read-only file is replaced unless asked.
  OutputOptions options;
  options.force = request.force;
  std::vector<FileIdentity> inputs;
  for (const std::string* input : {&request.edited, &request.original}) {
    FileIdentity identity;
    if (InputIdentity(*input, identity)) inputs.push_back(identity);
  }
  std::string error;
  if (!CheckOutput(request.output, inputs, options, error)) {
    Report(error);
    return 1;
  }
  Texture original;
  if (!LoadTexture(request.original, original, error)) {
    Report(request.original + ": " + error);
    return 1;
  }
  Bytes png;
  if (!ReadWholeFile(request.edited, png, error)) {
    Report(request.edited + ": " + error);
    return 1;
  }
  Bytes texture;
  EncodeSummary summary;
  if (!EncodeLike(png, request.edited, original, request.original, texture, summary, error)) {
    Report(error);
    return 1;
  }
  if (summary.alpha_dropped) {
    Report("warning: " + request.edited + " has alpha below 255 where " + request.original + " holds " +
           LayoutWithoutAlpha(original) + ", which keep no alpha: it was dropped");
  }
  const WriteResult written = WriteOutput(request.output, texture, options);
  if (!written.ok) {
    Report(written.error);
    return Interrupted() ? InterruptExitStatus(InterruptSignal()) : 1;
  }
  return 0;
}

}  // namespace dhtex::cli
