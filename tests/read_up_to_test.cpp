// SPDX-License-Identifier: MIT
// The read loop that the command line, the Qt plug-in and the shell extension
// share, on scripted sources: pieces of every size, answers of no bytes while
// more is coming, the end before, at and past the wanted length, and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "stream/read_up_to.h"

namespace dhtex {
namespace {

// One answer of a scripted source: up to `bytes` bytes of its data (0: none
// yet, more to come), or its end, or a failure.
struct Step {
  SourceStatus status;
  size_t bytes = 0;
};
Step Piece(size_t bytes) { return {SourceStatus::Data, bytes}; }
const Step kFail{SourceStatus::Error};
const Step kEnd{SourceStatus::End};

uint8_t ByteAt(size_t offset) { return static_cast<uint8_t>(offset * 31 + 7); }

// Hands out `size` bytes of ByteAt, answering with the script's steps in turn
// and repeating the last step; once its data is out it answers End. It notes
// how far into the data it was ever asked to write.
struct ScriptedSource {
  size_t size;
  std::vector<Step> script;
  size_t claim_extra = 0;  // claims this many bytes more than it stored
  size_t position = 0;
  size_t reads = 0;
  size_t furthest_asked = 0;
};

SourceStatus ReadScripted(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* source = static_cast<ScriptedSource*>(context);
  EXPECT_GT(count, 0u) << "asked for no bytes";
  source->furthest_asked = std::max(source->furthest_asked, source->position + count);
  const Step step = source->script[std::min(source->reads, source->script.size() - 1)];
  ++source->reads;
  if (step.status != SourceStatus::Data) return step.status;
  if (source->position == source->size) return SourceStatus::End;
  const size_t n = std::min({count, step.bytes, source->size - source->position});
  for (size_t i = 0; i < n; ++i) buffer[i] = ByteAt(source->position + i);
  source->position += n;
  *got = n + (n > 0 ? source->claim_extra : 0);
  return SourceStatus::Data;
}

std::vector<uint8_t> Prefix(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = ByteAt(i);
  return bytes;
}

TEST(ReadUpTo, ReadsWhatTheSourceHasUpToTheWantedLength) {
  constexpr size_t kAll = size_t{1} << 30;
  struct Case {
    const char* name;
    size_t source_size;
    std::vector<Step> script;
    size_t wanted;
    ReadUpToResult result;
    size_t length;  // bytes held afterwards
  };
  const Case cases[] = {
      {"pieces of 1", 300, {Piece(1)}, 200, ReadUpToResult::Whole, 200},
      {"odd pieces", 1000, {Piece(7), Piece(13), Piece(3), Piece(101)}, 1000, ReadUpToResult::Whole, 1000},
      {"all at once", 500, {Piece(kAll)}, 500, ReadUpToResult::Whole, 500},
      {"no bytes yet, several times, before the end",
       50,
       {Piece(0), Piece(0), Piece(5), Piece(0), Piece(20)},
       100,
       ReadUpToResult::EndedEarly,
       50},
      {"no bytes yet, then the rest",
       200,
       {Piece(0), Piece(0), Piece(0), Piece(kAll)},
       200,
       ReadUpToResult::Whole,
       200},
      {"ends exactly at the wanted length", 200, {Piece(64)}, 200, ReadUpToResult::Whole, 200},
      {"ends a byte past it", 201, {Piece(64)}, 200, ReadUpToResult::Whole, 200},
      {"far longer than wanted", 100000, {Piece(kAll)}, 96, ReadUpToResult::Whole, 96},
      {"ends a byte before", 199, {Piece(64)}, 200, ReadUpToResult::EndedEarly, 199},
      {"ends early, in pieces of 1", 150, {Piece(1)}, 200, ReadUpToResult::EndedEarly, 150},
      {"empty", 0, {Piece(kAll)}, 200, ReadUpToResult::EndedEarly, 0},
      {"ends by saying so", 300, {Piece(100), kEnd}, 200, ReadUpToResult::EndedEarly, 100},
      {"fails after some bytes", 300, {Piece(50), Piece(0), kFail}, 200, ReadUpToResult::Failed, 50},
      {"fails at once", 300, {kFail}, 200, ReadUpToResult::Failed, 0},
      {"fails after all but the last byte", 300, {Piece(199), kFail}, 200, ReadUpToResult::Failed, 199},
      {"nothing wanted", 300, {kFail}, 0, ReadUpToResult::Whole, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source{c.source_size, c.script};
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadUpTo(ReadScripted, &source, c.wanted, bytes), c.result);
    EXPECT_EQ(bytes, Prefix(c.length));
    EXPECT_LE(source.furthest_asked, c.wanted) << "asked for bytes past the wanted length";
    EXPECT_EQ(source.position, c.length) << "the source gave more than was kept";
  }
}

TEST(ReadUpTo, EndAtTheWantedLengthIsNotAskedFor) {
  // A pipe's writer may never close it: once the wanted bytes are in, the
  // source is not asked again, for its end or anything else.
  for (const size_t piece : {size_t{1}, size_t{60}, size_t{200}}) {
    ScriptedSource source{200, {Piece(piece)}};
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadUpTo(ReadScripted, &source, 200, bytes), ReadUpToResult::Whole);
    EXPECT_EQ(source.reads, (200 + piece - 1) / piece) << "pieces of " << piece;
  }
}

TEST(ReadUpTo, AppendsToWhatIsHeldAndSourcesThatClaimTooMuchAreCut) {
  // A header read first, then the rest up to the complete length.
  ScriptedSource source{1000, {Piece(96)}};
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadUpTo(ReadScripted, &source, 196, bytes), ReadUpToResult::Whole);
  ASSERT_EQ(ReadUpTo(ReadScripted, &source, 700, bytes), ReadUpToResult::Whole);
  EXPECT_EQ(bytes, Prefix(700));
  EXPECT_LE(source.furthest_asked, 700u);

  // A source that claims more bytes than it was asked for.
  ScriptedSource liar{1000, {Piece(30)}, 50};
  std::vector<uint8_t> held;
  EXPECT_EQ(ReadUpTo(ReadScripted, &liar, 100, held), ReadUpToResult::Whole);
  EXPECT_EQ(held.size(), 100u);
}

TEST(ReadUpTo, AShortSourceCostsNoMoreMemoryThanItHolds) {
  // A header that promises the largest picture, and a file of 1000 bytes.
  ScriptedSource source{1000, {Piece(size_t{1} << 30)}};
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadUpTo(ReadScripted, &source, size_t{MaxUsefulTextureLength}, bytes), ReadUpToResult::EndedEarly);
  EXPECT_EQ(bytes, Prefix(1000));
  EXPECT_LE(bytes.capacity(), size_t{2} << 20);
  EXPECT_LE(source.furthest_asked, size_t{2} << 20);
}

}  // namespace
}  // namespace dhtex
