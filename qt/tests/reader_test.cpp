// SPDX-License-Identifier: MIT
// The plug-in as Qt programs see it: through QImageReader, loaded from the
// build tree's plug-in folder (QT_PLUGIN_PATH), against decode/ itself and
// against the PNG that `dhtex convert --alpha` writes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/texture.h"
#include "test_support.h"
#include "tex_handler.h"

namespace dhtex::qt {
namespace {

// Filled by CaptureWarnings while BadFileTest has it installed. It is global because a Qt message
// handler is a plain function and cannot carry state.
QStringList captured_warnings;

// Messages of other kinds are dropped, not passed on, while this handler is installed.
void CaptureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtWarningMsg) captured_warnings << message;
}

// ---- Every sample -----------------------------------------------------------

class SampleTest : public ::testing::TestWithParam<QString> {};

TEST_P(SampleTest, ReaderGivesTheExpectedPictureWithTheTexturesOwnAlpha) {
  const QString path = GetParam();
  const QImage expected = ExpectedAlpha(path);
  ASSERT_FALSE(expected.isNull());

  QImageReader reader(path);
  EXPECT_EQ(reader.format(), QByteArray("tex"));
  EXPECT_EQ(reader.imageFormat(), QImage::Format_RGBA8888);
  EXPECT_EQ(reader.size(), expected.size());
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
  EXPECT_TRUE(image.hasAlphaChannel());
  EXPECT_TRUE(SamePixels(image, expected));
  // The file is read to its end by now; programs (and kimageformats' readtest)
  // still ask, and must hear the same.
  EXPECT_EQ(reader.size(), expected.size());
  EXPECT_EQ(reader.imageFormat(), QImage::Format_RGBA8888);
}

TEST_P(SampleTest, ContentIsRecognisedWithoutAFileName) {
  QByteArray bytes = ReadWholeFile(GetParam());
  QBuffer buffer(&bytes);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  EXPECT_EQ(QImageReader::imageFormat(&buffer), QByteArray("tex"));
  EXPECT_EQ(buffer.pos(), 0);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_TRUE(SamePixels(image, ExpectedAlpha(GetParam())));
  EXPECT_EQ(reader.size(), size);
  EXPECT_EQ(reader.size(), image.size());
  EXPECT_EQ(reader.imageFormat(), image.format());
}

TEST_P(SampleTest, SameAsDhtexConvertAlpha) {
  const QString cli = QStringLiteral(DHTEX_CLI);
  if (cli.isEmpty()) GTEST_SKIP() << "built without the dhtex command";
  // The folder and the PNG in it are deleted when dir goes out of scope; the image is loaded into
  // memory before that.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath(QStringLiteral("out.png"));
  QProcess convert;
  convert.start(cli, {QStringLiteral("convert"), QStringLiteral("--alpha"), GetParam(), QStringLiteral("-o"), png});
  // The wait is up to 60 seconds. It also fails if the command could not be started, so the exit
  // code is looked at just for a finished run.
  ASSERT_TRUE(convert.waitForFinished(60000));
  ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
  const QImage from_png(png, "png");
  ASSERT_FALSE(from_png.isNull());

  const QImage image = QImageReader(GetParam()).read();
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(SamePixels(image, from_png));
}

INSTANTIATE_TEST_SUITE_P(TestFiles, SampleTest, ::testing::ValuesIn(ShownPaths()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           std::string name = QFileInfo(info.param).baseName().toStdString();
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(TestFiles, ManifestReads) {
  std::vector<test_data::Entry> entries;
  std::string error;
  EXPECT_TRUE(test_data::ReadManifest(DHTEX_TEST_DATA_DIR, entries, error)) << error;
}

// ---- Size from the header alone ---------------------------------------------

TEST(Size, CutShortTextureMeasuresItsWholePicture) {
  // Pixels the file does not hold are fully transparent; these two kinds have
  // no alpha of their own, so those are the only transparent ones.
  struct Case {
    const char* file;
    QSize size;
    int missing_pixels;
  } const cases[] = {
      {"cut-short-dxt1.tex", {64, 64}, (256 - 1192 / 8) * 16},  // 8-byte blocks of 16 pixels
      {"cut-short-bgr.tex", {64, 48}, 64 * 48 - 5811 / 3},      // 3-byte pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QDir(QStringLiteral(DHTEX_SAMPLES_DIR)).filePath(QString::fromLatin1(c.file));
    QImageReader reader(path);
    EXPECT_EQ(reader.size(), c.size);
    const QImage image = reader.read();
    ASSERT_EQ(image.size(), c.size);
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) transparent += image.pixelColor(x, y).alpha() == 0 ? 1 : 0;
    }
    EXPECT_EQ(transparent, c.missing_pixels);
  }
}

