// SPDX-License-Identifier: MIT
// The Qt plug-in's handler on arbitrary bytes in a QBuffer: recognition,
// the size from the header and reading must never crash, and must agree:
// canRead leaves the buffer where it was, a picture is read only from what
// canRead accepts, and it has the size the header option told, before and
// after the read.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QVariant>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/texture.h"
#include "qt/tex_handler.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Bad input is the normal case here; its warnings would drown the output.
void IgnoreMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(IgnoreMessages);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(dhtex::MaxUsefulTextureLength) + 1) return 0;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QBuffer buffer;
  buffer.setData(bytes);
  Require(buffer.open(QIODevice::ReadOnly));

  dhtex::qt::TextureHandler handler;
  handler.setDevice(&buffer);
  const bool recognised = handler.canRead();
  Require(buffer.pos() == 0);
  Require(recognised == (size >= dhtex::TextureSignatureLength &&
                         std::memcmp(data, dhtex::TextureSignature, dhtex::TextureSignatureLength) == 0));
  const QVariant header_size = handler.option(QImageIOHandler::Size);
  Require(buffer.pos() == 0);

  QImage image;
  if (handler.read(&image)) {
    Require(recognised);
    Require(header_size.isValid() && image.size() == header_size.toSize());
    Require(image.format() == QImage::Format_RGBA8888);
    // The buffer is past the texture now; the size stays what it was.
    Require(handler.option(QImageIOHandler::Size) == header_size);
  } else {
    Require(image.isNull());
  }
  return 0;
}
