// SPDX-License-Identifier: MIT
// The heart of the colour block fit, written once for vectors of any width:
// colour_block.cpp builds it for one lane (the plain path) and SSE2's four,
// split_search_avx.cpp for AVX's eight, and the encoder takes the one of its
// instruction level (simd/instructions.h). Each lane does one candidate with
// the same single-precision operations in the same order, so every width
// gives the same bits.
//
// The kernel lives in an unnamed namespace so that each file that includes it
// has its own copy, built for its own instructions; it calls no library
// template, and the structs have no functions of their own (not even a
// constructor), so that the linker never takes a shared copy of one from the
// AVX file.
#pragma once

#include <cfloat>
#include <cstddef>

namespace dhtex {

// The distinct colours as weighted points, in their order along the fit's
// axis, as sums of runs: runs[c][start][end] is channel c (red, green, blue,
// weight) of points start to end - 1, added one by one from the start, as
// libsquish adds them.
struct RunSums {
  int count;
  float runs[4][17][17];
};

// The end points of the best split, on the 5:6:5 grid but still in [0, 1]:
// red, green, blue.
struct SplitEnds {
  float start[3], end[3];
};

// SearchSplits in AVX lanes (split_search_avx.cpp); only for processors
// with AVX, which the avx2 level implies.
SplitEnds SearchSplitsAvx(const RunSums& sums);

namespace {

// Every split of the ordered points into four runs, [0, i) for palette entry
// 0, [i, j) for entry 2, [j, k) for entry 3 and [k, count) for entry 1 (all
// points in the last run is left out, as libsquish leaves it): each solved
// for its least-squares end points, which are snapped to the grid and
// scored; the first split with the least score wins. `Lanes` gives the vector
// type V of kWidth floats and its operations.
//
// For one i, the pairs (j, k) follow one another in the lanes, j rising and
// then k (libsquish's order), so that short runs of k still fill the lanes:
// `part2` holds the run [j, k) of each pair, `part1` (filled anew for each i)
// the run [i, j).
template <class Lanes>
SplitEnds SearchSplits(const RunSums& sums) {
  using V = typename Lanes::V;
  constexpr int kWidth = Lanes::kWidth;
  constexpr int kMaxPairs = 16 + 136;  // row j = 0 has 16 pairs, row j > 0 has 17 - j
  const int count = sums.count;

  constexpr size_t kPadded = kMaxPairs + kWidth, kLanes = kWidth;
  alignas(32) float part1_lanes[4][kPadded], part2_lanes[4][kPadded];
  int row_start[18];
  int pairs = 0;
  for (int j = 0; j <= count; ++j) {
    row_start[j] = pairs;
    for (int k = j == 0 ? 1 : j; k <= count; ++k, ++pairs)
      for (int c = 0; c < 4; ++c) part2_lanes[c][pairs] = sums.runs[c][j][k];
  }
  row_start[count + 1] = pairs;
  for (int pad = pairs; pad < pairs + kWidth; ++pad)
    for (int c = 0; c < 4; ++c) part2_lanes[c][pad] = 0;

  constexpr float kThird = 1.0f / 3.0f, kTwoThirds = 2.0f / 3.0f;
  constexpr float kNinth = 1.0f / 9.0f, kFourNinths = 4.0f / 9.0f, kTwoNinths = 2.0f / 9.0f;
  const V zero = Lanes::Set(0.0f), one = Lanes::Set(1.0f), half = Lanes::Set(0.5f), two = Lanes::Set(2.0f);
  const V third = Lanes::Set(kThird), two_thirds = Lanes::Set(kTwoThirds), ninth = Lanes::Set(kNinth),
          four_ninths = Lanes::Set(kFourNinths), two_ninths = Lanes::Set(kTwoNinths);
  const V grid[3] = {Lanes::Set(31.0f), Lanes::Set(63.0f), Lanes::Set(31.0f)};
  const V step[3] = {Lanes::Set(1.0f / 31.0f), Lanes::Set(1.0f / 63.0f), Lanes::Set(1.0f / 31.0f)};
  V total[4];
  for (int c = 0; c < 4; ++c) total[c] = Lanes::Set(sums.runs[c][0][count]);

  float best = FLT_MAX;
  SplitEnds ends{};
  for (int i = 0; i < count; ++i) {
    // Whole vectors at a time: a row's last store runs into the next row,
    // which its own stores then overwrite (the last one into the padding).
    for (int j = i; j <= count; ++j)
      for (int c = 0; c < 4; ++c) {
        const V run = Lanes::Set(sums.runs[c][i][j]);
        for (int p = row_start[j]; p < row_start[j + 1]; p += kWidth) Lanes::Store(&part1_lanes[c][p], run);
      }
    V part0[4];
    for (int c = 0; c < 4; ++c) part0[c] = Lanes::Set(sums.runs[c][0][i]);
    for (int p = row_start[i]; p < pairs; p += kWidth) {
      V part1[4], part2[4], part3[4];
      for (int c = 0; c < 4; ++c) {
        part1[c] = Lanes::Load(&part1_lanes[c][p]);
        part2[c] = Lanes::Load(&part2_lanes[c][p]);
        part3[c] = Lanes::Sub(Lanes::Sub(Lanes::Sub(total[c], part2[c]), part1[c]), part0[c]);
      }
      // The least-squares terms, each rounded as libsquish rounds it.
      const V alpha2 = Lanes::Add(Lanes::Mul(part2[3], ninth), Lanes::Add(Lanes::Mul(part1[3], four_ninths), part0[3]));
      const V beta2 = Lanes::Add(Lanes::Mul(part1[3], ninth), Lanes::Add(Lanes::Mul(part2[3], four_ninths), part3[3]));
      const V alphabeta = Lanes::Mul(two_ninths, Lanes::Add(part1[3], part2[3]));
      const V factor = Lanes::Div(one, Lanes::Sub(Lanes::Mul(alpha2, beta2), Lanes::Mul(alphabeta, alphabeta)));
      V error = zero, start[3], end[3];
      for (int c = 0; c < 3; ++c) {
        const V alphax = Lanes::Add(Lanes::Mul(part2[c], third),
                                    Lanes::Add(Lanes::Mul(part1[c], two_thirds), part0[c]));
        const V betax = Lanes::Add(Lanes::Mul(part1[c], third), Lanes::Add(Lanes::Mul(part2[c], two_thirds), part3[c]));
        V a = Lanes::Mul(Lanes::Sub(Lanes::Mul(alphax, beta2), Lanes::Mul(betax, alphabeta)), factor);
        V b = Lanes::Mul(Lanes::Sub(Lanes::Mul(betax, alpha2), Lanes::Mul(alphax, alphabeta)), factor);
        // Into [0, 1] (a lane that is not a number becomes 0), then onto the
        // grid, rounded half up.
        a = Lanes::Min(Lanes::Max(a, zero), one);
        b = Lanes::Min(Lanes::Max(b, zero), one);
        a = Lanes::Mul(Lanes::Truncate(Lanes::Add(Lanes::Mul(grid[c], a), half)), step[c]);
        b = Lanes::Mul(Lanes::Truncate(Lanes::Add(Lanes::Mul(grid[c], b), half)), step[c]);
        // The error less the constant sum of squares of the points.
        const V e1 = Lanes::Add(Lanes::Mul(Lanes::Mul(a, a), alpha2), Lanes::Mul(Lanes::Mul(b, b), beta2));
        const V e2 = Lanes::Sub(Lanes::Mul(Lanes::Mul(a, b), alphabeta), Lanes::Mul(a, alphax));
        const V e3 = Lanes::Sub(e2, Lanes::Mul(b, betax));
        const V e4 = Lanes::Add(Lanes::Mul(two, e3), e1);
        error = c == 0 ? e4 : Lanes::Add(error, e4);
        start[c] = a;
        end[c] = b;
      }
      const int lanes_used = pairs - p < kWidth ? pairs - p : kWidth;
      const int wins = Lanes::LessMask(error, Lanes::Set(best)) & ((1 << lanes_used) - 1);
      if (wins == 0) continue;
      float lane_error[kLanes], lane_start[3][kLanes], lane_end[3][kLanes];
      Lanes::Store(lane_error, error);
      for (int c = 0; c < 3; ++c) Lanes::Store(lane_start[c], start[c]), Lanes::Store(lane_end[c], end[c]);
      for (int lane = 0; lane < kWidth; ++lane) {
        if ((wins >> lane & 1) == 0 || !(lane_error[lane] < best)) continue;
        best = lane_error[lane];
        for (int c = 0; c < 3; ++c) ends.start[c] = lane_start[c][lane], ends.end[c] = lane_end[c][lane];
      }
    }
  }
  return ends;
}

}  // namespace
}  // namespace dhtex