TEST(Size, ComesFromTheHeaderWithoutPixelDataAndConsumesNothing) {
  // The size comes out as 103 - 3 = 100 wide and 74 - 10 = 64 high, so edges that do not start at
  // 0 are covered too.
  QByteArray header = TextureHeader(0x80, 10, 0, 0, 74, 3, 103);  // block kind, 100 x 64
  QBuffer buffer(&header);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  QImageReader reader(&buffer, "tex");
  EXPECT_EQ(reader.size(), QSize(100, 64));
  // The same reader goes on to read the picture from this buffer, so asking for the size must not
  // use up the header.
  EXPECT_EQ(buffer.pos(), 0);
  // No pixel data at all still reads: a fully transparent picture.
  const QImage image = reader.read();
  ASSERT_EQ(image.size(), QSize(100, 64));
  EXPECT_EQ(image.pixelColor(50, 30).alpha(), 0);
}

TEST(Size, UnknownForWhatIsNotAReadableTexture) {
  for (const auto& entry : TestFiles()) {
    // A picture of no pixels has a size; it is refused only when read.
    if (entry.Shown() || entry.reason == test_data::Reason::NoPixels) continue;
    SCOPED_TRACE(entry.file);
    QByteArray bytes = ReadWholeFile(PathOf(entry));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    TextureHandler handler;
    handler.setDevice(&buffer);
    EXPECT_FALSE(handler.option(QImageIOHandler::Size).isValid());
  }
}

// ---- Recognition --------------------------------------------------------------

TEST(CanRead, FalseForOtherFilesEvenNamedTex) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A real PNG supplies the bytes for picture.tex below, where the name says one thing and the
  // content another.
  QImage png_picture(8, 8, QImage::Format_ARGB32);
  png_picture.fill(Qt::red);
  const QString png = dir.filePath(QStringLiteral("picture.png"));
  ASSERT_TRUE(png_picture.save(png, "png"));
  const QByteArray png_bytes = ReadWholeFile(png);

  struct Case {
    const char* file;
    // The LaTeX text contains the words of the signature, but not at the start, and the last case
    // stops one byte before a complete signature.
    QByteArray bytes;
  } const cases[] = {
      {"paper.tex", "\\documentclass{article}\n\\begin{document}\nTalvor Texture file\n\\end{document}\n"},
      {"picture.tex", png_bytes},
      {"empty.tex", {}},
      {"short.tex", QByteArray(TextureSignature, TextureSignatureLength - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    // Closing writes the bytes out before the readers open the same path on their own.
    file.close();

    // Naming the format explicitly must not make up for wrong content.
    EXPECT_FALSE(QImageReader(path, "tex").canRead());
    EXPECT_NE(QImageReader::imageFormat(path), QByteArray("tex"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(TextureHandler::canRead(&file));
    // A refusal must leave the position alone as well, since Qt may offer the same device to
    // another handler.
    EXPECT_EQ(file.pos(), 0);
  }
  // The real PNG is still Qt's.
  EXPECT_EQ(QImageReader::imageFormat(png), QByteArray("png"));
}

// Every start of the signature short of all of it, in a buffer over bytes it
// does not own: the peek is then those bytes themselves, with no terminating
// zero after them, and here the rest of the signature follows in memory. Only
// the bytes the peek answers may be looked at.
TEST(CanRead, FalseForEveryStartOfTheSignatureShorterThanIt) {
  const std::string whole(TextureSignature, TextureSignatureLength);
  for (int length = 0; length < TextureSignatureLength; ++length) {
    SCOPED_TRACE(length);
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(whole.data(), length));
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_FALSE(TextureHandler::canRead(&buffer));
    EXPECT_EQ(buffer.pos(), 0);
  }
}

TEST(CanRead, PeeksWithoutConsumingEvenOnASequentialDevice) {
  QByteArray texture = ReadWholeFile(QDir(QStringLiteral(DHTEX_SAMPLES_DIR)).filePath(QStringLiteral("ring-dxt3.tex")));

  QBuffer buffer(&texture);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  EXPECT_TRUE(TextureHandler::canRead(&buffer));
  EXPECT_EQ(buffer.pos(), 0);

  // A process's output cannot seek: what canRead looked at must still be read.
  QProcess cat;
  cat.start(QStringLiteral("cat"), {QDir(QStringLiteral(DHTEX_SAMPLES_DIR)).filePath(QStringLiteral("ring-dxt3.tex"))});
  // Once the process has finished, its whole output waits in the QProcess buffer, so the later
  // reads do not depend on timing.
  ASSERT_TRUE(cat.waitForFinished(30000));
  // Guards the point of the test: on a device that could seek, a handler might read and go back
  // unnoticed.
  ASSERT_TRUE(cat.isSequential());
  EXPECT_TRUE(TextureHandler::canRead(&cat));
  TextureHandler handler;
  handler.setDevice(&cat);
  // The signature is looked at a second time here, and the read after it still has to find the
  // first byte.
  EXPECT_TRUE(handler.canRead());
  EXPECT_EQ(handler.format(), QByteArray("tex"));
  QImage image;
  ASSERT_TRUE(handler.read(&image));
  EXPECT_TRUE(SamePixels(image, DecodeReference(texture)));
}

// ---- Bad files ------------------------------------------------------------------

class BadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured_warnings.clear();
    // The earlier handler is kept and put back in TearDown, which runs even when an ASSERT ends
    // the test early, so later tests get their messages as before.
    previous_ = qInstallMessageHandler(CaptureWarnings);
  }
  void TearDown() override { qInstallMessageHandler(previous_); }

 private:
  QtMessageHandler previous_ = nullptr;
};

