// SPDX-License-Identifier: MIT
// dhtex: look at texture headers, convert textures to PNG or BMP, make
// thumbnails for file managers, and encode edited pictures back into textures.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "batch_runner.h"
#include "convert.h"
#include "decode/texture.h"
#include "encode_command.h"
#include "info.h"
#include "interrupt.h"
#include "number_option.h"
#include "output_file.h"
#include "simd/instructions.h"
#include "system/system.h"
#include "thumbnail/thumbnail.h"

#ifndef DHTEX_VERSION
// Used when the build defines no version of its own.
#define DHTEX_VERSION "0"
#endif

namespace dhtex::cli {
namespace {

constexpr int kUsageError = 2;

void ReportError(const std::string& what, const std::string& reason) {
  os::Print(os::Stream::Error, "dhtex: " + what + ": " + reason + "\n");
}

// A file that fails does not stop the rest, but the status stays 1 from then on. JSON records go
// out file by file; table rows are collected, because the column widths depend on all of them.
int RunInfo(const std::vector<std::string>& files, bool json) {
  std::vector<TextureInfo> rows;
  int status = 0;
  for (const std::string& file : files) {
    TextureInfo info;
    std::string error;
    bool read;
    // Inside the loop, so that a file too big for memory costs only its own record.
    try {
      read = ReadTextureInfo(file, info, error);
    } catch (const std::bad_alloc&) {
      read = false;
      error = "out of memory";
    }
    if (!read) {
      ReportError(file, error);
      // Scripts see every input: a record of the failure too.
      if (json) os::Print(os::Stream::Output, ErrorAsJson(file, error) + "\n");
      status = 1;
      continue;
    }
    if (json) {
      os::Print(os::Stream::Output, InfoAsJson(info) + "\n");
    } else {
      rows.push_back(info);
    }
    // Pushes the record out now, so that a reader at the other end of a pipe need not wait for a
    // full buffer.
    std::fflush(stdout);
  }
  // With no readable file there is no table, rather than a heading alone.
  if (!json && !rows.empty()) os::Print(os::Stream::Output, InfoAsTable(rows));
  return status;
}

// "2 files that are not textures skipped": *.tex files met in a search that
// are something else.
std::string SkippedText(size_t skipped) {
  return (skipped == 1 ? "1 file that is not a texture" : std::to_string(skipped) + " files that are not textures") +
         " skipped";
}

struct ConvertRequest {
  std::vector<std::string> inputs;
  std::string output;
  std::string directory;
  std::string format;  // "png", "bmp" or empty
  bool alpha = false;
  int png_level = DefaultPngLevel;
  // Kept apart from the level because typing --png-level 4 gives the same number as leaving the
  // option out.
  bool png_level_given = false;
  unsigned threads = 0;
  bool quiet = false;
  bool force = false;
};

// An explicit --format wins over the output's extension: --format bmp with -o x.png writes a BMP.
// Without it, -d and - mean PNG, having no file name to go by, and only then is the extension
// looked at.
bool ChooseFormat(const ConvertRequest& request, OutputFormat& format, std::string& error) {
  // Comparing with lower case is enough, since the option's transform in Main has already turned
  // PNG into png.
  if (request.format == "png")
    format = OutputFormat::Png;
  else if (request.format == "bmp")
    format = OutputFormat::Bmp;
  else if (!request.directory.empty() || request.output == "-")
    format = OutputFormat::Png;
  else if (!FormatFromExtension(request.output, format)) {
    error = "cannot tell the output format from the name; end it in .png or .bmp, or give --format";
    return false;
  }
  return true;
}

// Takes the request by value because the two-argument form rewrites it.
int RunConvert(ConvertRequest request) {
  // The two-argument form: dhtex convert INPUT OUTPUT.
  if (request.output.empty() && request.directory.empty() && request.inputs.size() == 2) {
    // `convert in.tex out.png` arrives as two inputs; the second becomes the output and one input
    // is left, as the checks below expect. Three names without -o or -d are not touched here and
    // fail for want of an output.
    request.output = request.inputs.back();
    request.inputs.pop_back();
  }
  if (!request.output.empty() && !request.directory.empty()) {
    ReportError("convert", "give either -o OUTPUT or -d DIR, not both");
    return kUsageError;
  }
  if (request.output.empty() && request.directory.empty()) {
    ReportError("convert", "name an output (-o OUTPUT) or a directory for many (-d DIR)");
    return kUsageError;
  }
  if (!request.output.empty() && request.inputs.size() != 1) {
    ReportError("convert", "-o names one output for one input; use -d DIR for many");
    return kUsageError;
  }
  ImageSettings settings;
  settings.alpha = request.alpha;
  settings.png_level = request.png_level;
  settings.png_level_given = request.png_level_given;
  std::string error;
  if (!ChooseFormat(request, settings.format, error)) {
    ReportError(request.output, error);
    return kUsageError;
  }
  // Comes after ChooseFormat, so that the settings are judged together with the format really
  // used.
  if (!CheckImageSettings(settings, error)) {
    ReportError("convert", error);
    return kUsageError;
  }

  BatchPlan plan;
  if (!request.output.empty()) {
    // A single file becomes a plan of one job, so both forms share the checks and the runner
    // below.
    plan.jobs.push_back({request.inputs[0], request.output, {}});
    FileIdentity input;
    // An input whose identity cannot be had is left off the list here and does not end the
    // command.
    if (InputIdentity(request.inputs[0], input)) plan.inputs.push_back(input);
  } else {
    for (const std::string& input : request.inputs) {
      if (input == "-") {
        ReportError("convert", "standard input (-) has no name to write under -d; use -o OUTPUT");
        return kUsageError;
      }
    }
    if (!PlanJobs(request.inputs, request.directory, settings.format, plan, error)) {
      ReportError("convert", error);
      return 1;
    }
    if (plan.jobs.empty()) {
      ReportError("convert", plan.skipped == 0 ? "no *.tex files in the inputs"
                                               : "no textures in the inputs, " + SkippedText(plan.skipped));
      return 1;
    }
  }
  BatchOptions options;
  options.output.force = request.force;
  // Before any work: no output may be an input or a texture.
  for (const BatchJob& job : plan.jobs) {
    // Compared with the inputs of the whole plan, so one job cannot overwrite a file that another
    // still has to read. The first refusal ends the command before RunBatch starts.
    if (!job.output.empty() && !CheckOutput(job.output, plan.inputs, options.output, error)) {
      os::Print(os::Stream::Error, "dhtex: " + error + "\n");
      return 1;
    }
  }
  options.workers = request.threads;
  options.memory_per_job = MostMemoryOfOneConversion(settings);
  // Tells -d from the single-file form, which shows no progress and normally no summary.
  const bool batch = !request.directory.empty();
  options.progress = batch && !request.quiet && os::StandardErrorIsTerminal();
  const BatchResult result = RunBatch(
      plan.jobs,
      [&settings] {
        // Each worker's own, from its first file to the end of the batch.
        auto buffers = std::make_shared<ConversionBuffers>();
        // The buffers are held by the returned function and live as long as it does; the settings
        // are shared by reference among the workers. The unnamed last parameter is the warning,
        // which a conversion does not set.
        return [&settings, buffers](const BatchJob& job, Bytes& output, std::string& reason, std::string&) {
          return ConvertTextureFile(job.input, settings, output, reason, buffers.get());
        };
      },
      options);
  // One file converted with -o stays silent, unless an interrupt cut it off; then the summary says
  // what was done.
  if (batch || result.interrupt_signal != 0) {
    PrintBatchSummary(result, "converted", "into " + request.directory, request.quiet,
                      plan.skipped == 0 ? std::string() : SkippedText(plan.skipped));
  }
  return BatchExitStatus(result);
}

// Loads, shrinks and encodes wholly in memory and writes last. Memory running out is left to
// RunThumbnail.
int MakeThumbnail(int32_t size, int png_level, const std::string& input, const std::string& output) {
  LoadedTexture texture;
  std::string error;
  // Thumbnailers hold the output open and read what is written into it, so
  // the file itself is written, not replaced; it must not be the input.
  OutputOptions options;
  options.in_place = true;
  options.force_offered = false;  // a thumbnail never replaces a texture or a read-only file
  FileIdentity input_identity;
  if (InputIdentity(input, input_identity) && !CheckOutput(output, {input_identity}, options, error)) {
    os::Print(os::Stream::Error, "dhtex: " + error + "\n");
    return 1;
  }
  // HasPixels is asked only once the texture has loaded; whichever of the two fails has set
  // `error`.
  if (!LoadTexture(input, texture, error) || !HasPixels(texture, error)) {
    ReportError(input, error);
    return Interrupted() ? InterruptExitStatus(InterruptSignal()) : 1;
  }
  int32_t width, height;
  ThumbnailSize(texture.width, texture.height, size, width, height);
  // The texture is first turned into RGBA at its full size and then resized, so memory use follows
  // the texture and not the thumbnail.
  const Bytes thumbnail = ResizeRgba(TextureToThumbnailRgba(texture), texture.width, texture.height, width, height);
  Bytes png;
  if (!EncodePngFromRgba(thumbnail.data(), width, height, png, error, png_level)) {
    ReportError(output, error);
    return 1;
  }
  // The output is written in place and could not be restored, so nothing is written until the PNG
  // is complete. A texture that fails to load or encode leaves the old thumbnail alone.
  const WriteResult written = WriteOutput(output, png, options);
  if (!written.ok) {
    os::Print(os::Stream::Error, "dhtex: " + written.error + "\n");
    // A write can also stop because of an interrupt, which has its own status: 130 for SIGINT.
    return Interrupted() ? InterruptExitStatus(InterruptSignal()) : 1;
  }
  return 0;
}

// Wraps the work so that running out of memory is reported with the input's name.
int RunThumbnail(int32_t size, int png_level, const std::string& input, const std::string& output) {
  try {
    return MakeThumbnail(size, png_level, input, output);
  } catch (const std::bad_alloc&) {
    ReportError(input, "out of memory");
    return 1;
  }
}

// "dhtex convert", not "convert", in every usage line.
class Formatter : public CLI::Formatter {
 public:
  // A subcommand's bare name gets its parent's in front: "convert" becomes "dhtex convert". A name
  // that already holds a space is left alone, so the prefix is not added twice. The top command
  // has no parent and passes unchanged.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent() != nullptr && name.find(' ') == std::string::npos) {
      name = app->get_parent()->get_name() + " " + name;
    }
    return CLI::Formatter::make_usage(app, name);
  }
};

