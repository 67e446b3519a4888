// The cluster fit's search over splits in AVX's eight lanes. This file alone
// is built for AVX (-mavx); the encoder calls it only where the processor has
// AVX, and it gives the same bits as the SSE2 form in colour_block.cpp.
#if !defined(__AVX__)
#error "split_search_avx.cpp is built with -mavx"
#endif
#include <immintrin.h>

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
