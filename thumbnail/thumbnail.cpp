// SPDX-License-Identifier: MIT
#include "thumbnail/thumbnail.h"

#include <algorithm>
#include <cmath>

namespace dhtex {

// Fits a picture's dimensions within a limit and averages its pixels down to the chosen size. The
// steps are separate: the results of ThumbnailSize serve as the target size for ResizeRgba, which
// gets one list of spans per axis from Coverage and multiplies their weights for each source
// pixel. No state is kept between calls.
void ThumbnailSize(int32_t width, int32_t height, int32_t size, int32_t& out_width, int32_t& out_height) {
  const int32_t longest = std::max(width, height);
  if (longest <= size) {
    out_width = width;
    out_height = height;
    return;
  }
  const double scale = double(size) / longest;
  // A thin side can round to 0: 1000 x 1 at size 256 has scale 0.256, so its height is raised to
  // 1.
  out_width = std::max(1, static_cast<int32_t>(std::lround(width * scale)));
  out_height = std::max(1, static_cast<int32_t>(std::lround(height * scale)));
}

namespace {

// For each target index, the source indices it covers and their weights.
struct Span {
  int32_t first;
  std::vector<double> weights;
};

// Source 5 and target 2 give step 2.5: target 0 has first 0 and weights 1, 1, 0.5; target 1 has
// first 2 and weights 0.5, 1, 1.
std::vector<Span> Coverage(int32_t source, int32_t target) {
  std::vector<Span> spans(static_cast<size_t>(target));
  const double step = double(source) / target;
  for (int32_t t = 0; t < target; ++t) {
    const double begin = t * step, end = (t + 1) * step;
    Span& span = spans[static_cast<size_t>(t)];
    span.first = static_cast<int32_t>(std::floor(begin));
    // The bound on source keeps an end rounded just past the last index from reaching outside the
    // picture.
    for (int32_t s = span.first; s < source && s < end; ++s) {
      span.weights.push_back(std::min<double>(end, s + 1) - std::max<double>(begin, s));
    }
  }
  return spans;
}

}  // namespace

std::vector<uint8_t> ResizeRgba(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, int32_t out_width,
                                int32_t out_height) {
  const auto columns = Coverage(width, out_width);
  const auto rows = Coverage(height, out_height);
  std::vector<uint8_t> out(static_cast<size_t>(out_width) * static_cast<size_t>(out_height) * 4);
  for (int32_t ty = 0; ty < out_height; ++ty) {
    const Span& row = rows[static_cast<size_t>(ty)];
    for (int32_t tx = 0; tx < out_width; ++tx) {
      const Span& column = columns[static_cast<size_t>(tx)];
      double sum[4] = {0, 0, 0, 0}, area = 0;
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const int32_t sy = row.first + static_cast<int32_t>(j);
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const int32_t sx = column.first + static_cast<int32_t>(i);
          const uint8_t* p =
              &rgba[(static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)) * 4];
          const double w = row.weights[j] * column.weights[i];
          const double alpha = p[3] / 255.0;
          sum[0] += w * alpha * p[0];
          sum[1] += w * alpha * p[1];
          sum[2] += w * alpha * p[2];
          sum[3] += w * p[3];
          area += w;
        }
      }
      uint8_t* q = &out[(static_cast<size_t>(ty) * static_cast<size_t>(out_width) + static_cast<size_t>(tx)) * 4];
      const double alpha_sum = sum[3] / 255.0;  // total alpha-weighted area
      for (int c = 0; c < 3; ++c) {
        // Dividing by alpha_sum undoes the alpha weighting: opaque red 255 averaged equally with a
        // transparent pixel stays 255, while alpha becomes 128. A wholly transparent area would
        // divide by zero, so its colour is 0.
        q[c] = static_cast<uint8_t>(alpha_sum > 0 ? std::clamp(std::lround(sum[c] / alpha_sum), 0L, 255L) : 0);
      }
      q[3] = static_cast<uint8_t>(std::clamp(std::lround(sum[3] / area), 0L, 255L));
    }
  }
  return out;
}

}  // namespace dhtex