// What the handler's warning says for each reason of a refusal.
QString WordsFor(test_data::Reason reason) {
  switch (reason) {
    case test_data::Reason::TooShort:
      return QString::fromUtf8(TextureCheckReason(TextureCheck::TooShort));
    case test_data::Reason::NoSignature:
      return QString::fromUtf8(TextureCheckReason(TextureCheck::NoSignature));
    case test_data::Reason::SizeOverLimit:
      return QString::fromUtf8(TextureCheckReason(TextureCheck::SizeOverLimit));
    case test_data::Reason::NoPixels:
      return QStringLiteral("picture is empty (");
    case test_data::Reason::None:
      break;
  }
  return {};
}

TEST_F(BadFileTest, ReadFailsWithAnErrorSayingWhy) {
  for (const auto& entry : TestFiles()) {
    if (entry.Shown()) continue;
    const QString reason = WordsFor(entry.reason);
    SCOPED_TRACE(entry.file);
    ASSERT_FALSE(reason.isEmpty());
    captured_warnings.clear();
    QByteArray bytes = ReadWholeFile(PathOf(entry));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "tex");
    const QImage image = reader.read();
    EXPECT_TRUE(image.isNull());
    EXPECT_NE(reader.error(), QImageReader::UnknownError);
    EXPECT_FALSE(reader.errorString().isEmpty());
    ASSERT_EQ(captured_warnings.size(), 1) << captured_warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(captured_warnings.front().contains(reason))
        << captured_warnings.front().toStdString() << " lacks " << reason.toStdString();
    // The reason is the whole story: no "not a readable texture: not a texture".
    EXPECT_LE(captured_warnings.front().count(QStringLiteral("not a")), 1) << captured_warnings.front().toStdString();
  }
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
TEST_F(BadFileTest, PictureOverTheProgramsAllocationLimitIsRefused) {
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);  // MB; a 1000 x 1000 RGBA picture takes 4
  QByteArray bytes = RawHeader(1000, 1000);
  QBuffer buffer(&bytes);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  TextureHandler handler;
  handler.setDevice(&buffer);
  QImage image;
  EXPECT_FALSE(handler.read(&image));
  QImageReader::setAllocationLimit(limit);
  EXPECT_TRUE(image.isNull());
  EXPECT_TRUE(
      captured_warnings.join(QLatin1Char('\n')).contains(QStringLiteral("cannot allocate a 1000 x 1000 picture")))
      << captured_warnings.join(QLatin1Char('\n')).toStdString();

  // Under the limit the same texture reads.
  buffer.seek(0);
  EXPECT_TRUE(handler.read(&image));
  EXPECT_EQ(image.size(), QSize(1000, 1000));
}
#endif

