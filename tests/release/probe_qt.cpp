// SPDX-License-Identifier: MIT
// probe_qt FILE: opens FILE through QImageReader (the installed image-format
// plug-ins) and prints its width, height and a hash of its pixels as 8-bit
// RGBA, the same way probe_pixbuf does.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: probe_qt FILE\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  image = image.convertToFormat(QImage::Format_RGBA8888);
  uint64_t hash = 14695981039346656037u;  // FNV-1a over R, G, B, A
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int i = 0; i < image.width() * 4; ++i) hash = (hash ^ row[i]) * 1099511628211u;
  }
  std::printf("%dx%d %016llx\n", image.width(), image.height(), static_cast<unsigned long long>(hash));
  return 0;
}
