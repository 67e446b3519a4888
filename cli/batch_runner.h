// SPDX-License-Identifier: MIT
// Running many jobs that each turn one input into one output file, for any
// command that has a batch form: a pool of workers (capped by a memory
// budget), a progress line on a terminal, each failure printed as it happens,
// a stop on a full or read-only disk, clean interrupts (interrupt.h), and the
// summary. What a job produces is the caller's: a function answers the
// output's bytes or an error, and the runner writes them with WriteOutput.
//
//   std::vector<BatchJob> jobs = ...;          // input, output, or a failure found while planning
//   BatchOptions options;                      // workers, memory_per_job, progress, output (--force)
//   const BatchResult result = RunBatch(jobs, [&] {               // on each worker, once
//     auto kept = std::make_shared<MyBuffers>();                 // that worker's own, freed as it ends
//     return [&, kept](const BatchJob& job, Bytes& out, std::string& error, std::string& warning) {
//       return MakeMyOutput(job.input, out, error, *kept);
//     };
//   }, options);
//   PrintBatchSummary(result, "converted", "into " + directory, quiet);
//   return BatchExitStatus(result);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "output_file.h"
#include "png/bytes.h"

namespace dhtex::cli {

struct BatchJob {
  std::string input;
  std::string output;
  // Set when planning already failed for this input (a missing file, an
  // unreadable directory): the job is reported as failed and not run.
  std::string planned_error;
};

// Answers the bytes of `job.output`, or false with the reason. A `warning`
// set with the bytes is printed ("dhtex: warning: ...") once they are
// written. Called on worker threads, several at once. `output` is the
// worker's own buffer, kept from its previous job so that its memory is
// reused: it holds that job's bytes, and the producer replaces them whole
// (clear, assign, or resize and write every byte). `job` is the element of
// RunBatch's `jobs` itself, so a command whose jobs need more than one input
// keeps them in a vector beside `jobs` at the index `&job - jobs.data()`.
using ProduceOutput = std::function<bool(const BatchJob& job, Bytes& output, std::string& error, std::string& warning)>;

// Makes one worker's producer, on that worker's thread before its first job,
// so that a producer may keep working memory between one worker's jobs (in
// what it captures). The producer is destroyed when its worker has no more
// jobs, on the worker's thread, before the thread ends. Not thread_local
// storage: with mingw-w64's emulated TLS a thread's thread_local objects may
// be freed before their destructors run at its exit, which then free what
// the freed memory holds by then.
using MakeProducer = std::function<ProduceOutput()>;

// How much memory workers may hold at once, all together: a share of the
// physical memory, and under an address space limit (ulimit -v) no more than
// half of what is left of it.
size_t DefaultMemoryBudget();

struct BatchOptions {
  unsigned workers = 0;       // 0: one a core
  size_t memory_per_job = 0;  // the most one job holds at once (0: not capped)
  size_t memory_budget = DefaultMemoryBudget();
  bool progress = false;  // a progress line on stderr (a terminal)
  OutputOptions output;
};

// Workers for `jobs` jobs: as asked (0: one a core), no more than jobs, and
// no more than the budget holds (at least one).
unsigned WorkerCount(unsigned asked, size_t jobs, size_t memory_per_job, size_t memory_budget);

struct BatchFailure {
  std::string input;
  std::string reason;
};

struct BatchResult {
  size_t total = 0;
  size_t succeeded = 0;
  std::vector<BatchFailure> failures;  // in the order they happened
  size_t not_attempted = 0;            // after a stop or an interrupt
  int interrupt_signal = 0;            // the signal that interrupted the batch, or 0
  bool stopped = false;                // a full or read-only file system ended it
};

// Runs every job; prints each failure on stderr ("dhtex: INPUT: REASON") as
// it happens. Memory running out in a job ("out of memory") fails that job,
// and workers that the system cannot start leave fewer doing the work (none:
// the calling thread does it). Interrupts need InstallInterruptHandling.
BatchResult RunBatch(const std::vector<BatchJob>& jobs, const MakeProducer& make_producer, const BatchOptions& options);
// The same with one producer for every worker, which keeps nothing of its own.
BatchResult RunBatch(const std::vector<BatchJob>& jobs, const ProduceOutput& produce, const BatchOptions& options);

// On stderr: "interrupted: N of M <verb>" after an interrupt, else (unless
// quiet, and always when something failed) "<verb> N of M files <where>, F
// failed, K not attempted", then `skipped` (what the search left alone, as
// "2 files that are not textures skipped") where it is not empty.
void PrintBatchSummary(const BatchResult& result, const std::string& verb, const std::string& where, bool quiet,
                       const std::string& skipped = {});

// 0 when every job succeeded, 128 + signal after an interrupt, else 1.
int BatchExitStatus(const BatchResult& result);

}  // namespace dhtex::cli
