// SPDX-License-Identifier: MIT
// The wider-instruction kernels of the canvas store, chosen once per picture.
//
// The decoding cores in pixel_core.h decode every pixel by themselves: they
// are the plain path and the reference that every wider one must match. A
// canvas store may also hold a table of kernels of one instruction level,
// which take whole runs of blocks or rows at a time and answer how much they
// did; the core does the rest. No table (a null pointer) is the plain level,
// so no function compiled for wider instructions can be reached on a
// processor without them.
//
// Each level lives in a file of its own (rows_ssse3.cpp, rows_avx2.cpp) over
// the code both share (rows_x86.h, row_masks.h); row_dispatch.cpp picks the
// table. A new kernel is a member here and one function in each level file.
#pragma once

#include <cstdint>

#include "simd/instructions.h"

namespace dhtex::simd {

// One level's kernels. Each writes only the pixels it answers for, and reads
// only the source bytes of those pixels.
struct RowKernels {
  // Decodes whole colour-only blocks (8 bytes each, `blocks` the first) that
  // follow each other in one block row, four or eight at a time, into `rows`
  // picture rows from `target` (row r at target + r * step); answers how many
  // it decoded (a multiple of 4, at most `count`). Where `ahead` is not 0, a
  // whole block row follows, its pixels `ahead` bytes from the same pixels of
  // this one: the run asks for their cache lines as it goes, for writing,
  // one block row before they are written (docs/performance.md).
  int32_t (*opaque_block_run)(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                              intptr_t ahead);
  // The same for blocks with explicit alpha (16 bytes each), blended exactly
  // over the checkerboard; the run starts at picture column `x0` of the block
  // row whose top picture row is `y0`.
  int32_t (*alpha_block_run)(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                             intptr_t ahead, int32_t x0, int32_t y0);
  // `count` blue-green-red-alpha pixels blended exactly over the checkerboard
  // row `y` from column `x` on; `x` and `count` are multiples of 4.
  void (*blend_bgra_row)(uint8_t* target, const uint8_t* bgra, int32_t count, int32_t x, int32_t y);
  // `count` 5:5:5 colour words widened to opaque pixels; `count` is a
  // multiple of 8.
  void (*widen555_row)(uint8_t* target, const uint8_t* words, int32_t count);

  // The same jobs for the top-down red-green-blue-alpha form, 4 bytes a
  // pixel, nothing blended: block runs as above (row r at target + r *
  // step), 4-bit alphas widened (x 17) and colour-only blocks opaque.
  int32_t (*rgba_opaque_block_run)(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                                   intptr_t ahead);
  int32_t (*rgba_alpha_block_run)(const uint8_t* blocks, int32_t count, uint8_t* target, intptr_t step, int32_t rows,
                                  intptr_t ahead);
  // The raw rows into this form ask for the cache lines `ahead` bytes from
  // those they write, of the row that the raw data's next row goes to, for
  // writing, as the block runs do (0: none).
  // `count` blue-green-red-alpha pixels reordered; `count` a multiple of 4.
  void (*rgba_from_bgra_row)(uint8_t* target, const uint8_t* bgra, int32_t count, intptr_t ahead);
  // Opaque blue-green-red pixels from the row's start, as many as it takes
  // without reading past the `count`th; answers how many.
  int32_t (*rgba_from_bgr_row)(uint8_t* target, const uint8_t* bgr, int32_t count, intptr_t ahead);
  // `count` 5:5:5 colour words widened to opaque pixels; `count` a multiple
  // of 8.
  void (*rgba_widen555_row)(uint8_t* target, const uint8_t* words, int32_t count, intptr_t ahead);
};

// The line a page (4096 bytes) on from `source`, asked for reading. The runs
// and rows that read their source in order ask for it a line at a time (the
// AVX2 level's, the block runs both levels share and the plain copy of raw
// 3-byte rows): the processor's prefetchers stop at each 4 KB page of the
// source, and into a newly mapped output every first write of a page waits
// for the kernel while the stream they had stops (docs/performance.md).
inline constexpr intptr_t kReadAhead = 4096;
inline void PrefetchSource(const uint8_t* source) { __builtin_prefetch(source + kReadAhead, 0, 3); }

// The kernels of the widest level that both this processor and `most`
// allow (simd/instructions.h); null for the plain level.
const RowKernels* ChooseRowKernels(Instructions most);

// ---- For the dispatch and the level files ---------------------------------

// Each level's table, defined in its own file, where it compiles.
#if DHTEX_SSSE3_CODE
extern const RowKernels kSsse3Kernels;
#endif
#if DHTEX_X86
extern const RowKernels kAvx2Kernels;
#endif

}  // namespace dhtex::simd
