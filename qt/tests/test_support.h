// SPDX-License-Identifier: MIT
// What the Qt tests share: the shared test files (DHTEX_TEST_DATA_DIR) with
// their expected pictures, read by Qt's own PNG reader; texture bytes built by
// hand and decode/'s own picture of them, which the plug-ins' answers are
// checked against pixel by pixel. DHTEX_SAMPLES_DIR names the samples folder.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "decode/texture.h"
#include "tests/support/test_data.h"

QT_BEGIN_NAMESPACE
// GoogleTest names a sample by its path.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }
QT_END_NAMESPACE

namespace dhtex::qt {

inline const uint8_t* Bytes(const QByteArray& bytes) { return reinterpret_cast<const uint8_t*>(bytes.constData()); }

// A texture header by hand: FormatWord and the six size fields, 96 bytes.
inline QByteArray TextureHeader(uint32_t format_word, int16_t v74, int16_t v76, int16_t v78, int16_t v80, int16_t v82,
                                int16_t v84) {
  uint8_t bytes[MinTextureLength] = {};
  std::memcpy(bytes, TextureSignature, TextureSignatureLength);
  WriteLe32(bytes + FormatWordOffset, format_word);
  const int16_t fields[] = {v74, v76, v78, v80, v82, v84};
  for (int i = 0; i < 6; ++i) WriteLe16(bytes + 74 + 2 * i, static_cast<uint16_t>(fields[i]));
  return QByteArray(reinterpret_cast<const char*>(bytes), MinTextureLength);
}

// A raw-kind texture of width x height (2-byte pixels), its header only.
inline QByteArray RawHeader(int16_t width, int16_t height) { return TextureHeader(0, 0, 0, 0, width, height, 0); }

// decode/'s own answer: the texture's RGBA, as a QImage of the same layout.
inline QImage DecodeReference(const QByteArray& texture) {
  int32_t width = 0;
  int32_t height = 0;
  const auto available = static_cast<int32_t>(texture.size());
  if (CheckTexture(Bytes(texture), available, &width, &height) != TextureCheck::Accepted) return {};
  QImage rgba(width, height, QImage::Format_RGBA8888);
  DecodePictureRgba(Bytes(texture), available, rgba.bits(), width, height);
  return rgba;
}

inline QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Byte-for-byte comparison of two RGBA8888 pictures, naming the first pixel
// that differs.
inline ::testing::AssertionResult SamePixels(const QImage& actual, const QImage& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                         << expected.width() << "x" << expected.height();
  }
  const QImage a = actual.convertToFormat(QImage::Format_RGBA8888);
  const QImage e = expected.convertToFormat(QImage::Format_RGBA8888);
  for (int y = 0; y < a.height(); ++y) {
    const uchar* row_a = a.constScanLine(y);
    const uchar* row_e = e.constScanLine(y);
    for (int x = 0; x < a.width(); ++x) {
      if (std::memcmp(row_a + x * 4, row_e + x * 4, 4) != 0) {
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " is " << int(row_a[x * 4]) << "," << int(row_a[x * 4 + 1]) << ","
               << int(row_a[x * 4 + 2]) << "," << int(row_a[x * 4 + 3]) << ", expected " << int(row_e[x * 4]) << ","
               << int(row_e[x * 4 + 1]) << "," << int(row_e[x * 4 + 2]) << "," << int(row_e[x * 4 + 3]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The entries of the shared test files' manifest; a manifest that cannot be
// read fails the test that asked.
inline std::vector<test_data::Entry> TestFiles() {
  std::vector<test_data::Entry> entries;
  std::string error;
  EXPECT_TRUE(test_data::ReadManifest(DHTEX_TEST_DATA_DIR, entries, error)) << error;
  return entries;
}

inline QString PathOf(const test_data::Entry& entry) {
  return QString::fromStdString(test_data::TexturePath(DHTEX_TEST_DATA_DIR, entry));
}

// The test files that show (a picture, or cut short), by path.
inline QStringList ShownPaths() {
  QStringList paths;
  for (const auto& entry : TestFiles()) {
    if (entry.Shown()) paths << PathOf(entry);
  }
  return paths;
}

// The expected picture with alpha of the shown test file at `path`, read by
// Qt's PNG reader; a null image if the manifest has no such file.
inline QImage ExpectedAlpha(const QString& path) {
  for (const auto& entry : TestFiles()) {
    if (entry.Shown() && PathOf(entry) == path) {
      return QImage(QString::fromStdString(test_data::ExpectedAlphaPath(DHTEX_TEST_DATA_DIR, entry)), "png");
    }
  }
  return {};
}

// Its expected thumbnail at full size: the checkerboard where the file holds
// no pixels. A fully transparent pixel there is 0, 0, 0, 0.
inline QImage ExpectedThumbnail(const QString& path) {
  for (const auto& entry : TestFiles()) {
    if (entry.Shown() && PathOf(entry) == path) {
      return QImage(QString::fromStdString(test_data::ExpectedThumbnailPath(DHTEX_TEST_DATA_DIR, entry)), "png");
    }
  }
  return {};
}

}  // namespace dhtex::qt
