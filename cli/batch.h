// SPDX-License-Identifier: MIT
// Many inputs into a directory: which files, and where each output goes.
// Running the jobs: batch_runner.h.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch_runner.h"
#include "convert.h"
#include "output_file.h"

namespace dhtex::cli {

struct BatchPlan {
  std::vector<BatchJob> jobs;
  // For commands whose jobs read a second file (encode: the original), that
  // file, at the index of its job; empty where there is none.
  std::vector<std::string> companions;
  std::vector<FileIdentity> inputs;  // of every input found (companions too), for CheckOutput
  // Files found in directories with the extension but not of the kind wanted
  // (BatchSearch::recognise), left alone.
  size_t skipped = 0;
};

// Where one found input goes: its output and, for a command that reads a
// second file for it, that file.
struct PlacedInput {
  std::string output;
  std::string companion;
};

// What a batch looks for and where each input found goes.
struct BatchSearch {
  // Files ending in "." and this (lower case), in any letter case: "tex".
  std::string extension;
  // Places an input found at `relative` (to the directory it was found in; a
  // named file: its own name). False with the reason: a failed job.
  std::function<bool(const std::filesystem::path& relative, PlacedInput& placed, std::string& reason)> place;
  // Where set: false for a file found in a directory that is plainly not of
  // the kind wanted (a LaTeX file among textures). Such files are skipped and
  // counted, not failed; a file named as an input is never asked about.
  std::function<bool(const std::string& path)> recognise;
};

// Files stand for themselves; directories are searched recursively (through
// symlinks, each directory once) for files with the search's extension. A
// file named twice (by any path) is one job. Files found that the search does
// not recognise are counted in plan.skipped. An input that does not exist, a
// directory that cannot be read, and an input that cannot be placed become
// failed jobs. Fails, before anything is written, on two inputs with the same
// output.
bool PlanJobs(const std::vector<std::string>& inputs, const BatchSearch& search, BatchPlan& plan, std::string& error);

// For convert: *.tex that may be textures (files that begin with other bytes
// are skipped), each output in `output_dir` at the input's relative
// path, with the format's extension.
bool PlanJobs(const std::vector<std::string>& inputs, const std::string& output_dir, OutputFormat format,
              BatchPlan& plan, std::string& error);

}  // namespace dhtex::cli
