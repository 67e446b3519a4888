// SPDX-License-Identifier: MIT
#include "encode_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "batch.h"
#include "batch_runner.h"
#include "interrupt.h"
#include "number_option.h"
#include "output_file.h"
#include "system/system.h"

namespace dhtex::cli {

namespace {

namespace fs = std::filesystem;

// Returned for a request in the wrong form, so that scripts can tell it from the 1 that failed
// work gives.
constexpr int kUsageError = 2;

// Messages go to standard error because with -o - the texture itself is written to standard
// output.
void Report(const std::string& line) { os::Print(os::Stream::Error, "dhtex: " + line + "\n"); }

// Hands the status back so that each check in RunEncode can print and leave in one statement.
int UsageError(const std::string& line) {
  os::Print(os::Stream::Error, "dhtex encode: " + line + "\ntry 'dhtex encode --help'\n");
  return kUsageError;
}

// Before any work: no output may be an input, and no texture or read-only
// file is replaced unless asked.
bool CheckOutputs(const std::vector<BatchJob>& jobs, const std::vector<FileIdentity>& inputs,
                  const OutputOptions& options) {
  std::string error;
  for (const BatchJob& job : jobs) {
    // A job with an empty output has no path to check and does not stop the others; the first
    // refused output ends the loop.
    if (!job.output.empty() && !CheckOutput(job.output, inputs, options, error)) {
      Report(error);
      return false;
    }
  }
  return true;
}

// Relies on RunEncode having checked that `edited` holds exactly one name and that `original` and
// `output` are set. Answers 0, 1, or 128 plus the signal's number after an interrupt.
int RunOne(const EncodeRequest& request) {
  OutputOptions options;
  options.force = request.force;
  std::vector<FileIdentity> inputs;
  // The output may be neither the picture nor the original, so both go on the list CheckOutput
  // compares with. An input whose identity cannot be had is left off; the reads in EncodeFiles
  // report what is wrong with it.
  for (const std::string* input : {&request.edited[0], &request.original}) {
    FileIdentity identity;
    if (InputIdentity(*input, identity)) inputs.push_back(identity);
  }
  if (!CheckOutputs({{request.edited[0], request.output, {}}}, inputs, options)) return 1;
  try {
    Bytes texture;
    std::string warning, error;
    // `true` puts the picture's name into the messages, and no buffers are passed because there is
    // no next picture to reuse them.
    if (!EncodeFiles(request.edited[0], request.original, true, {}, texture, warning, error)) {
      Report(error);
      // An interrupt also ends the waits inside the reads, so a failure may really be one: SIGINT,
      // number 2, then gives 130.
      return Interrupted() ? InterruptExitStatus(InterruptSignal()) : 1;
    }
    // Said before the write, so that it is seen even if the write fails.
    if (!warning.empty()) Report("warning: " + warning);
    const WriteResult written = WriteOutput(request.output, texture, options);
    if (!written.ok) {
      Report(written.error);
      return Interrupted() ? InterruptExitStatus(InterruptSignal()) : 1;
    }
  } catch (const std::bad_alloc&) {
    // Caught here, where the picture's name is known; further out, ProgramMain could only say that
    // memory ran out.
    Report(request.edited[0] + ": out of memory");
    return 1;
  }
  return 0;
}

// Plans all jobs first, then checks all outputs, then encodes: a refused output stops the batch
// before RunBatch starts.
int RunMany(const EncodeRequest& request) {
  os::FileStatus like_dir;
  const bool exists = os::StatusOf(request.like_dir, like_dir) == 0;
  if (!exists || like_dir.kind != os::FileKind::Directory) {
    Report(request.like_dir + ": " + (exists ? "not a directory" : "no such directory") +
           " (--like-dir names the directory of the originals)");
    return 1;
  }
  BatchSearch search;
  search.extension = "png";
  // Pairs a found picture with its original and names its output. The original must be found
  // first, since the output takes its file name: a/b.png with the original ORIGINALS/a/b.TEX
  // becomes OUTDIR/a/b.TEX. On false, `reason` says why there is no pair.
  search.place = [&](const fs::path& relative, PlacedInput& placed, std::string& reason) {
    if (!FindOriginal(request.like_dir, relative, placed.companion, reason)) return false;
    // The original's own name, letter case included: games look files up by it.
    placed.output = os::NameOf(
        (os::PathOf(request.directory) / relative.parent_path() / os::PathOf(placed.companion).filename())
            .lexically_normal());
    return true;
  };
  BatchPlan plan;
  std::string error;
  if (!PlanJobs(request.edited, search, plan, error)) {
    Report("encode: " + error);
    return 1;
  }
  if (plan.jobs.empty()) {
    Report("encode: no *.png files in the inputs");
    return 1;
  }
  BatchOptions options;
  options.output.force = request.force;
  if (!CheckOutputs(plan.jobs, plan.inputs, options.output)) return 1;
  options.workers = request.threads;
  // A bound for the largest picture, the same for every batch, since the pictures have not been
  // read yet.
  options.memory_per_job = MostMemoryOfOneEncode();
  options.progress = !request.quiet && os::StandardErrorIsTerminal();
  // The cores are shared between the workers and each one's block encoder.
  const unsigned workers = WorkerCount(options.workers, plan.jobs.size(), options.memory_per_job,
                                       options.memory_budget);
  EncodeOptions encode_options;
  // The division rounds down: 16 cores and 5 workers give 3 threads each. With more workers than
  // cores it gives 0, which is raised to 1. `workers` must not be 0 here.
  encode_options.threads = std::max(1u, os::CoreCount() / workers);
  const BatchResult result = RunBatch(
      plan.jobs,
      [&] {
        // Each worker's own, from its first picture to the end of the batch.
        auto buffers = std::make_shared<EncodeBuffers>();
        // The shared pointer is captured by value, so the buffers outlive the call that made them.
        // The rest is captured by reference and must stay unchanged while the batch runs.
        return [&, buffers](const BatchJob& job, Bytes& output, std::string& reason, std::string& warning) {
          // The job's place in plan.jobs is also its place in plan.companions: the third job gives
          // 2. This needs `job` to be the element of plan.jobs itself; the address of a copy would
          // give a meaningless index.
          const std::string& original = plan.companions[size_t(&job - plan.jobs.data())];
          // EncodeFiles takes the warning before the reason, the other way round from this
          // function's own parameters. Both are strings, so the compiler would not notice a swap.
          return EncodeFiles(job.input, original, false, encode_options, output, warning, reason, buffers.get());
        };
      },
      options);
  PrintBatchSummary(result, "encoded", "into " + request.directory, request.quiet);
  return BatchExitStatus(result);
}

}  // namespace

// CLI11 keeps references to the fields of `request` and fills them during the parse, so `request`
// must live at least that long. The subcommand returned belongs to `app`.
CLI::App* AddEncodeCommand(CLI::App& app, EncodeRequest& request) {
  CLI::App* encode = app.add_subcommand(
      "encode",
      "Put edited pictures back into textures: `encode EDITED.png --like ORIGINAL.tex -o NEW.tex`, or "
      "`encode -d OUTDIR --like-dir ORIGINALS EDITED...`. A new texture keeps its original's header and "
      "layout; blocks and pixels the edit did not change keep their bytes");
  encode
      ->add_option("EDITED", request.edited,
                   "PNG pictures (any colour type), each its original's size; with -d also directories "
                   "searched for *.png")
      ->required();
  // Not marked required, because whether --like or --like-dir is needed depends on -o or -d;
  // RunEncode sorts that out.
  encode->add_option("--like", request.original, "The texture the picture came from (dhtex convert --alpha)");
  encode->add_option("-o,--output", request.output, "The new texture to write (-: standard output)");
  encode->add_option("-d,--directory", request.directory,
                     "Output directory (many pictures): a/b.png found in a directory becomes OUTDIR/a/ and the "
                     "original's own name, b.tex, b.TEX or b.Tex as the original has it");
  encode->add_option("--like-dir", request.like_dir,
                     "With -d: the originals, in the pictures' layout; a/b.png comes from ORIGINALS/a/b.tex, "
                     ".tex in any letter case");
  encode->add_option("-j,--jobs", request.threads, "Worker threads for -d; 0: one a core")
      ->check(WholeNumberIn(0u, 1024u))
      ->capture_default_str();
  encode->add_flag("-q,--quiet", request.quiet, "No progress line and no summary unless something failed");
  encode->add_flag("-f,--force", request.force, "Replace read-only outputs and outputs that are textures");
  return encode;
}

// Checks the combinations of options, which the parser does not, and only then touches files
// through RunOne or RunMany.
int RunEncode(const EncodeRequest& request) {
  if (!request.output.empty() && !request.directory.empty()) {
    return UsageError("give either -o OUTPUT or -d DIR, not both");
  }
  if (request.output.empty() && request.directory.empty()) {
    return UsageError("name an output (-o NEW.tex) or a directory for many (-d OUTDIR)");
  }
  // Exactly one of `output` and `directory` is set from here on, so this test alone picks the
  // form.
  if (!request.output.empty()) {
    // Must come before edited[0] is used below and in RunOne.
    if (request.edited.size() != 1) return UsageError("-o names one output for one picture; use -d OUTDIR for many");
    if (!request.like_dir.empty()) return UsageError("--like-dir goes with -d OUTDIR; for one picture give --like");
    if (request.original.empty())
      return UsageError("--like ORIGINAL.tex is required: the texture the picture came from");
    // Standard input can be read through only once; either one of the two alone may be -.
    if (request.edited[0] == "-" && request.original == "-") {
      return UsageError("the picture and --like cannot both be standard input (-)");
    }
    return RunOne(request);
  }
  if (!request.original.empty()) return UsageError("--like names one original; with -d give --like-dir ORIGINALS");
  if (request.like_dir.empty())
    return UsageError("--like-dir ORIGINALS is required with -d: the textures the pictures came from");
  for (const std::string& input : request.edited) {
    if (input == "-") return UsageError("standard input (-) has no name to match under --like-dir; use -o NEW.tex");
  }
  return RunMany(request);
}

}  // namespace dhtex::cli
