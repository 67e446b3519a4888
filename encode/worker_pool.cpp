// SPDX-License-Identifier: MIT
// One process-wide pool of helper threads. A call posts its job, wakes the
// parked helpers it wants, works on the job itself, then takes the job back
// and waits for the helpers still inside it. Helpers are
// started when the jobs posted at once want more of them than there are, and
// joined when the process exits.
//
// Waking a parked thread is slow where its processor has gone idle and must
// be woken first, as in virtual machines: a wake-up can arrive later than
// many whole pictures take on all cores (figures: docs/performance.md).
// Hence:
// - a helper that has finished looks out for the next job for a while
//   before it parks (a batch encodes one picture after another);
// - a caller wakes all the helpers it wants itself, at once: where each
//   woken helper woke the next few, every step of the tree added a wake-up's
//   delay;
// - each helper parks on a flag of its own, so that the woken do not queue
//   for the mutex of a shared condition variable, each one's turn waiting
//   for another wake-up (a mutex and condition variable of its own, not
//   atomic wait(): GCC 12's, where the system has no futex (Windows), loses
//   a notify that comes between its look at the value and its sleep, and a
//   helper that missed one would sleep through the pool's end);
// - the mutex, held only for a few instructions at a time, is taken by
//   trying before sleeping on it;
// - on Windows the mutexes and condition variables are the system's own slim
//   ones: GCC's std::mutex and std::condition_variable there (its POSIX
//   thread model, winpthreads) sleep and wake through kernel events, each a
//   round trip to the server under Wine, so that every wake-up of a helper
//   cost far more there than on Linux (figures: docs/performance.md).
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace dhtex {

namespace {

#if defined(_WIN32)
// An SRW lock as a standard Lockable, for std::unique_lock and
// std::lock_guard.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// A condition variable over Mutex, with the waits of
// std::condition_variable that the pool uses.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) SleepConditionVariableSRW(&variable_, lock.mutex()->native(), INFINITE, 0);
  }
  void notify_one() { WakeConditionVariable(&variable_); }

 private:
  CONDITION_VARIABLE variable_ = CONDITION_VARIABLE_INIT;
};
#else
using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;
#endif

// However many threads a caller asks for: more than this never pay for
// their stacks.
constexpr unsigned kMostHelpers = 255;

// How long a helper looks out for the next job, and a caller for the end of
// its helpers, before sleeping; and the longest a helper looks out while
// other threads still work on a job (the last pieces of a large picture),
// so that a long job on a few threads does not keep the others spinning.
constexpr auto kSpinTime = std::chrono::microseconds(100);
constexpr auto kLongestSpin = std::chrono::milliseconds(2);

// The mutex is held for a few instructions at a time, and a thread that
// sleeps on it wakes as slowly as a parked one: so first try, and yield.
void LockQuickly(std::unique_lock<Mutex>& lock) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (lock.try_lock()) return;
    std::this_thread::yield();
  }
  lock.lock();
}

struct Job {
  Job(void (*run_piece)(void* context, int32_t piece), void* run_context, int32_t piece_count, unsigned helpers_wanted)
      : run(run_piece), context(run_context), pieces(piece_count), wanted(helpers_wanted) {}

  void (*const run)(void* context, int32_t piece);
  void* const context;
  const int32_t pieces;
  std::atomic<int32_t> next{0};  // the first piece nobody has taken
  // Guarded by the pool's mutex:
  unsigned wanted;       // helpers that may still join
  unsigned helping = 0;  // helpers inside the job now
  ConditionVariable last_helper_left;

  void Work() {
    // Taking a piece needs no ordering: what a piece writes reaches the
    // caller through the mutex that every helper takes on leaving.
    for (int32_t piece = next.fetch_add(1, std::memory_order_relaxed); piece < pieces;
         piece = next.fetch_add(1, std::memory_order_relaxed)) {
      run(context, piece);
    }
  }

  bool WantsHelp() const { return wanted > 0 && next.load(std::memory_order_relaxed) < pieces; }
};

