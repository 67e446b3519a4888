// SPDX-License-Identifier: MIT
// The public decoders, the checkerboard and the two picture pipelines.
#include "picture_internal.h"
#include "pixel_core.h"
#include "texture.h"

namespace dhtex {

void DecodeBlockPixels(const uint8_t* texture, uint8_t* canvas, int32_t available, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  core::CanvasStore<false> store(canvas, width, height, simd::ChooseRowKernels(simd::ChosenInstructions()));
  core::DecodeUnits(BlockLayout(FormatWord(texture), width, height), texture, available, width, height, store);
}

void DecodeRawPixels(const uint8_t* texture, uint8_t* canvas, int32_t available, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  core::CanvasStore<false> store(canvas, width, height);
  core::DecodeUnits(RawLayout(FormatWord(texture), width, height), texture, available, width, height, store);
}

void FillCheckerboard(PixelCanvas canvas) {
  if (canvas.width <= 0 || canvas.height <= 0) return;
  core::CanvasStore<true>(canvas.pixels, canvas.width, canvas.height).Fill(0, 0, canvas.width, canvas.height);
}

// With exact blending a pixel over the checkerboard depends only on the
// checkerboard value at its own position, so the decoders compute that value
// instead of reading it back, and only what no pixel covers is painted.
void DecodePictureUsing(const uint8_t* texture, int32_t available, PixelCanvas canvas, simd::Instructions most) {
  core::CanvasStore<true> store(canvas.pixels, canvas.width, canvas.height, simd::ChooseRowKernels(most));
  core::DecodeWholePicture(texture, available, canvas.width, canvas.height, store);
}

void DecodePicture(const uint8_t* texture, int32_t available, PixelCanvas canvas) {
  DecodePictureUsing(texture, available, canvas, simd::ChosenInstructions());
}

void DecodePictureRgbaUsing(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height,
                            simd::Instructions most) {
  core::RgbaStore store{rgba, width, height, simd::ChooseRowKernels(most)};
  core::DecodeWholePicture(texture, available, width, height, store);
}

void DecodePictureRgba(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height) {
  DecodePictureRgbaUsing(texture, available, rgba, width, height, simd::ChosenInstructions());
}

void RgbaFromCanvasUsing(PixelCanvas canvas, uint8_t* rgba, simd::Instructions most) {
  if (canvas.width <= 0 || canvas.height <= 0) return;
  const core::RgbaStore store{rgba, canvas.width, canvas.height, simd::ChooseRowKernels(most)};
  const size_t stride = static_cast<size_t>(RowStride(canvas.width));
  // The canvas's rows in memory order, bottom row first, as the raw decoder
  // takes a texture's rows of three bytes.
  for (int32_t y = canvas.height - 1; y >= 0; --y) {
    store.PutOpaqueBgrRow(0, y, canvas.width, canvas.pixels + static_cast<size_t>(canvas.height - 1 - y) * stride);
  }
}

void RgbaFromCanvas(PixelCanvas canvas, uint8_t* rgba) {
  RgbaFromCanvasUsing(canvas, rgba, simd::ChosenInstructions());
}

void DecodeThumbnailRgbaUsing(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height,
                              simd::Instructions most) {
  core::RgbaOverCheckerStore store{{rgba, width, height, simd::ChooseRowKernels(most)}};
  core::DecodeWholePicture(texture, available, width, height, store);
}

void DecodeThumbnailRgba(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height) {
  DecodeThumbnailRgbaUsing(texture, available, rgba, width, height, simd::ChosenInstructions());
}

}  // namespace dhtex
