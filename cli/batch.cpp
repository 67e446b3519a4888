// SPDX-License-Identifier: MIT
#include "batch.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "text.h"
#include "texture_file.h"

namespace dhtex::cli {

namespace fs = std::filesystem;

namespace {

// Turns the named files and directories into a list of jobs, each with an output or a reason why
// it failed. AddInput sends a directory to Search, which walks it recursively and passes matching
// files to AddFile; a named file goes to AddFile directly. Identities rather than paths decide
// what was already seen, and the sets last for the whole plan, so overlapping inputs yield one job
// per file. PlanJobs then refuses a plan in which two jobs share an output.
class Planner {
 public:
  Planner(const BatchSearch& search, BatchPlan& plan) : search_(search), plan_(plan) {}

  void AddInput(const std::string& input) {
    os::FileStatus status;
    if (const int error_number = os::StatusOf(input, status); error_number != 0) {
      Fail(input, {}, os::ErrorText(error_number));
      return;
    }
    if (status.kind == os::FileKind::Directory) {
      Search(os::PathOf(input), os::PathOf(input), status);
    } else {
      // A named file skips the extension, regular-file and recognise tests that Search and AddFile
      // apply to found ones. Its relative path is the bare file name, so its directories don't
      // reach the output.
      AddFile(input, os::PathOf(input).filename(), status, false);
    }
  }

 private:
  void Fail(const std::string& input, const std::string& output, const std::string& reason) {
    plan_.jobs.push_back({input, output, reason});
    // Jobs and companions run in parallel by index, so a failed job needs an empty companion too.
    plan_.companions.emplace_back();
  }

  // `found`: met in a directory, not named.
  void AddFile(const std::string& input, const fs::path& relative, const os::FileStatus& status, bool found) {
    const FileIdentity identity = status.identity;
    if (files_.count(identity) != 0) return;  // the same file again
    if (found && search_.recognise && !search_.recognise(input)) {
      // Still a file that no output may replace; named later, it is a job.
      if (skipped_.insert(identity).second) {
        plan_.inputs.push_back(identity);
        ++plan_.skipped;
      }
      return;
    }
    if (skipped_.erase(identity) != 0) --plan_.skipped;  // named after it was skipped
    // Recorded before place runs, so a file that cannot be placed fails once, not again under
    // another name.
    files_.insert(identity);
    plan_.inputs.push_back(identity);
    PlacedInput placed;
    std::string reason;
    if (!search_.place(relative, placed, reason)) {
      Fail(input, {}, reason);
      return;
    }
    if (!placed.companion.empty()) {
      FileIdentity companion;
      if (InputIdentity(placed.companion, companion)) plan_.inputs.push_back(companion);
    }
    plan_.jobs.push_back({input, placed.output, {}});
    plan_.companions.push_back(placed.companion);
  }

  void Search(const fs::path& top, const fs::path& directory, const os::FileStatus& status) {
    if (!directories_.insert(status.identity).second) return;  // a loop, or seen
    std::vector<std::string> names;
    if (const int error_number = os::ListDirectory(os::NameOf(directory), names); error_number != 0) {
      Fail(os::NameOf(directory), {}, "cannot read the directory: " + os::ErrorText(error_number));
      return;
    }
    // Makes the order of jobs independent of the order in which the directory is listed.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const fs::path entry = directory / os::PathOf(name);
      const std::string entry_name = os::NameOf(entry);
      // Only the name's side is lowered, so search_.extension must be lower case.
      const bool wanted_name = LowerCaseExtension(name) == search_.extension;
      os::FileStatus entry_status;
      if (const int error_number = os::StatusOf(entry_name, entry_status); error_number != 0) {
        // A dangling link or a file we may not look at, with a wanted name.
        if (wanted_name) Fail(entry_name, {}, os::ErrorText(error_number));
        continue;
      }
      if (entry_status.kind == os::FileKind::Directory) {
        Search(top, entry, entry_status);
      } else if (entry_status.kind == os::FileKind::Regular && wanted_name) {
        // With top "a", the entry "a/b/c.tex" is placed as "b/c.tex".
        AddFile(entry_name, entry.lexically_relative(top), entry_status, true);
      }
    }
  }

  const BatchSearch& search_;
  BatchPlan& plan_;
  std::set<FileIdentity> files_;
  // Disjoint from files_: naming a skipped file moves its identity there.
  std::set<FileIdentity> skipped_;
  std::set<FileIdentity> directories_;
};

}  // namespace

bool PlanJobs(const std::vector<std::string>& inputs, const BatchSearch& search, BatchPlan& plan, std::string& error) {
  plan = {};
  Planner planner(search, plan);
  for (const std::string& input : inputs) planner.AddInput(input);
  std::map<std::string, const BatchJob*> by_output;
  for (const BatchJob& job : plan.jobs) {
    // Failed jobs have no output and cannot clash.
    if (job.output.empty()) continue;
    const auto [place, fresh] = by_output.emplace(os::ComparableName(job.output), &job);
    if (!fresh) {
      error = job.output + ": would be written by both " + place->second->input + " and " + job.input;
      return false;
    }
  }
  return true;
}

bool PlanJobs(const std::vector<std::string>& inputs, const std::string& output_dir, OutputFormat format,
              BatchPlan& plan, std::string& error) {
  BatchSearch search;
  search.extension = "tex";
  // Inputs "a" and "b" that each hold "x.tex" get the same output here, which the other PlanJobs
  // reports as an error.
  search.place = [&](const fs::path& relative, PlacedInput& placed, std::string&) {
    fs::path output = os::PathOf(output_dir) / relative;
    output.replace_extension(ExtensionOf(format));
    placed.output = os::NameOf(output.lexically_normal());
    return true;
  };
  search.recognise = FileMayBeTexture;
  return PlanJobs(inputs, search, plan, error);
}

}  // namespace dhtex::cli
