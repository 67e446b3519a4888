#include "encode_command.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// True when `path` names the same file as `other` (both exist).
bool SameFile(const std::string& path, const std::string& other) {
  struct stat a, b;
  return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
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
  encode->add_option("-o,--output", request.output, "The new texture to write")->required();
  return encode;
}

int RunEncode(const EncodeRequest& request) {
  for (const std::string* input : {&request.edited, &request.original}) {
    if (SameFile(request.output, *input)) {
      Report(request.output + ": is " + *input + " itself; write the new texture to a name of its own");
      return 2;
    }
  }
  Texture original;
  std::string error;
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
  if (!WriteFileAtomically(request.output, texture, error)) {
    Report(request.output + ": " + error);
    return 1;
  }
  return 0;
}

}  // namespace dhtex::cli
