// SPDX-License-Identifier: MIT
#include "batch_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "interrupt.h"
#include "system/system.h"
#include "text.h"
#include "texture_file.h"

namespace dhtex::cli {

namespace {

// The progress line and the failures share stderr: a failure clears the
// line, is printed, and the line is drawn again.
class Reporter {
 public:
  explicit Reporter(bool progress) : progress_(progress) {}

  void Failure(const std::string& input, const std::string& reason) {
    std::lock_guard lock(mutex_);
    Clear();
    os::Print(os::Stream::Error, "dhtex: " + input + ": " + reason + "\n");
    Draw();
  }

  void Warning(const std::string& line) {
    std::lock_guard lock(mutex_);
    Clear();
    os::Print(os::Stream::Error, "dhtex: warning: " + line + "\n");
    Draw();
  }

  void Progress(size_t finished, size_t total, double seconds) {
    std::lock_guard lock(mutex_);
    const double rate = seconds > 0 ? double(finished) / seconds : 0;
    const double left = rate > 0 ? double(total - finished) / rate : 0;
    char text[128];
    std::snprintf(text, sizeof text, "%zu/%zu files, %.1f files/s, %.0f s left", finished, total, rate, left);
    line_ = text;
    Clear();
    Draw();
  }

  void End() {
    std::lock_guard lock(mutex_);
    Clear();
    // With the line empty, Clear and Draw print no progress text any more.
    line_.clear();
  }

 private:
  void Clear() {
    if (progress_ && !line_.empty()) os::Print(os::Stream::Error, "\r\033[K");
  }
  void Draw() {
    if (progress_ && !line_.empty()) os::Print(os::Stream::Error, line_);
  }

