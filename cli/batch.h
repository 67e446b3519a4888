// Many textures into a directory: which files, and where each output goes.
// Running the jobs: batch_runner.h.
#pragma once

#include <string>
#include <vector>

#include "batch_runner.h"
#include "output_file.h"
#include "render.h"

namespace dhtex::cli {

struct BatchPlan {
  std::vector<BatchJob> jobs;
  std::vector<FileIdentity> inputs;  // of every input found, for CheckOutput
};

// Files stand for themselves; directories are searched recursively (through
// symlinks, each directory once) for files ending in ".tex" in any letter
// case. Each output lies in `output_dir` at the input's path relative to the
// directory it was found in (a named file: its own name), with the format's
// extension. A file named twice (by any path) is one job. An input that does
// not exist and a directory that cannot be read become failed jobs. Fails,
// before anything is written, on two inputs with the same output.
bool PlanJobs(const std::vector<std::string>& inputs, const std::string& output_dir,
              OutputFormat format, BatchPlan& plan, std::string& error);

}  // namespace dhtex::cli