// A file of 1000 bytes whose reads fail after its first `good` bytes, a
// texture header of 10 x 10 pixels and its first pixels.
class BrokenDevice : public QIODevice {
 public:
  explicit BrokenDevice(qint64 good = 0) : good_(good) {}
  qint64 size() const override { return 1000; }

 protected:
  qint64 readData(char* data, qint64 size) override {
    const qint64 n = std::min(size, good_ - pos());
    if (n > 0) {
      const QByteArray texture = RawHeader(10, 10).leftJustified(1000, '\x5a');
      std::memcpy(data, texture.constData() + pos(), static_cast<size_t>(n));
      return n;
    }
    setErrorString(QStringLiteral("the disk went away"));
    return -1;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  qint64 good_;
};

TEST_F(BadFileTest, DeviceErrorIsAFailureWithTheDevicesReason) {
  // At once, and after the header and some pixels: an error is not the end
  // of the file, and no picture cut short is made of it.
  for (const qint64 good : {0, 300}) {
    SCOPED_TRACE("good bytes: " + std::to_string(good));
    captured_warnings.clear();
    BrokenDevice device(good);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    TextureHandler handler;
    handler.setDevice(&device);
    QImage image;
    EXPECT_FALSE(handler.read(&image));
    EXPECT_TRUE(image.isNull());
    ASSERT_EQ(captured_warnings.size(), 1);
    EXPECT_TRUE(captured_warnings.front().contains(QStringLiteral("the disk went away")))
        << captured_warnings.front().toStdString();
  }
}

TEST_F(BadFileTest, ProcessWithNoOutputIsTooShort) {
  QProcess silent;
  // The command ends without printing anything. That is a normal end of data, not a device error,
  // so the reason expected is too short.
  silent.start(QStringLiteral("true"), QStringList());
  ASSERT_TRUE(silent.waitForFinished(30000));
  TextureHandler handler;
  handler.setDevice(&silent);
  QImage image;
  EXPECT_FALSE(handler.read(&image));
  ASSERT_EQ(captured_warnings.size(), 1);
  EXPECT_TRUE(captured_warnings.front().contains(QString::fromUtf8(TextureCheckReason(TextureCheck::TooShort))))
      << captured_warnings.front().toStdString();
}

TEST_F(BadFileTest, NoDeviceIsAFailure) {
  TextureHandler handler;
  QImage image;
  EXPECT_FALSE(handler.canRead());
  EXPECT_FALSE(handler.read(&image));
  EXPECT_FALSE(handler.option(QImageIOHandler::Size).isValid());
  // The three calls above give one warning between them: the failed read is reported, while asking
  // canRead or the size without a device stays silent.
  EXPECT_EQ(captured_warnings.size(), 1);
}

// ---- Reading stops at what a decoder can use -----------------------------------

// An endless stream: a 2000 x 2000 texture of 4-byte raw pixels, then the
// same byte for ever. It counts what was taken from it.
class EndlessTexture : public QIODevice {
 public:
  explicit EndlessTexture(QByteArray header) : header_(std::move(header)) {}
  bool isSequential() const override { return true; }
  qint64 served() const { return served_; }

