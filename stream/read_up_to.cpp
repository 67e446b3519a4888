// SPDX-License-Identifier: MIT
#include "stream/read_up_to.h"

#include <algorithm>
#include <new>

namespace dhtex {
namespace {

// The buffer grows by at most this much beyond what has arrived.
constexpr size_t kGrowthPiece = size_t{1} << 20;

}  // namespace

ReadUpToResult ReadUpTo(SourceRead read, void* source, size_t wanted, std::vector<uint8_t>& bytes) {
  size_t filled = bytes.size();
  ReadUpToResult result = ReadUpToResult::Whole;
  while (filled < wanted) {
    if (filled == bytes.size()) {
      try {
        bytes.resize(std::min(wanted, filled + kGrowthPiece));
      } catch (const std::bad_alloc&) {
        result = ReadUpToResult::OutOfMemory;
        break;
      }
    }
    const size_t room = bytes.size() - filled;
    size_t got = 0;
    const SourceStatus status = read(source, bytes.data() + filled, room, &got);
    if (status == SourceStatus::End) {
      result = ReadUpToResult::EndedEarly;
      break;
    }
    if (status == SourceStatus::Error) {
      result = ReadUpToResult::Failed;
      break;
    }
    // A source may not claim more than it was asked for.
    filled += std::min(got, room);
  }
  bytes.resize(filled);
  return result;
}

}  // namespace dhtex
