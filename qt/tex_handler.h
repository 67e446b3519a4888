// SPDX-License-Identifier: MIT
// The Qt image-format handler for textures: recognises them by their
// signature, tells their size from the header alone and decodes them into
// QImage with the texture's own alpha, through decode/ alone.
#pragma once

#include <QIODevice>
#include <QImageIOHandler>
#include <QPointer>
#include <QSize>

namespace dhtex::qt {

// The plug-in's key, the name QImageReader knows the format by.
inline constexpr char TextureFormatKey[] = "tex";

class TextureHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  QVariant option(ImageOption option) const override;
  bool supportsOption(ImageOption option) const override;

  // True when the device's next 19 bytes are the signature. Peeks: the
  // device's position and its unread data stay as they were.
  static bool canRead(QIODevice* device);

  // What read() gives where the file holds no pixels (a texture cut short):
  // transparent for a viewer, which draws its own background behind it, or
  // the checkerboard, opaque, for a thumbnail, which would otherwise show
  // nothing at all.
  enum class MissingPixels { Transparent, Checkerboard };
  void SetMissingPixels(MissingPixels missing) { missing_ = missing; }

 private:
  // The size measured on a device, from a peek at its header or from read():
  // once read() has taken the texture, the header is no longer ahead of the
  // device's position, and a program may still ask. A QPointer, so that a
  // device deleted and another made at its address is measured afresh.
  void KeepSize(QIODevice* device, QSize size) const;
  mutable QPointer<QIODevice> measured_device_;
  mutable QSize measured_size_;
  MissingPixels missing_ = MissingPixels::Transparent;
};

}  // namespace dhtex::qt
