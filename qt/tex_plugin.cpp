// SPDX-License-Identifier: MIT
// The plug-in that makes the texture handler known to Qt: the key "tex" and
// the MIME type come from tex.json.
#include <QImageIOPlugin>

#include "tex_handler.h"

namespace dhtex::qt {

class TexturePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tex.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == TextureFormatKey) return CanRead;
    // Another format was asked for, or none and there is nothing to look at.
    if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable()) return {};
    return TextureHandler::canRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new TextureHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray(TextureFormatKey) : format);
    return handler;
  }
};

}  // namespace dhtex::qt

#include "tex_plugin.moc"
