// SPDX-License-Identifier: MIT
#include "png/png_filters.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dhtex::png_filter {
namespace {

// Picks whichever of a, b and c lies nearest to a + b - c. The distances simplify, so pa is |b -
// c| because a cancels out. Ties go to a, then b, then c. For a = 10, b = 20, c = 12 the estimate
// is 18, the distances are 8, 2 and 6, and the answer is b.
int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// None, like the FilterCount end marker, predicts 0, so the residual is then the byte itself.
int Prediction(Filter filter, int a, int b, int c) {
  switch (filter) {
    case Sub:
      return a;
    case Up:
      return b;
    case Average:
      return (a + b) >> 1;
    case Paeth:
      return PaethPredictor(a, b, c);
    case None:
    case FilterCount:
      break;
  }
  return 0;
}

// The size of a filtered byte read as a signed difference.
uint64_t Magnitude(int residual) {
  // The first cast wraps the difference modulo 256, the second reads it as -128 to 127: 250 and -6
  // both count as 6, and -128 counts as 128 because the negation is done in int.
  const int value = static_cast<int8_t>(static_cast<uint8_t>(residual));
  return static_cast<uint64_t>(value < 0 ? -value : value);
}

// Bytes [from, to) of the plain forms; the first pixel has no left neighbour.
void SumFiltersFrom(const uint8_t* row, const uint8_t* above, size_t from, size_t to, size_t pixel_bytes,
                    uint64_t (&sums)[FilterCount]) {
  for (size_t i = from; i < to; ++i) {
    const int a = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
    const int c = i >= pixel_bytes ? above[i - pixel_bytes] : 0;
    for (int f = None; f < FilterCount; ++f) {
      sums[f] += Magnitude(row[i] - Prediction(static_cast<Filter>(f), a, above[i], c));
    }
  }
}

void FilterRowFrom(Filter filter, const uint8_t* row, const uint8_t* above, size_t from, size_t to, size_t pixel_bytes,
                   uint8_t* out) {
  for (size_t i = from; i < to; ++i) {
    const int a = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
    const int c = i >= pixel_bytes ? above[i - pixel_bytes] : 0;
    // Differences wrap modulo 256: 5 - 250 is stored as 11. Neighbours are read from the
    // unfiltered `row`, so `out` must not overlap it.
    out[i] = static_cast<uint8_t>(row[i] - Prediction(filter, a, above[i], c));
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time from byte `pixel_bytes` on, where every byte has
// its left neighbours.
__m128i Load(const uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// |v| of signed 16-bit lanes.
__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth prediction of eight bytes widened to 16-bit lanes.
__m128i Paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = Abs16(_mm_sub_epi16(b, c));
  const __m128i pb = Abs16(_mm_sub_epi16(a, c));
  // |a + b - 2c| built from the two signed differences; it is at most 510, so 16-bit lanes hold
  // it.
  const __m128i pc = Abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
  // The exact opposite of the scalar test pa <= pb && pa <= pc, so ties still go to a.
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
  return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
}

// Each 16-bit result is one of the input bytes, so packing back to bytes never saturates.
__m128i PaethPrediction(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i high = Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(low, high);
}

// (a + b) >> 1 of unsigned bytes: the rounding average less the bit it added.
__m128i AveragePrediction(__m128i a, __m128i b) {
  // _mm_avg_epu8 gives (a + b + 1) >> 1, and the lowest bit of a ^ b is set just when the sum is
  // odd. For 3 and 4 that is 4 - 1 = 3.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The residuals' magnitudes (the smaller of r and -r as bytes), summed into
// two 64-bit lanes.
__m128i AddMagnitudes(__m128i sum, __m128i residual) {
  const __m128i zero = _mm_setzero_si128();
  // As unsigned bytes, 250 and its negation 6 give 6, and 128 stays 128, which agrees with
  // Magnitude.
  const __m128i magnitude = _mm_min_epu8(residual, _mm_sub_epi8(zero, residual));
  // The sum of absolute differences from zero adds each half's eight bytes into its own 64-bit
  // lane.
  return _mm_add_epi64(sum, _mm_sad_epu8(magnitude, zero));
}

uint64_t Lanes(__m128i sum) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(sum)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}
#endif

}  // namespace

void SumFiltersPlain(const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                     uint64_t (&sums)[FilterCount]) {
  for (uint64_t& sum : sums) sum = 0;
  SumFiltersFrom(row, above, 0, bytes, pixel_bytes, sums);
}

void FilterRowPlain(Filter filter, const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                    uint8_t* out) {
  FilterRowFrom(filter, row, above, 0, bytes, pixel_bytes, out);
}

void SumFilters(const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                uint64_t (&sums)[FilterCount], simd::Instructions level) {
#if defined(__SSE2__)
  if (level == simd::Instructions::Plain) return SumFiltersPlain(row, above, bytes, pixel_bytes, sums);
  for (uint64_t& sum : sums) sum = 0;
  // The first pixel has no left neighbour, and loading at i - pixel_bytes would start before the
  // row. A row shorter than one pixel is handled here whole.
  const size_t head = pixel_bytes < bytes ? pixel_bytes : bytes;
  SumFiltersFrom(row, above, 0, head, pixel_bytes, sums);
  __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
  size_t i = head;
  // With 40 bytes and 3 a pixel, the head covers 0 to 2, the blocks start at 3 and 19, and the
  // tail covers 35 to 39.
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = Load(row + i), a = Load(row + i - pixel_bytes), b = Load(above + i),
                  c = Load(above + i - pixel_bytes);
    none = AddMagnitudes(none, x);
    sub = AddMagnitudes(sub, _mm_sub_epi8(x, a));
    up = AddMagnitudes(up, _mm_sub_epi8(x, b));
    average = AddMagnitudes(average, _mm_sub_epi8(x, AveragePrediction(a, b)));
    paeth = AddMagnitudes(paeth, _mm_sub_epi8(x, PaethPrediction(a, b, c)));
  }
  // Adds to the head's sums instead of restarting them, and does nothing when i has reached
  // `bytes`.
  SumFiltersFrom(row, above, i, bytes, pixel_bytes, sums);
  sums[None] += Lanes(none);
  sums[Sub] += Lanes(sub);
  sums[Up] += Lanes(up);
  sums[Average] += Lanes(average);
  sums[Paeth] += Lanes(paeth);
#else
  (void)level;
  SumFiltersPlain(row, above, bytes, pixel_bytes, sums);
#endif
}

void FilterRow(Filter filter, const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes, uint8_t* out,
               simd::Instructions level) {
#if defined(__SSE2__)
  if (level == simd::Instructions::Plain) return FilterRowPlain(filter, row, above, bytes, pixel_bytes, out);
  const size_t head = pixel_bytes < bytes ? pixel_bytes : bytes;
  FilterRowFrom(filter, row, above, 0, head, pixel_bytes, out);
  size_t i = head;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = Load(row + i), a = Load(row + i - pixel_bytes), b = Load(above + i);
    // Stays zero for None, so the row is copied unchanged.
    __m128i prediction = _mm_setzero_si128();
    if (filter == Sub) prediction = a;
    if (filter == Up) prediction = b;
    if (filter == Average) prediction = AveragePrediction(a, b);
    // Only Paeth uses the above-left bytes, so they are loaded just for it.
    if (filter == Paeth) prediction = PaethPrediction(a, b, Load(above + i - pixel_bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, prediction));
  }
  FilterRowFrom(filter, row, above, i, bytes, pixel_bytes, out);
#else
  (void)level;
  FilterRowPlain(filter, row, above, bytes, pixel_bytes, out);
#endif
}

Filter ChooseFilter(const uint8_t* row, const uint8_t* above, size_t bytes, size_t pixel_bytes,
                    simd::Instructions level) {
  uint64_t sums[FilterCount];
  SumFilters(row, above, bytes, pixel_bytes, sums, level);
  Filter best = None;
  for (int f = Sub; f < FilterCount; ++f) {
    // Strictly smaller, so a tie keeps the earlier filter: sums of 40, 12, 12, 30, 15 choose Sub,
    // and an all-zero row under a zero row stays None.
    if (sums[f] < sums[best]) best = static_cast<Filter>(f);
  }
  return best;
}

}  // namespace dhtex::png_filter