  bool progress_;
  std::mutex mutex_;
  std::string line_;
};

// Parent directories are made one at a time, so workers do not race on them.
int MakeParentDirectories(const std::string& output, std::mutex& directories) {
  const std::string parent = os::NameOf(os::PathOf(output).parent_path());
  if (parent.empty() || output == "-") return 0;
  std::lock_guard lock(directories);
  return os::MakeDirectories(parent);
}

}  // namespace

size_t DefaultMemoryBudget() {
  constexpr size_t kMost = size_t(512) << 20;
  const size_t memory = os::PhysicalMemory();
  size_t budget = kMost;
  if (memory > 0) budget = std::clamp(memory / 4, size_t(64) << 20, kMost);
  // Under an address space limit, jobs get half of what is left: the other
  // half is for every thread's stack, the allocator's own mappings and the
  // libraries. Fewer workers then, and each job has the memory it needs.
  return std::min(budget, os::AddressSpaceLeft() / 2);
}

unsigned WorkerCount(unsigned asked, size_t jobs, size_t memory_per_job, size_t memory_budget) {
  size_t workers = asked != 0 ? asked : os::CoreCount();
  workers = std::min(workers, std::max<size_t>(jobs, 1));
  if (memory_per_job != 0) workers = std::min(workers, std::max<size_t>(memory_budget / memory_per_job, 1));
  return static_cast<unsigned>(std::max<size_t>(workers, 1));
}

BatchResult RunBatch(const std::vector<BatchJob>& jobs, const ProduceOutput& produce, const BatchOptions& options) {
  return RunBatch(jobs, MakeProducer([&produce] { return produce; }), options);
}

BatchResult RunBatch(const std::vector<BatchJob>& jobs, const MakeProducer& make_producer,
                     const BatchOptions& options) {
  BatchResult result;
  result.total = jobs.size();
  result.failures.reserve(jobs.size());  // so that a failure needs no more memory than its message
  Reporter reporter(options.progress);
  std::mutex mutex;  // guards result, stop_error and the wake-up
  std::condition_variable wake;
  std::mutex directories;
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::atomic<bool> stop{false};
  size_t started = 0;
  int stop_error = 0;

  auto fail = [&](const BatchJob& job, const std::string& reason, int error_number) {
    std::lock_guard lock(mutex);
    if (stop_error != 0 && error_number == stop_error) {
      // The same full disk again: said once already.
      result.failures.push_back({job.input, reason});
      return;
    }
    if (os::IsDiskFull(error_number)) {
      stop_error = error_number;
      stop = true;
      result.stopped = true;
      reporter.Failure(job.input, reason + "; stopping, the rest cannot be written either");
    } else {
      reporter.Failure(job.input, reason);
    }
    result.failures.push_back({job.input, reason});
  };

  auto work = [&] {
    // Kept from one job to the next, so that outputs of one size reuse the
    // memory of the one before; the producer, and what it keeps, too. Both
    // are freed here, on this thread, as the worker ends.
    Bytes output;
    ProduceOutput produce;
    for (;;) {
      if (stop || Interrupted()) break;
      const size_t index = next++;
      if (index >= jobs.size()) break;
      {
        std::lock_guard lock(mutex);
        ++started;
      }
      const BatchJob& job = jobs[index];
      std::string error, warning;
      int error_number = 0;
      bool ok = job.planned_error.empty();
      if (!ok) error = job.planned_error;
      // Memory running out fails this job only: what it held is freed as the
      // exception leaves, and the next job may fit.
      try {
        if (ok && !produce) produce = make_producer();
        if (ok) ok = produce(job, output, error, warning);
        if (ok) {
          error_number = MakeParentDirectories(job.output, directories);
          if (error_number != 0) {
            ok = false;
            error = "cannot create the directory of " + job.output + ": " + os::ErrorText(error_number);
          }
        }
        if (ok) {
          const WriteResult written = WriteOutput(job.output, output, options.output);
          ok = written.ok;
          error = written.error;
          error_number = written.system_error;
        }
      } catch (const std::bad_alloc&) {
        ok = false;
        error_number = ENOMEM;
        Bytes().swap(output);  // the worker's kept buffer too, for the jobs after
      }
      if (error_number == ENOMEM) error = "out of memory";
      if (ok && !warning.empty()) reporter.Warning(warning);
      if (ok) {
        std::lock_guard lock(mutex);
        ++result.succeeded;
      } else if (!Interrupted()) {
        fail(job, error, error_number);
      }
      ++finished;
      wake.notify_all();
    }
    wake.notify_all();
  };

  const unsigned workers = WorkerCount(options.workers, jobs.size(), options.memory_per_job, options.memory_budget);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<unsigned> running{0};
  std::vector<std::thread> pool;
  pool.reserve(workers);
  // A system that gives fewer threads (a process limit, no memory for a
  // stack) gets fewer workers; with none, this thread does the work itself.
  for (unsigned i = 0; i < workers; ++i) {
    ++running;
    try {
      pool.emplace_back([&] {
        work();
        --running;
        wake.notify_all();
      });
    } catch (const std::system_error&) {
      --running;
      break;
    } catch (const std::bad_alloc&) {
      --running;
      break;
    }
  }
  if (pool.empty()) work();
  // The signal handler cannot notify the condition variable, so the wait is
  // also bounded; the progress line is redrawn at the same pace.
  {
    std::unique_lock lock(mutex);
    while (running.load() != 0) {
      wake.wait_for(lock, std::chrono::milliseconds(100));
      if (options.progress && running.load() != 0) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lock.unlock();
        reporter.Progress(finished.load(), jobs.size(), seconds);
        lock.lock();
      }
    }
  }
  for (std::thread& thread : pool) thread.join();
  reporter.End();
  result.interrupt_signal = InterruptSignal();
  result.not_attempted = jobs.size() - started;
  return result;
}

void PrintBatchSummary(const BatchResult& result, const std::string& verb, const std::string& where, bool quiet,
                       const std::string& skipped) {
  if (result.interrupt_signal != 0) {
    os::Print(os::Stream::Error, "interrupted: " + std::to_string(result.succeeded) + " of " +
                                     std::to_string(result.total) + " " + verb + "\n");
    return;
  }
  if (quiet && result.failures.empty() && result.not_attempted == 0) return;
  std::string line = verb + " " + std::to_string(result.succeeded) + " of " +
                     CountOf(int64_t(result.total), "file", "files");
  if (!where.empty()) line += " " + where;
  if (!result.failures.empty()) line += ", " + std::to_string(result.failures.size()) + " failed";
  if (result.not_attempted != 0) line += ", " + std::to_string(result.not_attempted) + " not attempted";
  if (!skipped.empty()) line += ", " + skipped;
  os::Print(os::Stream::Error, line + "\n");
}

int BatchExitStatus(const BatchResult& result) {
  // Tested first, so an interrupted batch reports the signal even when other jobs had failed.
  if (result.interrupt_signal != 0) return InterruptExitStatus(result.interrupt_signal);
  return result.failures.empty() && result.not_attempted == 0 ? 0 : 1;
}

}  // namespace dhtex::cli
