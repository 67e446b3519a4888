// SPDX-License-Identifier: MIT
#include "tex_handler.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "decode/texture.h"
#include "stream/read_up_to.h"

namespace dhtex::qt {
namespace {

// Why a texture could not be read goes here: QImageReader's own error string
// is generic ("Unable to read image data"), this says what was wrong.
Q_LOGGING_CATEGORY(TextureLog, "dhtex.qt", QtWarningMsg)

const uint8_t* Bytes(const QByteArray& bytes) { return reinterpret_cast<const uint8_t*>(bytes.constData()); }

// A sequential device that stays open without handing out a byte for this
// long has failed rather than ended: a texture is not shown cut short while
// more of it may still come. Qt's own waits default to the same.
constexpr int kSilenceMilliseconds = 30000;

// A QIODevice as a source for the shared read loop.
struct DeviceSource {
  QIODevice* device;
  QString error;
};

SourceStatus ReadFromDevice(void* context, uint8_t* buffer, size_t count, size_t* got) {
  auto* source = static_cast<DeviceSource*>(context);
  QIODevice* device = source->device;
  const qint64 n = device->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(count));
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return SourceStatus::Data;
  }
  if (n < 0) {
    // A file or a buffer answers 0 at its end, so -1 is its failure; a
    // sequential device answers -1 once it has ended (a closed socket, a
    // finished process).
    if (device->isSequential()) return SourceStatus::End;
    source->error = device->errorString();
    return SourceStatus::Error;
  }
  if (!device->isSequential()) return SourceStatus::End;
  // Nothing yet from a pipe, a socket or a process: more may be on its way.
  // A device that cannot wait (QIODevice's own waitForReadyRead) or that has
  // ended answers false at once.
  QElapsedTimer waited;
  waited.start();
  if (device->waitForReadyRead(kSilenceMilliseconds) || device->bytesAvailable() > 0) return SourceStatus::Data;
  if (waited.elapsed() >= kSilenceMilliseconds) {
    source->error = QStringLiteral("no data for %1 seconds").arg(kSilenceMilliseconds / 1000);
    return SourceStatus::Error;
  }
  return SourceStatus::End;
}

// Reads from the device's position to its end, but never more than a decoder
// can use: the rest of a larger file (or an endless stream) is not read.
// Sequential devices are waited on until they end. False, with the reason,
// when the device fails.
bool ReadUsefulBytes(QIODevice* device, std::vector<uint8_t>& bytes, QString& error) {
  constexpr qint64 limit = MaxUsefulTextureLength;
  if (!device->isSequential()) {
    bytes.reserve(static_cast<size_t>(std::clamp<qint64>(device->size() - device->pos(), 0, limit)));
  }
  DeviceSource source{device, {}};
  switch (ReadUpTo(ReadFromDevice, &source, static_cast<size_t>(limit), bytes)) {
    case ReadUpToResult::Whole:
    case ReadUpToResult::EndedEarly:
      return true;
    case ReadUpToResult::Failed:
      error = source.error;
      return false;
    case ReadUpToResult::OutOfMemory:
      error = QStringLiteral("not enough memory");
      return false;
  }
  return false;
}

}  // namespace

bool TextureHandler::canRead(QIODevice* device) {
  if (device == nullptr) return false;
  const QByteArray head = device->peek(TextureSignatureLength);
  return head.size() == TextureSignatureLength && HasTextureSignature(Bytes(head));
}

bool TextureHandler::canRead() const {
  if (!canRead(device())) return false;
  setFormat(TextureFormatKey);
  return true;
}

bool TextureHandler::read(QImage* image) {
  QIODevice* source = device();
  if (source == nullptr || image == nullptr) {
    qCWarning(TextureLog, "texture reader called without a device or an image");
    return false;
  }
  std::vector<uint8_t> bytes;
  QString error;
  if (!ReadUsefulBytes(source, bytes, error)) {
    qCWarning(TextureLog, "cannot read the texture: %s", qUtf8Printable(error));
    return false;
  }
  int32_t width = 0;
  int32_t height = 0;
  const int32_t available = static_cast<int32_t>(bytes.size());
  const TextureCheck check = CheckTexture(bytes.data(), available, &width, &height);
  if (check != TextureCheck::Accepted) {
    qCWarning(TextureLog, "cannot show the file: %s", TextureCheckReason(check));
    return false;
  }
  // The device is past the texture now: size() after read() answers this.
  KeepSize(source, QSize(width, height));
  // A texture may measure 0 pixels wide or high; Qt has no such image, and a
  // null image with success would look like a failure that reported none.
  if (width == 0 || height == 0) {
    qCWarning(TextureLog, "the texture's picture is empty (%d x %d pixels)", width, height);
    return false;
  }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Qt 6 lets programs cap what one image may take (QImageReader::
  // setAllocationLimit); its own allocator says when a picture is over it.
  QImage picture;
  if (!QImageIOHandler::allocateImage(QSize(width, height), QImage::Format_RGBA8888, &picture)) {
    qCWarning(TextureLog, "cannot allocate a %d x %d picture", width, height);
    return false;
  }
#else
  QImage picture(width, height, QImage::Format_RGBA8888);
  if (picture.isNull()) {
    qCWarning(TextureLog, "cannot allocate a %d x %d picture", width, height);
    return false;
  }
#endif
  // Rows of 4-byte pixels are never padded, so the image's own bits are the
  // top-down, width * 4 bytes a row buffer that the decoder writes.
  if (missing_ == MissingPixels::Checkerboard) {
    DecodeThumbnailRgba(bytes.data(), available, picture.bits(), width, height);
  } else {
    DecodePictureRgba(bytes.data(), available, picture.bits(), width, height);
  }
  *image = picture;
  return true;
}

QVariant TextureHandler::option(ImageOption option) const {
  if (option == ImageFormat) return QImage::Format_RGBA8888;
  if (option != Size || device() == nullptr) return {};
  if (measured_device_ == device()) return measured_size_;
  // The header is enough: the size rule reads nothing past it.
  const QByteArray header = device()->peek(MinTextureLength);
  int32_t width = 0;
  int32_t height = 0;
  if (CheckTexture(Bytes(header), static_cast<int32_t>(header.size()), &width, &height) != TextureCheck::Accepted) {
    return {};
  }
  KeepSize(device(), QSize(width, height));
  return measured_size_;
}

void TextureHandler::KeepSize(QIODevice* device, QSize size) const {
  measured_device_ = device;
  measured_size_ = size;
}

bool TextureHandler::supportsOption(ImageOption option) const { return option == Size || option == ImageFormat; }

}  // namespace dhtex::qt
