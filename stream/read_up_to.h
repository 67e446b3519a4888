// SPDX-License-Identifier: MIT
// Reading a source that hands out bytes in pieces of its own choosing (a file
// or pipe, a COM IStream, a QIODevice) into memory, up to a length the caller
// chooses: the one read loop that every front-end shares. Each front-end
// wraps its source in a SourceRead callback; this loop grows the buffer,
// stops at the length or at the end of the data, and keeps an error apart
// from the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dhtex {

// What one read of a source answers.
enum class SourceStatus {
  Data,   // `*got` bytes were stored; 0 means none yet and more to come: ask again
  End,    // the source has no more bytes; nothing was stored
  Error,  // the source failed; the caller's callback keeps the reason
};

// Stores at most `count` (at least 1) bytes at `buffer` and their number in
// `*got`. A source that has nothing yet either waits for data before it
// answers or answers Data with 0 bytes, and is asked again.
using SourceRead = SourceStatus (*)(void* source, uint8_t* buffer, size_t count, size_t* got);

enum class ReadUpToResult {
  Whole,        // `bytes` holds `wanted` bytes; the source was not read past them
  EndedEarly,   // the source ended first: `bytes` holds all it had
  Failed,       // the source reported an error; `bytes` holds what came before it
  OutOfMemory,  // the buffer could not grow; `bytes` holds what came before
};

// Appends to `bytes` what the source hands out until `bytes` holds `wanted`
// bytes, the source ends or it fails. Never asks for a byte past `wanted`.
// The buffer grows a piece at a time as data arrives, so that a short source
// costs no more memory than it holds even when `wanted` is large (reserve
// beforehand where the length is known). Throws nothing.
ReadUpToResult ReadUpTo(SourceRead read, void* source, size_t wanted, std::vector<uint8_t>& bytes);

}  // namespace dhtex
