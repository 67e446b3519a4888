// The KIO thumbnail creator as KIO's thumbnail worker sees it: loaded from
// the built module through its metadata, asked for a thumbnail of a file.
// Textures give their picture, fitted into the requested size; everything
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
#include <memory>

#include "test_support.h"

namespace dhtex::qt {
namespace {

// The built module, or with DHTEX_THUMBNAIL_CREATOR an installed one.
const QString CreatorPath = qEnvironmentVariable("DHTEX_THUMBNAIL_CREATOR", QStringLiteral(DHTEX_THUMBNAIL_CREATOR));

std::unique_ptr<KIO::ThumbnailCreator> LoadCreator() {
  const auto result = KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(KPluginMetaData(CreatorPath));
  EXPECT_TRUE(result) << result.errorString.toStdString();
  return std::unique_ptr<KIO::ThumbnailCreator>(result.plugin);
}

KIO::ThumbnailResult Thumbnail(const QUrl& url, QSize size, const QString& mime = QStringLiteral("text/x-tex")) {
  const auto creator = LoadCreator();
  if (!creator) return KIO::ThumbnailResult::fail();
  return creator->create(KIO::ThumbnailRequest(url, size, mime, 1.0, 0));
}

KIO::ThumbnailResult Thumbnail(const QString& path, QSize size, const QString& mime = QStringLiteral("text/x-tex")) {
  return Thumbnail(QUrl::fromLocalFile(path), size, mime);
}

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
  std::printf("thumbnail creator: %s\n", qPrintable(metadata.fileName()));
  EXPECT_EQ(metadata.pluginId(), QStringLiteral("dhtexthumbnail"));
  EXPECT_TRUE(metadata.mimeTypes().contains(QStringLiteral("image/x-talvor-texture")));
  EXPECT_TRUE(metadata.mimeTypes().contains(QStringLiteral("text/x-tex")));
  EXPECT_FALSE(metadata.name().isEmpty());
  EXPECT_TRUE(metadata.value(QStringLiteral("CacheThumbnail"), false));
}

// ---- Textures ----------------------------------------------------------------

class SampleThumbnailTest : public ::testing::TestWithParam<QString> {};

// A texture no larger than 128 pixels a side: its thumbnail is its whole
// picture, pixel for pixel, whichever type KDE knew the file by.
TEST_P(SampleThumbnailTest, IsThePictureWithItsOwnAlpha) {
  const QImage expected = ExpectedAlpha(GetParam());
  ASSERT_FALSE(expected.isNull());
  ASSERT_LE(expected.width(), 128);
  ASSERT_LE(expected.height(), 128);
  for (const QString mime : {QStringLiteral("text/x-tex"), QStringLiteral("image/x-talvor-texture")}) {
    SCOPED_TRACE(mime.toStdString());
    const KIO::ThumbnailResult result = Thumbnail(GetParam(), {128, 128}, mime);
    ASSERT_TRUE(result.isValid());
    EXPECT_TRUE(result.image().hasAlphaChannel());
    EXPECT_TRUE(SamePixels(result.image(), expected));
  }
}

// The shown test files that fit a thumbnail of 128 whole.
QStringList SmallShownPaths() {
  QStringList paths;
  for (const auto& entry : TestFiles()) {
    if (!entry.Shown()) continue;
    const QSize size =
        QImageReader(QString::fromStdString(test_data::ExpectedAlphaPath(DHTEX_TEST_DATA_DIR, entry)), "png").size();
    if (size.isValid() && size.width() <= 128 && size.height() <= 128) paths << PathOf(entry);
  }
  return paths;
}

INSTANTIATE_TEST_SUITE_P(TestFiles, SampleThumbnailTest, ::testing::ValuesIn(SmallShownPaths()),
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
    if (thumbnail.size() != c.expected) continue;
    // Each pixel near the average of the picture's pixels it covers; the
    // ring's transparent part stays transparent.
    const QImage expected = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                .scaled(c.expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
    EXPECT_LE(worst, 2);
    EXPECT_GT(transparent, 0);
  }
}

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