 protected:
  // Fills each request completely and does not signal an end. The content depends on the offset in
  // the stream and not on how the reads are split up.
  qint64 readData(char* data, qint64 size) override {
    for (qint64 i = 0; i < size; ++i, ++served_) {
      data[i] = served_ < header_.size() ? header_[static_cast<int>(served_)] : PixelByte(served_);
    }
    return size;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 public:
  // The value changes from byte to byte and repeats after 256, so data read from a slightly wrong
  // offset would show. Offset 100 gives 700 & 255 = 188. It is public so that the test can rebuild
  // the same bytes.
  static char PixelByte(qint64 offset) { return static_cast<char>((offset * 7) & 0xFF); }

 private:
  QByteArray header_;
  // Bytes handed to QIODevice so far, including those it buffered ahead; also the offset of the
  // next byte.
  qint64 served_ = 0;
};

TEST(Reading, StopsAtTheLargestUsefulLengthOfAnEndlessStream) {
  // 2000 x 2000 pixels of 4 bytes: FormatWord at least 16,000,000, raw kind.
  const QByteArray header = TextureHeader(16000000, 0, 0, 0, 2000, 2000, 0).left(RawDataOffset);
  EndlessTexture stream(header);
  ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
  TextureHandler handler;
  handler.setDevice(&stream);
  QImage image;
  ASSERT_TRUE(handler.read(&image));
  EXPECT_EQ(image.size(), QSize(2000, 2000));
  // QIODevice buffers ahead, so it may have taken a little more from the
  // stream than the handler read; what the handler read must be exactly the
  // useful length.
  EXPECT_EQ(stream.served() - stream.bytesAvailable(), MaxUsefulTextureLength);

  // Rebuilds the start of the stream from the same header and formula, so the reference decodes
  // what the handler should have received.
  QByteArray bytes(MaxUsefulTextureLength, '\0');
  for (qint64 i = 0; i < bytes.size(); ++i) {
    bytes[static_cast<int>(i)] = i < header.size() ? header[static_cast<int>(i)] : EndlessTexture::PixelByte(i);
  }
  EXPECT_TRUE(SamePixels(image, DecodeReference(bytes)));
}

// A process that writes a file in slow pieces: its first 100,000 bytes (the
// header and some pixels), a pause, then pieces of a megabyte with pauses
// between them, and then ends (`keep` bytes in all). Its output arrives long
// after QImageReader starts reading, and in between a read finds nothing.
class SlowWriter {
 public:
  SlowWriter(const QString& file, qint64 keep) {
    const QString script = QStringLiteral(
        "f=$1; size=$2; dd if=\"$f\" bs=100000 count=1 status=none; sleep 0.3; off=100000; "
        "while [ $off -lt $size ]; do n=$((size - off)); [ $n -gt 1000000 ] && n=1000000; "
        "dd if=\"$f\" iflag=skip_bytes,count_bytes skip=$off count=$n bs=65536 status=none; "
        "off=$((off + n)); sleep 0.05; done");
    process_.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), script, QStringLiteral("sh"), file, QString::number(keep)});
  }
  ~SlowWriter() {
    // Ended by its own id if it outlives the test, and waited for.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

TEST(Reading, WaitsForASequentialDeviceToEnd) {
  // 2000 x 2000 pixels of 4 bytes, the useful length exactly.
  QByteArray texture = TextureHeader(16000000, 0, 0, 0, 2000, 2000, 0).left(RawDataOffset);
  texture.reserve(MaxUsefulTextureLength);
  for (qint64 i = texture.size(); i < MaxUsefulTextureLength; ++i) {
    texture.append(static_cast<char>((i * 13) >> 3));
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("large.tex"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(texture), texture.size());
  file.close();

  // All of it, and a process that ends part way: a texture cut short, shown
  // as such once the process has ended.
  for (const qint64 keep : {qint64{MaxUsefulTextureLength}, qint64{5000000}}) {
    SCOPED_TRACE("bytes written: " + std::to_string(keep));
    SlowWriter writer(path, keep);
    ASSERT_TRUE(writer.process().waitForStarted(10000));
    // The header is in when reading starts; most of the pixels are not.
    ASSERT_TRUE(writer.process().waitForReadyRead(10000));
    QImageReader reader(&writer.process(), "tex");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_TRUE(SamePixels(image, DecodeReference(texture.left(static_cast<int>(keep)))));
    EXPECT_EQ(reader.size(), QSize(2000, 2000));
    QProcess& process = writer.process();
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
}

// ---- What the plug-in tells Qt ----------------------------------------------------

TEST(Plugin, NamesItsFormatMimeTypeAndOptions) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("tex"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-talvor-texture"));
  EXPECT_TRUE(QImageReader::imageFormatsForMimeType("image/x-talvor-texture").contains("tex"));

  // Options are a matter for the handler, so the reader needs a real texture to create one. The
  // plug-in lists above need no file.
  QImageReader reader(QDir(QStringLiteral(DHTEX_SAMPLES_DIR)).filePath(QStringLiteral("ring-bgra.tex")));
  EXPECT_TRUE(reader.supportsOption(QImageIOHandler::Size));
  EXPECT_TRUE(reader.supportsOption(QImageIOHandler::ImageFormat));
  EXPECT_FALSE(reader.supportsOption(QImageIOHandler::ScaledSize));
  EXPECT_FALSE(reader.supportsOption(QImageIOHandler::Animation));
  EXPECT_FALSE(reader.supportsAnimation());
}

}  // namespace
}  // namespace dhtex::qt