struct Helper {
  // Set, under its own mutex, to wake it when parked.
  Mutex park;
  ConditionVariable wake;
  bool woken = false;
  std::thread thread;
};

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  ~WorkerPool() {
    std::vector<Helper*> parked;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      posts_.fetch_add(1, std::memory_order_relaxed);  // ends the spinning
      parked.swap(parked_);
      waking_ += static_cast<unsigned>(parked.size());
    }
    Wake(parked.data(), parked.size());
    for (const std::unique_ptr<Helper>& helper : helpers_) helper->thread.join();
  }

  void Run(Job& job) {
    std::unique_lock lock(mutex_, std::defer_lock);
    LockQuickly(lock);
    // Enough helpers for every job posted now, this one included, so that
    // calls made at once (a batch's workers) each get theirs.
    unsigned demand = job.wanted;
    for (const Job* other : jobs_) demand += other->wanted + other->helping;
    StartHelpers(std::min(demand, kMostHelpers));
    jobs_.push_back(&job);
    open_.fetch_add(1, std::memory_order_relaxed);
    posts_.fetch_add(1, std::memory_order_relaxed);
    Helper* to_wake[kMostHelpers];
    const size_t waking = ChooseToWake(job, to_wake);
    lock.unlock();
    Wake(to_wake, waking);

    job.Work();

    LockQuickly(lock);
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    // The job lives on the caller's stack: no helper may be inside it, nor
    // still about to signal, once this returns.
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    while (job.helping != 0 && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      std::this_thread::yield();
      LockQuickly(lock);
    }
    job.last_helper_left.wait(lock, [&] { return job.helping == 0; });
    open_.fetch_sub(1, std::memory_order_relaxed);
  }

  unsigned Threads() {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(helpers_.size());
  }

 private:
  // With the mutex held. A system that gives no more threads, or no memory
  // for them, leaves the pool smaller; the callers do the work that helpers
  // would have done.
  void StartHelpers(unsigned count) {
    while (helpers_.size() < count) {
      // Room for it first: once started, the thread must be kept.
      try {
        helpers_.reserve(helpers_.size() + 1);
        parked_.reserve(helpers_.size() + 1);
        auto helper = std::make_unique<Helper>();
        Helper& self = *helper;
        helper->thread = std::thread([this, &self] { Help(self); });
        helpers_.push_back(std::move(helper));
      } catch (const std::system_error&) {
        return;
      } catch (const std::bad_alloc&) {
        return;
      }
    }
  }

  // With the mutex held: the parked helpers for what `job` still wants
  // beyond the helpers already on their way (spinning or woken).
  size_t ChooseToWake(const Job& job, Helper* chosen[kMostHelpers]) {
    const unsigned coming = spinning_ + waking_;
    size_t count = job.wanted > coming ? std::min<size_t>(job.wanted - coming, kMostHelpers) : 0;
    count = std::min(count, parked_.size());
    for (size_t i = 0; i < count; ++i) {
      chosen[i] = parked_.back();
      parked_.pop_back();
    }
    waking_ += static_cast<unsigned>(count);
    return count;
  }

  static void Wake(Helper* const* helpers, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Helper& helper = *helpers[i];
      {
        std::lock_guard lock(helper.park);
        helper.woken = true;
      }
      helper.wake.notify_one();
    }
  }

  void Help(Helper& self) {
    std::unique_lock lock(mutex_, std::defer_lock);
    LockQuickly(lock);
    for (;;) {
      Job* job = NextJob(self, lock);
      if (job == nullptr) return;
      --job->wanted;
      ++job->helping;
      lock.unlock();
      job->Work();
      LockQuickly(lock);
      // Signalled with the mutex held, so the caller cannot return (and
      // take the job with it) before this thread is done with it.
      if (--job->helping == 0) job->last_helper_left.notify_one();
    }
  }

  // A job to help with, or none when the pool stops. Called and returns
  // with the mutex held; spins and parks without it.
  Job* NextJob(Helper& self, std::unique_lock<Mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point latest = Clock::now() + kLongestSpin;
    Clock::time_point until = Clock::now() + kSpinTime;
    for (;;) {
      if (stop_) return nullptr;
      if (Job* job = JobWantingHelp()) return job;
      if (Clock::now() < until) {
        const uint32_t seen = posts_.load(std::memory_order_relaxed);
        ++spinning_;
        lock.unlock();
        until = SpinUntilPosted(seen, until, latest);
        LockQuickly(lock);
        --spinning_;
        continue;
      }
      {
        std::lock_guard park(self.park);
        self.woken = false;
      }
      parked_.push_back(&self);
      lock.unlock();
      {
        std::unique_lock park(self.park);
        self.wake.wait(park, [&] { return self.woken; });
      }
      LockQuickly(lock);
      --waking_;
      latest = Clock::now() + kLongestSpin;
      until = Clock::now() + kSpinTime;
    }
  }

  // Spins until a post after `seen`, or until `until`. While a job is open
  // (its last pieces still at work), `until` moves on, up to `latest`, so
  // that the helpers that finished first are still awake for the caller's
  // next call. Answers the `until` reached.
  std::chrono::steady_clock::time_point SpinUntilPosted(uint32_t seen, std::chrono::steady_clock::time_point until,
                                                        std::chrono::steady_clock::time_point latest) {
    while (posts_.load(std::memory_order_relaxed) == seen) {
      const auto now = std::chrono::steady_clock::now();
      if (open_.load(std::memory_order_relaxed) != 0) until = std::max(until, std::min(now + kSpinTime, latest));
      if (now >= until) break;
      std::this_thread::yield();
    }
    return until;
  }

  Job* JobWantingHelp() const {
    for (Job* job : jobs_) {
      if (job->WantsHelp()) return job;
    }
    return nullptr;
  }

  Mutex mutex_;             // guards everything below but posts_, and each job's counts
  std::vector<Job*> jobs_;  // posted and not yet taken back, oldest first
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::vector<Helper*> parked_;
  unsigned spinning_ = 0;  // helpers looking out for a job
  unsigned waking_ = 0;    // helpers woken and not yet back
  bool stop_ = false;
  // Counts posts (and the stop), and the jobs open, for the spinning
  // helpers to read without taking the mutex.
  std::atomic<uint32_t> posts_{0};
  std::atomic<uint32_t> open_{0};
};

WorkerPool& SharedPool() {
  static WorkerPool pool;
  return pool;
}

}  // namespace

void ForEachPiece(int32_t pieces, unsigned threads, void (*run)(void* context, int32_t piece), void* context) {
  if (pieces <= 0) return;
  const unsigned helpers = std::min(std::max(threads, 1u), static_cast<unsigned>(pieces)) - 1;
  Job job(run, context, pieces, helpers);
  if (helpers == 0) {
    job.Work();
    return;
  }
  SharedPool().Run(job);
}

unsigned WorkerPoolThreads() { return SharedPool().Threads(); }

}  // namespace dhtex
