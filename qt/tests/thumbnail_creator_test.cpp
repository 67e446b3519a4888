// SPDX-License-Identifier: MIT
// The KIO thumbnail creator as KIO's thumbnail worker sees it: loaded from
// the built module through its metadata, asked for a thumbnail of a file.
// Textures give their picture, fitted into the requested size, with the
// checkerboard where a file cut short holds no pixels; everything
// else, above all LaTeX named `*.tex`, is a clean failure.
#include <gtest/gtest.h>

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <memory>

#include "test_support.h"

namespace dhtex::qt {
namespace {

// The built module, or with DHTEX_THUMBNAIL_CREATOR an installed one.
const QString CreatorPath = qEnvironmentVariable("DHTEX_THUMBNAIL_CREATOR", QStringLiteral(DHTEX_THUMBNAIL_CREATOR));

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed load the
// plugin pointer is null, so callers must test what they get. No parent is passed, which leaves
// the unique_ptr as the owner.
std::unique_ptr<KIO::ThumbnailCreator> LoadCreator() {
  const auto result = KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(KPluginMetaData(CreatorPath));
  EXPECT_TRUE(result) << result.errorString.toStdString();
  return std::unique_ptr<KIO::ThumbnailCreator>(result.plugin);
}

// Loads a new creator for each call, so no test depends on what an earlier request left behind. If
// loading fails, the failed result alone would satisfy the tests that want a failure; the EXPECT
// in LoadCreator still marks them as failed. The last two arguments are the device pixel ratio and
// the sequence index.
KIO::ThumbnailResult Thumbnail(const QUrl& url, QSize size, const QString& mime = QStringLiteral("text/x-tex")) {
  const auto creator = LoadCreator();
  if (!creator) return KIO::ThumbnailResult::fail();
  return creator->create(KIO::ThumbnailRequest(url, size, mime, 1.0, 0));
}

KIO::ThumbnailResult Thumbnail(const QString& path, QSize size, const QString& mime = QStringLiteral("text/x-tex")) {
  return Thumbnail(QUrl::fromLocalFile(path), size, mime);
}

// The file is closed, and its buffered bytes flushed, when the local QFile goes out of scope, so
// the creator finds the full content once the path is returned.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_EQ(file.write(bytes), bytes.size());
  return path;
}

TEST(Metadata, ServesTheTextureTypeAndLatexAndIsCached) {
  const KPluginMetaData metadata(CreatorPath);
  ASSERT_TRUE(metadata.isValid()) << CreatorPath.toStdString();
  // The environment variable can redirect the tests to another module, so the log names the one in
  // use.
  std::printf("thumbnail creator: %s\n", qPrintable(metadata.fileName()));
  EXPECT_EQ(metadata.pluginId(), QStringLiteral("dhtexthumbnail"));
  EXPECT_TRUE(metadata.mimeTypes().contains(QStringLiteral("image/x-talvor-texture")));
  EXPECT_TRUE(metadata.mimeTypes().contains(QStringLiteral("text/x-tex")));
  EXPECT_FALSE(metadata.name().isEmpty());
  // The default of false makes a missing key fail just like a key set to false.
  EXPECT_TRUE(metadata.value(QStringLiteral("CacheThumbnail"), false));
}

// ---- Textures ----------------------------------------------------------------

class SampleThumbnailTest : public ::testing::TestWithParam<QString> {};

// The same picture with no colour where a pixel is fully transparent: what
// a thumbnail holds there is of no account.
QImage ColourlessWhereTransparent(const QImage& image) {
  QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  for (int y = 0; y < rgba.height(); ++y) {
    uchar* row = rgba.scanLine(y);
    for (int x = 0; x < rgba.width(); ++x) {
      if (row[4 * x + 3] == 0) std::memset(row + 4 * x, 0, 3);
    }
  }
  return rgba;
}

// Asked for a thumbnail of its own size, a texture gives its whole picture,
// pixel for pixel, whichever type KDE knew the file by: its own alpha where
// the file holds pixels, the checkerboard where a file cut short does not.
TEST_P(SampleThumbnailTest, IsThePictureWithItsOwnAlphaOverTheCheckerboardWhereCutShort) {
  const QImage expected = ExpectedThumbnail(GetParam());
  ASSERT_FALSE(expected.isNull());
  for (const QString mime : {QStringLiteral("text/x-tex"), QStringLiteral("image/x-talvor-texture")}) {
    SCOPED_TRACE(mime.toStdString());
    const KIO::ThumbnailResult result = Thumbnail(GetParam(), expected.size(), mime);
    ASSERT_TRUE(result.isValid());
    EXPECT_TRUE(result.image().hasAlphaChannel());
    EXPECT_TRUE(SamePixels(ColourlessWhereTransparent(result.image()), expected));
  }
}

// Scaled down, a texture with only its header is the checkerboard's greys,
// opaque: never a thumbnail with nothing to see.
TEST(CutShort, HeaderOnlyScaledDownIsOpaqueGrey) {
  struct Case {
    const char* name;
    bool squares_kept;
  } const cases[] = {{"raw-2000x2000-header-only.tex", false}, {"block-header-only.tex", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QDir(QStringLiteral(DHTEX_TEST_DATA_DIR)).filePath(QString::fromLatin1(c.name));
    const KIO::ThumbnailResult result = Thumbnail(path, {48, 48});
    ASSERT_TRUE(result.isValid());
    const QImage thumbnail = result.image().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_FALSE(thumbnail.isNull());
    int light = 0, dark = 0;
    for (int y = 0; y < thumbnail.height(); ++y) {
      for (int x = 0; x < thumbnail.width(); ++x) {
        const QRgb pixel = thumbnail.pixel(x, y);
        // Opaque, but for the step or two that Qt's smooth scaling loses at
        // the picture's edges.
        ASSERT_GE(qAlpha(pixel), 250) << x << "," << y;
        ASSERT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel) && qRed(pixel) >= CheckerDark &&
                    qRed(pixel) <= CheckerLight)
            << x << "," << y << ": " << qRed(pixel) << "," << qGreen(pixel) << "," << qBlue(pixel);
        light += qRed(pixel) == CheckerLight ? 1 : 0;
        dark += qRed(pixel) == CheckerDark ? 1 : 0;
      }
    }
    // Squares that stay wider than a pixel keep both greys; those of 2000
    // pixels in 48 average into one another.
    if (c.squares_kept) {
      EXPECT_GT(light, 0);
      EXPECT_GT(dark, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TestFiles, SampleThumbnailTest, ::testing::ValuesIn(ShownPaths()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           std::string name = QFileInfo(info.param).completeBaseName().toStdString();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(Scaling, FitsTheRequestedSizeKeepingTheAspect) {
  const QString ring = QDir(QStringLiteral(DHTEX_SAMPLES_DIR)).filePath(QStringLiteral("ring-dxt3.tex"));
  const QImage picture = DecodeReference(ReadWholeFile(ring));
  // The table below is worked out from this size. For 48x48 the width halves, so the height is 64
  // * 48 / 96 = 32; for 96x32 the height halves, so the width is 48.
  ASSERT_EQ(picture.size(), QSize(96, 64));

  struct Case {
    QSize requested;
    QSize expected;
  } const cases[] = {
      {{48, 48}, {48, 32}},    // wider than high: the width decides
      {{96, 32}, {48, 32}},    // the height decides
      {{96, 64}, {96, 64}},    // exactly fits: unchanged
      {{256, 256}, {96, 64}},  // never enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested.width() << "x" << c.requested.height());
    const KIO::ThumbnailResult result = Thumbnail(ring, c.requested);
    ASSERT_TRUE(result.isValid());
    const QImage thumbnail = result.image();
    EXPECT_EQ(thumbnail.size(), c.expected);
    // The loop below reads both images at the same coordinates, so it needs equal sizes.
    if (thumbnail.size() != c.expected) continue;
    // Each pixel near the average of the picture's pixels it covers; the
    // ring's transparent part stays transparent.
    const QImage expected = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                .scaled(c.expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Premultiplied pixels carry no colour where alpha is 0, so hidden colour under transparent
    // parts cannot count as a difference.
    const QImage actual = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    int transparent = 0;
    for (int y = 0; y < actual.height(); ++y) {
      for (int x = 0; x < actual.width(); ++x) {
        const QRgb a = actual.pixel(x, y);
        const QRgb e = expected.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                          std::abs(qBlue(a) - qBlue(e)), std::abs(qAlpha(a) - qAlpha(e))});
        transparent += qAlpha(a) == 0 ? 1 : 0;
      }
    }
    // The largest difference in any channel of any pixel, out of 255; 2 leaves room for rounding
    // in the format conversions.
    EXPECT_LE(worst, 2);
    EXPECT_GT(transparent, 0);
  }
}

// Keeping the aspect exactly would give 256 * 1 / 2000, which is 0 pixels across, and so no image.
// The files hold a header without pixel data, enough here because only the size is checked.
TEST(Scaling, LongThinPictureKeepsAPixelAcross) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    QByteArray bytes;
    QSize expected;
  } const cases[] = {
      {"wide.tex", RawHeader(2000, 1), {256, 1}},
      {"high.tex", RawHeader(1, 2000), {1, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KIO::ThumbnailResult result = Thumbnail(WriteFile(dir, QString::fromLatin1(c.name), c.bytes), {256, 256});
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.image().size(), c.expected);
  }
}

// ---- Everything else ----------------------------------------------------------

TEST(NotATexture, FailsCleanly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(dir.filePath(QStringLiteral("picture.png")), "png"));
  // Real PNG bytes, stored again below as picture.tex, so that name and content disagree.
  const QByteArray png = ReadWholeFile(dir.filePath(QStringLiteral("picture.png")));

  struct Case {
    const char* name;
    QByteArray bytes;
  } const cases[] = {
      {"comment.tex", "% A paper\n\\documentclass{article}\n\\begin{document}\nTalvor Texture file\n\\end{document}\n"},
      {"magic.tex", "% !TEX program = lualatex\n\\documentclass{article}\n"},
      {"percents.tex", "%%\n%% Generated file\n"},
      {"article.tex", "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n"},
      {"empty.tex", {}},
      {"picture.tex", png},
      {"short.tex", QByteArray(TextureSignature, TextureSignatureLength - 1)},
      {"lower-case.tex", QByteArray(RawHeader(10, 10)).replace(0, 1, "t")},
      // Signed, but nothing a decoder can read.
      {"header-cut.tex", RawHeader(10, 10).left(95)},
      {"too-wide.tex", RawHeader(2001, 5)},
      {"no-pixels-wide.tex", RawHeader(0, 5)},
  };
  // The first eight files fail the signature check; short.tex lacks just its last byte. The last
  // three pass it and are refused by the handler's read: a header of 95 bytes instead of 96, a
  // width one above the 2000 accepted earlier, and a picture with no pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KIO::ThumbnailResult result = Thumbnail(WriteFile(dir, QString::fromLatin1(c.name), c.bytes), {128, 128});
    EXPECT_FALSE(result.isValid());
    EXPECT_TRUE(result.image().isNull());
  }
}

TEST(NotATexture, MissingFileFolderAndRemoteUrlFail) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.tex")));
  // The first two have a local path that cannot be opened as a file. The other two give an empty
  // local path, so the creator fails before opening anything, and nothing is fetched for the
  // remote one.
  const QUrl urls[] = {
      QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.tex"))),
      QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder.tex"))),
      QUrl(QStringLiteral("https://example.invalid/ring.tex")),
      QUrl(),
  };
  for (const QUrl& url : urls) {
    SCOPED_TRACE(url.toString().toStdString());
    const KIO::ThumbnailResult result = Thumbnail(url, {128, 128});
    EXPECT_FALSE(result.isValid());
    EXPECT_TRUE(result.image().isNull());
  }
}

}  // namespace
}  // namespace dhtex::qt
