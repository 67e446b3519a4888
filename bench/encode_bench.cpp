// SPDX-License-Identifier: MIT
// Block encoding against ImageMagick's DDS writer: quality and speed.
//
//   encode_bench [--reps N] PICTURE.png...
//
// For each picture (the test-texture builder's two gradients are added to those
// named), ours is a block texture of the picture's size written by
// dhtex_encode: colour-only blocks for opaque pictures, explicit alpha for
// the others. ImageMagick writes DXT1 with cluster fit for opaque pictures and
// DXT5 with cluster fit weighted by alpha for the others (ImageMagick 6 writes
// DXT5 when asked for DXT3), no mipmaps. Quality: the PSNR of the colours,
// each pixel weighted by its alpha; ours decoded with decode/ (this format's
// four-colour palette, thirds rounded down), ImageMagick's as DXT1 decodes in
// its own format (three-colour blocks allowed, thirds rounded to nearest).
// Speed: ImageMagick on one thread (run with MAGICK_THREAD_LIMIT=1), ours on
// one thread and on all cores, timed in turns and in a rotating order; the
// ratios are medians of each turn's ratios, so a shared machine's slow
// spells meet both alike.
#include <wand/MagickWand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode/texture.h"
#include "encode/encoder.h"
#include "fixtures/test_textures.h"
#include "png/png_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Picture {
  std::string name;
  Bytes rgba;
  int32_t width, height;
  bool alpha;
};

bool HasAlpha(const Bytes& rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return true;
  return false;
}

// ---- ImageMagick's side --------------------------------------------------

// The DDS file ImageMagick writes for the picture.
Bytes ImageMagickDds(MagickWand* wand) {
  size_t length = 0;
  unsigned char* blob = MagickGetImageBlob(wand, &length);
  Bytes dds(blob, blob + length);
  MagickRelinquishMemory(blob);
  return dds;
}

MagickWand* ImageMagickPicture(const Picture& picture) {
  MagickWand* wand = NewMagickWand();
  if (picture.alpha) {
    MagickConstituteImage(wand, static_cast<size_t>(picture.width), static_cast<size_t>(picture.height), "RGBA",
                          CharPixel, picture.rgba.data());
    MagickSetOption(wand, "dds:compression", "dxt5");
    MagickSetOption(wand, "dds:weight-by-alpha", "true");
  } else {
    Bytes rgb;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) rgb.insert(rgb.end(), &picture.rgba[i], &picture.rgba[i] + 3);
    MagickConstituteImage(wand, static_cast<size_t>(picture.width), static_cast<size_t>(picture.height), "RGB",
                          CharPixel, rgb.data());
    MagickSetOption(wand, "dds:compression", "dxt1");
  }
  MagickSetOption(wand, "dds:cluster-fit", "true");
  MagickSetOption(wand, "dds:mipmaps", "0");
  MagickSetImageFormat(wand, "DDS");
  return wand;
}

