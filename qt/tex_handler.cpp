#include "tex_handler.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <cstdint>

#include "decode/texture.h"

namespace dhtex::qt {
namespace {

// Why a texture could not be read goes here: QImageReader's own error string
// is generic ("Unable to read image data"), this says what was wrong.
Q_LOGGING_CATEGORY(TextureLog, "dhtex.qt", QtWarningMsg)

const uint8_t* Bytes(const QByteArray& bytes) { return reinterpret_cast<const uint8_t*>(bytes.constData()); }

// Reads from the device's position to its end, but never more than a decoder
// can use: the rest of a larger file (or an endless stream) is not read.
// False, with the device's reason, when a read fails before any data and
// before the device's end. Otherwise -1 ends the data, as in
// QIODevice::readAll: sequential devices such as a finished process answer
// -1 at their end.
bool ReadUsefulBytes(QIODevice* device, QByteArray& bytes, QString& error) {
  constexpr qint64 limit = MaxUsefulTextureLength;
  if (!device->isSequential()) {
    bytes.reserve(static_cast<int>(std::clamp<qint64>(device->size() - device->pos(), 0, limit)));
  }
  char chunk[64 * 1024];
  while (bytes.size() < limit) {
    const qint64 wanted = std::min<qint64>(sizeof chunk, limit - bytes.size());
    const qint64 got = device->read(chunk, wanted);
    if (got < 0 && bytes.isEmpty() && !device->atEnd()) {
      error = device->errorString();
      return false;
    }
    if (got <= 0) break;
    bytes.append(chunk, static_cast<int>(got));
  }
  return true;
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
  QByteArray bytes;
  QString error;
  if (!ReadUsefulBytes(source, bytes, error)) {
    qCWarning(TextureLog, "cannot read the texture: %s", qUtf8Printable(error));
    return false;
  }
  int32_t width = 0;
  int32_t height = 0;
  const int32_t available = static_cast<int32_t>(bytes.size());
  const TextureCheck check = CheckTexture(Bytes(bytes), available, &width, &height);
  if (check != TextureCheck::Accepted) {
    qCWarning(TextureLog, "cannot show the file: %s", TextureCheckReason(check));
    return false;
  }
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
  DecodePictureRgba(Bytes(bytes), available, picture.bits(), width, height);
  *image = picture;
  return true;
}

QVariant TextureHandler::option(ImageOption option) const {
  if (option == ImageFormat) return QImage::Format_RGBA8888;
  if (option != Size || device() == nullptr) return {};
  // The header is enough: the size rule reads nothing past it.
  const QByteArray header = device()->peek(MinTextureLength);
  int32_t width = 0;
  int32_t height = 0;
  if (CheckTexture(Bytes(header), static_cast<int32_t>(header.size()), &width, &height) !=
      TextureCheck::Accepted) {
    return {};
  }
  return QSize(width, height);
}

bool TextureHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat;
}

}  // namespace dhtex::qt
