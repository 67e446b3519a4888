#include "batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace dhtex::cli {

namespace fs = std::filesystem;

namespace {

bool HasTexExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".tex";
}

std::string OutputFor(const fs::path& relative, const std::string& output_dir, OutputFormat format) {
  fs::path output = fs::path(output_dir) / relative;
  output.replace_extension(ExtensionOf(format));
  return output.lexically_normal().string();
}

}  // namespace

bool PlanJobs(const std::vector<std::string>& inputs, const std::string& output_dir,
              OutputFormat format, std::vector<Job>& jobs, std::string& error) {
  jobs.clear();
  for (const std::string& input : inputs) {
    std::error_code code;
    const fs::file_status status = fs::status(input, code);
    if (code) {
      error = input + ": " + code.message();
      return false;
    }
    if (!fs::is_directory(status)) {
      jobs.push_back({input, OutputFor(fs::path(input).filename(), output_dir, format)});
      continue;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
      std::error_code type_error;
      if (it->is_regular_file(type_error) && HasTexExtension(it->path())) found.push_back(it->path());
    }
    if (code) {
      error = input + ": " + code.message();
      return false;
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
      jobs.push_back({path.string(), OutputFor(path.lexically_relative(input), output_dir, format)});
    }
  }
  std::map<std::string, const Job*> by_output;
  for (const Job& job : jobs) {
    const auto [place, fresh] = by_output.emplace(job.output, &job);
    if (!fresh) {
      error = job.output + ": would be written by both " + place->second->input + " and " + job.input;
      return false;
    }
  }
  return true;
}

std::vector<Failure> RunJobs(const std::vector<Job>& jobs, const BatchOptions& options) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = static_cast<unsigned>(
      std::min<size_t>(options.threads != 0 ? options.threads : cores, std::max<size_t>(jobs.size(), 1)));

  std::vector<std::string> reasons(jobs.size());
  std::vector<char> failed(jobs.size(), 0);
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex directories;

  auto work = [&] {
    for (size_t index; (index = next++) < jobs.size();) {
      const Job& job = jobs[index];
      std::string error;
      const fs::path parent = fs::path(job.output).parent_path();
      bool ok = true;
      if (!parent.empty()) {
        std::lock_guard lock(directories);
        std::error_code code;
        fs::create_directories(parent, code);
        if (code) {
          error = "cannot create " + parent.string() + ": " + code.message();
          ok = false;
        }
      }
      if (ok) ok = ConvertFile(job.input, job.output, options.format, options.alpha, error, options.png_level);
      if (!ok) {
        failed[index] = 1;
        reasons[index] = error;
      }
      ++done;
    }
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);

  if (options.progress) {
    while (done.load() < jobs.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const size_t finished = done.load();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double rate = seconds > 0 ? double(finished) / seconds : 0;
      const double left = rate > 0 ? double(jobs.size() - finished) / rate : 0;
      std::fprintf(stderr, "\r%zu/%zu files, %.1f files/s, %.0f s left   ", finished, jobs.size(),
                   rate, left);
    }
    std::fprintf(stderr, "\r\033[K");
  }
  for (auto& thread : pool) thread.join();

  std::vector<Failure> failures;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (failed[i]) failures.push_back({jobs[i].input, reasons[i]});
  }
  return failures;
}

}  // namespace dhtex::cli