// DXT1 or DXT5 colour blocks as those formats decode them: the middle colours
// rounded to nearest, and in DXT1 the three-colour palette when c0 <= c1.
// Answers top-down RGB, or nothing when the file is not what was asked.
Bytes DecodeDds(const Bytes& dds, int32_t width, int32_t height, bool dxt5) {
  if (dds.size() < 128 || std::memcmp(dds.data(), "DDS ", 4) != 0) return {};
  if (std::memcmp(&dds[84], dxt5 ? "DXT5" : "DXT1", 4) != 0) return {};
  const size_t block_size = dxt5 ? 16 : 8;
  const int32_t columns = (width + 3) / 4, rows = (height + 3) / 4;
  if (dds.size() < 128 + block_size * static_cast<size_t>(columns * rows)) return {};
  Bytes rgb(static_cast<size_t>(width * height) * 3);
  for (int32_t by = 0; by < rows; ++by) {
    for (int32_t bx = 0; bx < columns; ++bx) {
      const uint8_t* block = &dds[128 + block_size * static_cast<size_t>(by * columns + bx) + (dxt5 ? 8 : 0)];
      const uint32_t c0 = dhtex::ReadLe16(block), c1 = dhtex::ReadLe16(block + 2);
      int palette[4][3];
      dhtex::Expand565(c0, &palette[0][2], &palette[0][1], &palette[0][0]);
      dhtex::Expand565(c1, &palette[1][2], &palette[1][1], &palette[1][0]);
      for (int c = 0; c < 3; ++c) {
        if (dxt5 || c0 > c1) {
          palette[2][c] = (2 * palette[0][c] + palette[1][c] + 1) / 3;
          palette[3][c] = (palette[0][c] + 2 * palette[1][c] + 1) / 3;
        } else {
          palette[2][c] = (palette[0][c] + palette[1][c] + 1) / 2;
          palette[3][c] = 0;
        }
      }
      for (int i = 0; i < 16; ++i) {
        const int32_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
        if (x >= width || y >= height) continue;
        const int entry = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
        for (int c = 0; c < 3; ++c)
          rgb[static_cast<size_t>(y * width + x) * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>(
              palette[entry][c]);
      }
    }
  }
  return rgb;
}

// ---- Ours ------------------------------------------------------------------

Bytes OriginalFor(const Picture& picture) {
  using dhtex::Layout;
  const Layout layout = picture.alpha ? Layout::BlockExplicitAlpha : Layout::BlockColourOnly;
  // A header alone: the original holds no block, so every block is new.
  return dhtex::fixtures::MakeHeader(dhtex::fixtures::FormatWordFor(layout, picture.width, picture.height),
                                     picture.width, picture.height);
}

Bytes Ours(const Picture& picture, const Bytes& original, unsigned threads) {
  Bytes texture(dhtex::EncodedTextureLength(original.data(), static_cast<int32_t>(original.size()), picture.width,
                                            picture.height));
  dhtex::EncodeOptions options;
  options.threads = threads;
  dhtex::EncodeTexture(original.data(), static_cast<int32_t>(original.size()), picture.rgba.data(), picture.width,
                       picture.height, texture.data(), options);
  return texture;
}

Bytes DecodeOurs(const Bytes& texture, int32_t width, int32_t height) {
  Bytes rgba(static_cast<size_t>(width * height) * 4);
  dhtex::DecodePictureRgba(texture.data(), static_cast<int32_t>(texture.size()), rgba.data(), width, height);
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  return rgb;
}

// ---- Measures ----------------------------------------------------------------

// PSNR of the colours, each pixel's squared error weighted by its alpha.
double WeightedPsnr(const Picture& picture, const Bytes& rgb) {
  double error = 0, weight = 0;
  for (size_t i = 0; i < static_cast<size_t>(picture.width * picture.height); ++i) {
    const double w = picture.rgba[4 * i + 3] / 255.0;
    for (size_t c = 0; c < 3; ++c) {
      const double d = double(picture.rgba[4 * i + c]) - double(rgb[3 * i + c]);
      error += w * d * d;
    }
    weight += 3 * w;
  }
  if (weight == 0) return INFINITY;
  const double mse = error / weight;
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

template <typename F>
double Seconds(F&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  std::vector<Picture> pictures;
  {
    Picture gradient{"fixture gradient", dhtex::fixtures::SamplePicture(512, 512), 512, 512, true};
    Picture opaque = gradient;
    opaque.name = "fixture gradient, opaque";
    for (size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
    opaque.alpha = false;
    pictures.push_back(opaque);
    pictures.push_back(gradient);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    std::FILE* file = std::fopen(argv[i], "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "encode_bench: %s: cannot open\n", argv[i]);
      return 1;
    }
    Bytes png;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) png.insert(png.end(), buffer, buffer + n);
    std::fclose(file);
    Picture picture;
    std::string error;
    const char* slash = std::strrchr(argv[i], '/');
    picture.name = slash ? slash + 1 : argv[i];
    if (!dhtex::ReadPngRgba(png.data(), png.size(), 2000, picture.rgba, picture.width, picture.height, error)) {
      std::fprintf(stderr, "encode_bench: %s: %s\n", argv[i], error.c_str());
      return 1;
    }
    picture.alpha = HasAlpha(picture.rgba);
    pictures.push_back(std::move(picture));
  }

  MagickWandGenesis();
  SetMagickResourceLimit(ThreadResource, 1);
  std::printf("%u cores; ImageMagick on %lu thread(s); %d turns a picture\n\n", std::thread::hardware_concurrency(),
              static_cast<unsigned long>(GetMagickResourceLimit(ThreadResource)), reps);
  std::printf("%-28s %9s %5s | %8s %8s %6s | %9s %9s %9s | %8s %8s\n", "picture", "size", "alpha", "PSNR IM", "ours",
              "diff", "IM ms/MP", "1 core", "all", "1 core", "all");
  std::printf("%-28s %9s %5s | %8s %8s %6s | %9s %9s %9s | %8s %8s\n", "", "", "", "dB", "dB", "dB", "", "ms/MP",
              "ms/MP", "x IM", "x IM");
  bool all_met = true;
  for (const Picture& picture : pictures) {
    MagickWand* wand = ImageMagickPicture(picture);
    const Bytes original = OriginalFor(picture);
    const Bytes dds = ImageMagickDds(wand);
    const Bytes im_rgb = DecodeDds(dds, picture.width, picture.height, picture.alpha);
    if (im_rgb.empty()) {
      std::fprintf(stderr, "encode_bench: %s: ImageMagick did not write the DDS asked for\n", picture.name.c_str());
      return 1;
    }
    const Bytes ours = Ours(picture, original, 0);
    if (Ours(picture, original, 1) != ours) {
      std::fprintf(stderr, "encode_bench: %s: one thread and all cores disagree\n", picture.name.c_str());
      return 1;
    }
    const double im_psnr = WeightedPsnr(picture, im_rgb);
    const double our_psnr = WeightedPsnr(picture, DecodeOurs(ours, picture.width, picture.height));

    // Enough calls a turn for about 20 ms of ImageMagick.
    const double im_once = Seconds([&] { ImageMagickDds(wand); });
    const int calls = std::max(1, static_cast<int>(0.02 / std::max(im_once, 1e-6)));
    std::vector<double> im, one, all, one_ratio, all_ratio;
    for (int turn = 0; turn < reps; ++turn) {
      double t[3] = {};
      for (int k = 0; k < 3; ++k) {
        const int which = (k + turn) % 3;
        t[which] = Seconds([&] {
                     for (int call = 0; call < calls; ++call) {
                       if (which == 0)
                         ImageMagickDds(wand);
                       else
                         Ours(picture, original, which == 1 ? 1 : 0);
                     }
                   }) /
                   calls;
      }
      im.push_back(t[0]);
      one.push_back(t[1]);
      all.push_back(t[2]);
      one_ratio.push_back(t[0] / t[1]);
      all_ratio.push_back(t[0] / t[2]);
    }
    DestroyMagickWand(wand);
    const double megapixels = picture.width * picture.height / 1e6;
    const double one_x = Median(one_ratio), all_x = Median(all_ratio);
    const bool met = our_psnr >= im_psnr && one_x >= 1 && all_x >= 10;
    all_met = all_met && met;
    std::printf("%-28s %4dx%-4d %5s | %8.2f %8.2f %+6.2f | %9.1f %9.1f %9.1f | %8.2f %8.1f%s\n", picture.name.c_str(),
                picture.width, picture.height, picture.alpha ? "yes" : "no", im_psnr, our_psnr, our_psnr - im_psnr,
                Median(im) * 1e3 / megapixels, Median(one) * 1e3 / megapixels, Median(all) * 1e3 / megapixels, one_x,
                all_x, met ? "" : "  <- below a target");
  }
  MagickWandTerminus();
  std::printf("\ntargets (PSNR >= ImageMagick's, 1 core >= 1x, all cores >= 10x): %s\n",
              all_met ? "met on every picture" : "NOT met on every picture");
  return 0;
}
