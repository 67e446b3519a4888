// SPDX-License-Identifier: MIT
#include "batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "text.h"
#include "texture_file.h"

namespace dhtex::cli {

namespace fs = std::filesystem;

namespace {

class Planner {
 public:
  Planner(const BatchSearch& search, BatchPlan& plan) : search_(search), plan_(plan) {}

  void AddInput(const std::string& input) {
    struct stat status;
    if (stat(input.c_str(), &status) != 0) {
      Fail(input, {}, std::strerror(errno));
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      Search(input, input, status);
    } else {
      AddFile(input, fs::path(input).filename(), status, false);
    }
  }

 private:
  void Fail(const std::string& input, const std::string& output, const std::string& reason) {
    plan_.jobs.push_back({input, output, reason});
    plan_.companions.emplace_back();
  }

  // `found`: met in a directory, not named.
  void AddFile(const std::string& input, const fs::path& relative, const struct stat& status, bool found) {
    const FileIdentity identity{status.st_dev, status.st_ino};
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

  void Search(const std::string& top, const fs::path& directory, const struct stat& status) {
    if (!directories_.insert({status.st_dev, status.st_ino}).second) return;  // a loop, or seen
    std::error_code code;
    std::vector<fs::path> entries;
    fs::directory_iterator it(directory, code);
    for (; !code && it != fs::directory_iterator(); it.increment(code)) entries.push_back(it->path());
    if (code) {
      Fail(directory.string(), {}, "cannot read the directory: " + code.message());
      return;
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      struct stat entry_status;
      const bool wanted_name = LowerCaseExtension(entry.filename().string()) == search_.extension;
      if (stat(entry.c_str(), &entry_status) != 0) {
        // A dangling link or a file we may not look at, with a wanted name.
        if (wanted_name) Fail(entry.string(), {}, std::strerror(errno));
        continue;
      }
      if (S_ISDIR(entry_status.st_mode)) {
        Search(top, entry, entry_status);
      } else if (S_ISREG(entry_status.st_mode) && wanted_name) {
        AddFile(entry.string(), entry.lexically_relative(top), entry_status, true);
      }
    }
  }

  const BatchSearch& search_;
  BatchPlan& plan_;
  std::set<FileIdentity> files_;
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
    if (job.output.empty()) continue;
    const auto [place, fresh] = by_output.emplace(job.output, &job);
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
  search.place = [&](const fs::path& relative, PlacedInput& placed, std::string&) {
    fs::path output = fs::path(output_dir) / relative;
    output.replace_extension(ExtensionOf(format));
    placed.output = output.lexically_normal().string();
    return true;
  };
  search.recognise = FileMayBeTexture;
  return PlanJobs(inputs, search, plan, error);
}

}  // namespace dhtex::cli
