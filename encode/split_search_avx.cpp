// SPDX-License-Identifier: MIT
// The cluster fit's search over splits in AVX's eight lanes: the encoder's
// level file for avx2, whose functions alone are compiled for AVX (the fit
// needs nothing of AVX2's). The encoder calls it only at that level, and it
// gives the same bits as the other lane widths in colour_block.cpp.
#include "simd/instructions.h"

#if DHTEX_X86
#include <immintrin.h>

#include <cfloat>
#include <cstddef>

DHTEX_BEGIN_TARGET("avx")
#include "split_search.h"

namespace dhtex {

namespace {

struct AvxLanes {
  using V = __m256;
  static constexpr int kWidth = 8;
  static V Set(float value) { return _mm256_set1_ps(value); }
  static V Load(const float* from) { return _mm256_loadu_ps(from); }
  static void Store(float* to, V v) { _mm256_storeu_ps(to, v); }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm256_div_ps(a, b); }
  // As SSE's minps and maxps: where either lane is not a number, `b`.
  static V Min(V a, V b) { return _mm256_min_ps(a, b); }
  static V Max(V a, V b) { return _mm256_max_ps(a, b); }
  static V Truncate(V v) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v)); }
  static int LessMask(V a, V b) { return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
};

}  // namespace

SplitEnds SearchSplitsAvx(const RunSums& sums) { return SearchSplits<AvxLanes>(sums); }

}  // namespace dhtex
DHTEX_END_TARGET
#endif
