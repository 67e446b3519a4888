// dhtex: look at texture headers, convert textures to PNG or BMP, make
// thumbnails for file managers.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "decode/texture.h"
#include "encode_command.h"
#include "info.h"
#include "render.h"
#include "thumbnail/thumbnail.h"

#ifndef DHTEX_VERSION
#define DHTEX_VERSION "0"
#endif

namespace dhtex::cli {
namespace {

void ReportError(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "dhtex: %s: %s\n", what.c_str(), reason.c_str());
}

int RunInfo(const std::vector<std::string>& files, bool json) {
  std::vector<TextureInfo> rows;
  int status = 0;
  for (const std::string& file : files) {
    TextureInfo info;
    std::string error;
    if (!ReadTextureInfo(file, info, error)) {
      ReportError(file, error);
      status = 1;
      continue;
    }
    if (json) {
      std::printf("%s\n", InfoAsJson(info).c_str());
      std::fflush(stdout);
    } else {
      rows.push_back(info);
    }
  }
  if (!json && !rows.empty()) std::fputs(InfoAsTable(rows).c_str(), stdout);
  return status;
}

struct ConvertRequest {
  std::vector<std::string> inputs;
  std::string output;
  std::string directory;
  std::string format;
  bool alpha = false;
  int png_level = DefaultPngLevel;
  bool png_level_given = false;
  unsigned threads = 0;
  bool quiet = false;
};

bool ChooseFormat(const ConvertRequest& request, const std::string& output_path, OutputFormat& format,
                  std::string& error) {
  if (request.format == "png") format = OutputFormat::Png;
  else if (request.format == "bmp") format = OutputFormat::Bmp;
  else if (output_path.empty()) format = OutputFormat::Png;
  else if (!FormatFromExtension(output_path, format)) {
    error = "cannot tell the output format from the name; end it in .png or .bmp, or give --format";
    return false;
  }
  return true;
}

int RunConvert(ConvertRequest request) {
  // The two-argument form: dhtex convert INPUT OUTPUT.
  if (request.output.empty() && request.directory.empty() && request.inputs.size() == 2) {
    request.output = request.inputs.back();
    request.inputs.pop_back();
  }
  if (!request.output.empty() && !request.directory.empty()) {
    ReportError("convert", "give either -o OUTPUT or -d DIR, not both");
    return 2;
  }
  if (request.output.empty() && request.directory.empty()) {
    ReportError("convert", "name an output (-o OUTPUT) or a directory for many (-d DIR)");
    return 2;
  }
  std::string error;
  OutputFormat format;
  if (!ChooseFormat(request, request.output, format, error)) {
    ReportError(request.output, error);
    return 2;
  }
  if (request.alpha && format != OutputFormat::Png) {
    ReportError("convert", "--alpha needs PNG output");
    return 2;
  }
  if (request.png_level_given && format != OutputFormat::Png) {
    ReportError("convert", "--png-level needs PNG output");
    return 2;
  }
  if (!request.output.empty()) {
    if (request.inputs.size() != 1) {
      ReportError("convert", "-o names one output for one input; use -d DIR for many");
      return 2;
    }
    if (!ConvertFile(request.inputs[0], request.output, format, request.alpha, error, request.png_level)) {
      ReportError(request.inputs[0], error);
      return 1;
    }
    return 0;
  }

  std::vector<Job> jobs;
  if (!PlanJobs(request.inputs, request.directory, format, jobs, error)) {
    ReportError("convert", error);
    return 1;
  }
  if (jobs.empty()) {
    ReportError("convert", "no *.tex files in the inputs");
    return 1;
  }
  BatchOptions options;
  options.format = format;
  options.alpha = request.alpha;
  options.png_level = request.png_level;
  options.threads = request.threads;
  options.progress = !request.quiet && isatty(STDERR_FILENO) != 0;
  const std::vector<Failure> failures = RunJobs(jobs, options);
  for (const Failure& failure : failures) ReportError(failure.input, failure.reason);
  if (!request.quiet || !failures.empty()) {
    std::fprintf(stderr, "converted %zu of %zu files into %s", jobs.size() - failures.size(),
                 jobs.size(), request.directory.c_str());
    if (!failures.empty()) std::fprintf(stderr, ", %zu failed", failures.size());
    std::fprintf(stderr, "\n");
  }
  return failures.empty() ? 0 : 1;
}

int RunThumbnail(int32_t size, int png_level, const std::string& input, const std::string& output) {
  Texture texture;
  std::string error;
  if (!LoadTexture(input, texture, error)) {
    ReportError(input, error);
    return 1;
  }
  if (texture.width == 0 || texture.height == 0) {
    ReportError(input, "the picture is empty, so there is nothing to show");
    return 1;
  }
  int32_t width, height;
  ThumbnailSize(texture.width, texture.height, size, width, height);
  const Bytes thumbnail = ResizeRgba(RenderRgba(texture), texture.width, texture.height, width, height);
  Bytes png;
  if (!EncodePngFromRgba(thumbnail.data(), width, height, png, error, png_level) ||
      !WriteFileAtomically(output, png, error)) {
    ReportError(output, error);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace dhtex::cli

int main(int argc, char** argv) {
  using namespace dhtex::cli;
  CLI::App app{"dhtex: texture (*.TEX) header viewer, converter to PNG and BMP, and back from PNG", "dhtex"};
  app.set_version_flag("--version", std::string("dhtex ") + DHTEX_VERSION);
  app.require_subcommand(1);

  std::vector<std::string> info_files;
  bool info_json = false;
  CLI::App* info = app.add_subcommand("info", "Show each texture's kind, size, FormatWord and how much pixel data it holds");
  info->add_option("FILE", info_files, "Texture files")->required();
  info->add_flag("--json", info_json, "One JSON object a line, for scripts");

  ConvertRequest convert_request;
  CLI::App* convert = app.add_subcommand(
      "convert",
      "Convert textures to PNG or BMP: `convert IN OUT`, `convert IN -o OUT`, or `convert IN... -d DIR`");
  convert->add_option("INPUT", convert_request.inputs,
                      "Texture files, and directories searched for *.tex (with -d)")->required();
  convert->add_option("-o,--output", convert_request.output, "Output file (one input)");
  convert->add_option("-d,--directory", convert_request.directory,
                      "Output directory (many inputs; directories keep their layout)");
  convert->add_option("--format", convert_request.format, "png or bmp (default: from the output's extension, PNG for -d)")
      ->check(CLI::IsMember({"png", "bmp"}));
  convert->add_flag("--alpha", convert_request.alpha,
                    "RGBA PNG of the texture's own pixels (no checkerboard; missing pixels transparent)");
  const std::string png_level_help = "PNG compression, 0 (fastest, stored) to " + std::to_string(MaxPngLevel) +
                                     " (smallest files, slowest); default " + std::to_string(DefaultPngLevel);
  convert->add_option("--png-level", convert_request.png_level, png_level_help)->check(CLI::Range(0, MaxPngLevel));
  convert->add_option("-j,--jobs", convert_request.threads, "Worker threads (default: one a core)")
      ->check(CLI::Range(1u, 1024u));
  convert->add_flag("-q,--quiet", convert_request.quiet, "No progress line and no summary unless something failed");

  int32_t thumbnail_size = 128;
  int thumbnail_png_level = DefaultPngLevel;
  std::string thumbnail_input, thumbnail_output;
  CLI::App* thumbnail = app.add_subcommand("thumbnail", "Make a PNG thumbnail (for file managers)");
  thumbnail->add_option("-s,--size", thumbnail_size, "Longest side in pixels")->check(CLI::Range(1, 4096));
  thumbnail->add_option("--png-level", thumbnail_png_level, png_level_help)->check(CLI::Range(0, MaxPngLevel));
  thumbnail->add_option("INPUT", thumbnail_input, "Texture file")->required();
  thumbnail->add_option("OUTPUT", thumbnail_output, "PNG file to write")->required();

  EncodeRequest encode_request;
  CLI::App* encode = AddEncodeCommand(app, encode_request);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "dhtex: %s\n", e.what());
    CLI::App* failing = &app;
    for (CLI::App* sub : {info, convert, thumbnail, encode}) {
      if (sub->parsed()) failing = sub;
    }
    std::fputs(failing->help().c_str(), stderr);
    return 2;
  }

  if (info->parsed()) return RunInfo(info_files, info_json);
  if (convert->parsed()) {
    convert_request.png_level_given = convert->count("--png-level") > 0;
    return RunConvert(convert_request);
  }
  if (encode->parsed()) return RunEncode(encode_request);
  return RunThumbnail(thumbnail_size, thumbnail_png_level, thumbnail_input, thumbnail_output);
}