// Output that could not be written is an error, as it is for coreutils:
// `dhtex info x.tex > /dev/full` must not exit 0.
int FinishStandardOutput(int status) {
  // The C++ stream goes first, since flushing it may hand its text on to stdout. Nothing may be
  // printed to standard output after this function, because it closes it.
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
  // Saved before fclose, which may change errno.
  const int saved = errno;
  // Some write errors show up only on closing, so the close is checked even if the flush went
  // well.
  const bool close_failed = std::fclose(stdout) != 0;
  if (failed || close_failed) {
    // A failed flush is explained by the saved errno, a failed close by the current one. If an
    // earlier write failed and errno is 0 by now, EIO stands in.
    os::Print(os::Stream::Error, "dhtex: write error on standard output: " +
                                     os::ErrorText(failed ? (saved != 0 ? saved : EIO) : errno) + "\n");
    // A command that had already failed keeps its status: 2 stays 2, and 0 becomes 1.
    return status != 0 ? status : 1;
  }
  return status;
}

// The version, and the instruction level this run uses and the processor's
// widest, so that DHTEX_SIMD can be seen to work.
std::string VersionText() {
  return std::string("dhtex ") + DHTEX_VERSION +
         "\ninstructions: " + simd::InstructionsName(simd::ChosenInstructions()) + " (this processor has up to " +
         simd::InstructionsName(simd::ProcessorInstructions()) + ")";
}

