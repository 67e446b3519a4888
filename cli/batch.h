// Many textures into a directory: planning the outputs, and converting them
// on a fixed pool of worker threads.
#pragma once

#include <string>
#include <vector>

#include "render.h"

namespace dhtex::cli {

struct Job {
  std::string input;
  std::string output;
};

// Files stand for themselves; directories are searched recursively for files
// ending in ".tex" in any letter case. Each output lies in `output_dir` at the
// input's path relative to the directory it was found in (a named file: its
// own name), with the format's extension. Fails, before anything is written,
// on an input that does not exist and on two inputs with the same output.
bool PlanJobs(const std::vector<std::string>& inputs, const std::string& output_dir,
              OutputFormat format, std::vector<Job>& jobs, std::string& error);

struct Failure {
  std::string input;
  std::string reason;
};

struct BatchOptions {
  OutputFormat format = OutputFormat::Png;
  bool alpha = false;
  int png_level = DefaultPngLevel;
  unsigned threads = 0;  // 0: one a core
  bool progress = false;  // a progress line on stderr
};

// Converts every job, going on past failures; answers the failures in the
// order of the jobs.
std::vector<Failure> RunJobs(const std::vector<Job>& jobs, const BatchOptions& options);

}  // namespace dhtex::cli
