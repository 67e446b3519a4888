// SPDX-License-Identifier: MIT
// Work split in pieces over threads that are started once per process and
// reused: the block encoder's pictures take from a fraction of a millisecond
// to tens of milliseconds, and starting a thread takes tens of microseconds
// on a busy machine, so threads started for each call would cost as much as
// the work on the small ones.
//
//   ForEachPiece(pieces, threads, [&](int32_t piece) { ... });
//
// The calling thread always works too, and the helpers only join in: a call
// that gets no helper (all busy with other calls, or the system gives no more
// threads) still finishes, on its own thread. Several calls may run at once
// from different threads; they share the helpers.
#pragma once

#include <cstdint>
#include <type_traits>

namespace dhtex {

// Calls run(context, piece) exactly once for every piece from 0 to
// pieces - 1, on the calling thread and on up to threads - 1 helpers, and
// returns when every call has returned. Pieces are taken in order, each by
// whichever thread is free first, so they should be many more than threads
// where their costs differ. threads 0 or 1: all on the calling thread.
void ForEachPiece(int32_t pieces, unsigned threads, void (*run)(void* context, int32_t piece), void* context);

template <typename Run>
void ForEachPiece(int32_t pieces, unsigned threads, Run&& run) {
  using Callable = std::remove_reference_t<Run>;
  ForEachPiece(
      pieces, threads, [](void* context, int32_t piece) { (*static_cast<Callable*>(context))(piece); },
      const_cast<void*>(static_cast<const void*>(&run)));
}

// Helper threads the pool has started so far (for tests: calls reuse them).
unsigned WorkerPoolThreads();

}  // namespace dhtex