// Sets up the parser, catches the common mistakes in the first argument, parses, and runs the one
// command chosen. The variables bound to options are locals here because CLI11 writes into them
// during the parse.
int Main(int argc, char** argv) {
  // The DLLs stay silent about an override they cannot use; a person at the
  // command line is told once.
  if (const char* unknown = simd::UnknownOverride(); unknown != nullptr) {
    os::Print(os::Stream::Error, std::string("dhtex: DHTEX_SIMD=") + unknown +
                                     " names no instruction level (plain, ssse3 or avx2); using " +
                                     simd::InstructionsName(simd::ChosenInstructions()) + "\n");
  }
  CLI::App app{"dhtex: texture (*.TEX) header viewer, converter to PNG and BMP, and back from PNG", "dhtex"};
  app.formatter(std::make_shared<Formatter>());
  // "/x" is a path on every system, never an option (CLI11 would take it for
  // one on Windows).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", VersionText());
  // Exactly one command has to be given.
  app.require_subcommand(1);
  app.footer("dhtex help COMMAND (or dhtex COMMAND --help) tells more about a command.");

  std::vector<std::string> info_files;
  bool info_json = false;
  CLI::App* info = app.add_subcommand("info",
                                      "Show each texture's kind, size, FormatWord and how much pixel data it holds");
  info->add_option("FILE", info_files, "Texture files (-: standard input)")->required();
  info->add_flag("--json", info_json, "One JSON object a line, for scripts (also for files that fail)");

  ConvertRequest convert_request;
  CLI::App* convert = app.add_subcommand(
      "convert", "Convert textures to PNG or BMP: `convert IN OUT`, `convert IN -o OUT`, or `convert IN... -d DIR`");
  convert
      ->add_option("INPUT", convert_request.inputs,
                   "Texture files (-: standard input), and directories searched for *.tex (with -d)")
      ->required();
  convert->add_option("-o,--output", convert_request.output, "Output file (one input; -: standard output)");
  convert->add_option("-d,--directory", convert_request.directory,
                      "Output directory (many inputs; directories keep their layout)");
  // The transform replaces what was typed with the listed spelling, so ChooseFormat sees only
  // "png", "bmp" or an empty string.
  convert
      ->add_option("--format", convert_request.format,
                   "png or bmp, in any letter case (default: from the output's extension; PNG for -d and -)")
      ->transform(CLI::IsMember({"png", "bmp"}, CLI::ignore_case));
  convert->add_flag("--alpha", convert_request.alpha,
                    "RGBA PNG of the texture's own pixels (no checkerboard; missing pixels transparent)");
  // One text for convert and thumbnail, built from the constants so that the help follows them.
  const std::string png_level_help = "PNG compression, 0 (fastest, stored) to " + std::to_string(MaxPngLevel) +
                                     " (smallest files, slowest); default " + std::to_string(DefaultPngLevel);
  convert->add_option("--png-level", convert_request.png_level, png_level_help)->check(WholeNumberIn(0, MaxPngLevel));
  convert->add_option("-j,--jobs", convert_request.threads, "Worker threads; 0: one a core")
      ->check(WholeNumberIn(0u, 1024u))
      ->capture_default_str();
  convert->add_flag("-q,--quiet", convert_request.quiet, "No progress line and no summary unless something failed");
  convert->add_flag("-f,--force", convert_request.force, "Replace read-only outputs and outputs that are textures");

  int32_t thumbnail_size = 128;
  int thumbnail_png_level = DefaultPngLevel;
  std::string thumbnail_input, thumbnail_output;
  CLI::App* thumbnail = app.add_subcommand("thumbnail", "Make a PNG thumbnail (for file managers)");
  thumbnail->add_option("-s,--size", thumbnail_size, "Longest side in pixels")
      ->check(WholeNumberIn(1, 4096))
      ->capture_default_str();
  thumbnail->add_option("--png-level", thumbnail_png_level, png_level_help)->check(WholeNumberIn(0, MaxPngLevel));
  thumbnail->add_option("INPUT", thumbnail_input, "Texture file")->required();
  thumbnail->add_option("OUTPUT", thumbnail_output, "PNG file to write (into the file itself)")->required();

  EncodeRequest encode_request;
  CLI::App* encode = AddEncodeCommand(app, encode_request);

  // A new command must be added here too: find_command looks through this list, and a name it does
  // not find is refused before the parser sees it.
  const std::vector<CLI::App*> commands = {info, convert, thumbnail, encode};
  auto find_command = [&](const std::string& name) -> CLI::App* {
    for (CLI::App* command : commands) {
      if (command->get_name() == name) return command;
    }
    return nullptr;
  };
  // Before CLI11, which would call a wrong command a missing one.
  if (argc < 2) {
    os::Print(os::Stream::Error, "dhtex: name a command: info, convert, thumbnail or encode\ntry 'dhtex --help'\n");
    return kUsageError;
  }
  // argv[1] exists because the test above has returned when it does not.
  const std::string first = argv[1];
  // Handled by hand, since `help` is not a registered subcommand; `dhtex help convert` prints the
  // same text as asking that command for help.
  if (first == "help") {
    if (argc == 2) {
      std::cout << app.help();
      return 0;
    }
    if (CLI::App* command = find_command(argv[2]); command != nullptr && argc == 3) {
      std::cout << command->help();
      return 0;
    }
    os::Print(os::Stream::Error, std::string("dhtex: no help for '") + (argc > 2 ? argv[2] : "") +
                                     "': the commands are info, convert, thumbnail and encode\ntry 'dhtex --help'\n");
    return kUsageError;
  }
  // An empty first argument passes this test and the next one and is left to the parser.
  if (!first.empty() && first[0] != '-' && find_command(first) == nullptr) {
    os::Print(os::Stream::Error, "dhtex: unknown command '" + first + "'\ntry 'dhtex --help'\n");
    return kUsageError;
  }
  // Only these three options may stand before a command, so a new global option has to be named
  // here as well. A lone - is not taken for an option and goes on to the parser.
  if (first.size() > 1 && first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
    os::Print(os::Stream::Error, "dhtex: unknown option '" + first + "'\ntry 'dhtex --help'\n");
    return kUsageError;
  }

  try {
    // In CLI11 the help and version requests are exceptions derived from ParseError, so their
    // handlers must come before its own, or asking for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Adds the command that was reached, so that a mistake in convert points to 'dhtex convert
    // --help'.
    std::string where = "dhtex";
    for (CLI::App* command : commands) {
      if (command->parsed()) where += " " + command->get_name();
    }
    std::string message = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      // "The following argument was not expected: --frob": name the first.
      const size_t colon = message.find(": ");
      if (colon != std::string::npos) {
        // Takes the word after ": ", up to the next space: "--frob" from "not expected: --frob x".
        // If no space follows, the count comes out huge and substr stops at the end of the
        // message.
        const std::string extra = message.substr(colon + 2, message.find(' ', colon + 2) - colon - 2);
        // A lone - counts as an argument, not as an option.
        message = (extra.size() > 1 && extra[0] == '-' ? "unknown option '" : "unexpected argument '") + extra + "'";
      }
    }
    os::Print(os::Stream::Error, where + ": " + message + "\ntry '" + where + " --help'\n");
    return kUsageError;
  }

  // Runs before the signals are taken over: info writes no files, so an interrupt may simply end
  // it.
  if (info->parsed()) return RunInfo(info_files, info_json);
  // A full file size limit must end in a write error, not in the signal.
  os::PrepareForWriting();
  // From here on an interrupt sets a flag instead of ending the program, so long work in the
  // commands below has to look at Interrupted().
  InstallInterruptHandling();
  if (convert->parsed()) {
    // Whether the option was typed is known only after the parse.
    convert_request.png_level_given = convert->count("--png-level") > 0;
    return RunConvert(convert_request);
  }
  if (encode->parsed()) return RunEncode(encode_request);
  // One command must have been parsed and the other three are ruled out, so this is thumbnail.
  return RunThumbnail(thumbnail_size, thumbnail_png_level, thumbnail_input, thumbnail_output);
}

}  // namespace
}  // namespace dhtex::cli

// Main returns its status rather than exiting, even for help, so that what was printed is always
// flushed and checked by FinishStandardOutput. A call to exit inside a command would skip that
// check.
int dhtex::cli::ProgramMain(int argc, char** argv) {
  int status;
  // Each command says which file it was working on when memory ran out;
  // this is for what comes before any file (reading the command line,
  // searching folders).
  try {
    status = dhtex::cli::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    os::Print(os::Stream::Error, "dhtex: out of memory\n");
    status = 1;
  }
  return dhtex::cli::FinishStandardOutput(status);
}
