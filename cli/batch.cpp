#include "batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace dhtex::cli {

namespace fs = std::filesystem;

namespace {

std::string OutputFor(const fs::path& relative, const std::string& output_dir, OutputFormat format) {
  fs::path output = fs::path(output_dir) / relative;
  output.replace_extension(ExtensionOf(format));
  return output.lexically_normal().string();
}

class Planner {
 public:
  Planner(const std::string& output_dir, OutputFormat format, BatchPlan& plan)
      : output_dir_(output_dir), format_(format), plan_(plan) {}

  void AddInput(const std::string& input) {
    struct stat status;
    if (stat(input.c_str(), &status) != 0) {
      Fail(input, {}, std::strerror(errno));
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      Search(input, input, status);
    } else {
      AddFile(input, fs::path(input).filename(), status);
    }
  }

 private:
  void Fail(const std::string& input, const std::string& output, const std::string& reason) {
    plan_.jobs.push_back({input, output, reason});
  }

  void AddFile(const std::string& input, const fs::path& relative, const struct stat& status) {
    const FileIdentity identity{status.st_dev, status.st_ino};
    if (!files_.insert(identity).second) return;  // the same file again
    plan_.inputs.push_back(identity);
    plan_.jobs.push_back({input, OutputFor(relative, output_dir_, format_), {}});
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
      const bool texture_name = LowerCaseExtension(entry.filename().string()) == "tex";
      if (stat(entry.c_str(), &entry_status) != 0) {
        // A dangling link or a file we may not look at, named as a texture.
        if (texture_name) Fail(entry.string(), {}, std::strerror(errno));
        continue;
      }
      if (S_ISDIR(entry_status.st_mode)) {
        Search(top, entry, entry_status);
      } else if (S_ISREG(entry_status.st_mode) && texture_name) {
        AddFile(entry.string(), entry.lexically_relative(top), entry_status);
      }
    }
  }

  const std::string& output_dir_;
  OutputFormat format_;
  BatchPlan& plan_;
  std::set<FileIdentity> files_;
  std::set<FileIdentity> directories_;
};

}  // namespace

bool PlanJobs(const std::vector<std::string>& inputs, const std::string& output_dir,
              OutputFormat format, BatchPlan& plan, std::string& error) {
  plan = {};
  Planner planner(output_dir, format, plan);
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

}  // namespace dhtex::cli
