// SPDX-License-Identifier: MIT
// What the desktop tests look for in real programs, with bounded waits:
//   desktop_check screen TEXTURE SHOT.png SECONDS
//     grabs the X screen until the texture's picture is on it, drawn 1:1 over
//     a uniform background (so its colours and its transparency both show);
//     the last grab is kept in SHOT.png.
//   desktop_check grab SHOT.png
//     saves what the X screen shows, for people to look at.
//   desktop_check thumbnails CACHE SECONDS TEXTURE...
//     waits until CACHE/normal or CACHE/large holds a freedesktop thumbnail
//     of every texture (Thumb::URI, Thumb::MTime, Thumb::Mimetype) and checks
//     that each shows the texture's picture (the checkerboard where a file
//     cut short ends).
//   desktop_check no-thumbnails CACHE FILE...
//     fails if CACHE/normal or CACHE/large holds a thumbnail of any FILE.
// The expected picture comes from decode/ itself, not through the plug-in.
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decode/texture.h"

namespace {

// The viewer's form (own alpha, nothing where the file ends) or a
// thumbnail's (the checkerboard where the file ends).
using RgbaDecoder = void (*)(const uint8_t* texture, int32_t available, uint8_t* rgba, int32_t width, int32_t height);

QImage DecodeTexture(const QString& path, RgbaDecoder decode = dhtex::DecodePictureRgba) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.read(dhtex::MaxUsefulTextureLength);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const auto available = static_cast<int32_t>(bytes.size());
  int32_t width = 0;
  int32_t height = 0;
  if (dhtex::CheckTexture(data, available, &width, &height) != dhtex::TextureCheck::Accepted) return {};
  QImage rgba(width, height, QImage::Format_RGBA8888);
  decode(data, available, rgba.bits(), width, height);
  return rgba;
}

// Source-over blending in integers; the 127 rounds to the nearest value instead of down. Colour
// 200 at alpha 100 over 50 is 27750 / 255 = 108.8, which gives 109. Alpha 255 returns the colour
// itself and alpha 0 the background.
int Blend(int colour, int alpha, int background) { return (colour * alpha + background * (255 - alpha) + 127) / 255; }

// ---- The picture on the screen -----------------------------------------------

struct Placement {
  bool found = false;
  QPoint at;
  // Largest difference of a single channel at the accepted place. It stays 0 when nothing matched,
  // so test found first.
  int worst = 0;
};

// Where the picture, composited over one background colour, appears in the
// screenshot with no channel off by more than `tolerance`. The background is
// whatever the screenshot shows under a fully transparent pixel.
Placement FindPicture(const QImage& picture, const QImage& shot, int tolerance) {
  std::vector<QPoint> opaque;
  // A negative x means that no fully transparent pixel has been met yet.
  QPoint transparent(-1, -1);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const int alpha = qAlpha(picture.pixel(x, y));
      if (alpha == 255) opaque.emplace_back(x, y);
      if (alpha == 0 && transparent.x() < 0) transparent = QPoint(x, y);
    }
  }
  // A first test on a spread of opaque pixels rules out nearly every place.
  std::vector<QPoint> probes;
  // Takes up to 24 probes at an even step: 3072 opaque pixels give a step of 128. Below 48 the
  // step is 1, since a step of 0 would take the same pixel again and again. With no opaque pixel
  // there are no probes, and each place gets the full comparison.
  for (size_t i = 0; i < opaque.size() && probes.size() < 24; i += std::max<size_t>(1, opaque.size() / 24)) {
    probes.push_back(opaque[i]);
  }
  // Opaque pixels look the same over any background, so they can be compared before the background
  // is known.
  auto close = [tolerance](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
  };
  // The bounds keep the whole picture inside the shot, and <= includes the last place that fits. A
  // picture larger than the shot gives no places at all, so the result is not found.
  for (int oy = 0; oy + picture.height() <= shot.height(); ++oy) {
    for (int ox = 0; ox + picture.width() <= shot.width(); ++ox) {
      bool candidate = true;
      for (const QPoint& p : probes) {
        if (!close(picture.pixel(p), shot.pixel(ox + p.x(), oy + p.y()))) {
          candidate = false;
          break;
        }
      }
      if (!candidate) continue;
      // The background is read again for each candidate place. Black is a mere filler when the
      // picture has no transparent pixel: for opaque pixels Blend multiplies it by 0.
      const QRgb background = transparent.x() >= 0 ? shot.pixel(ox + transparent.x(), oy + transparent.y())
                                                   : qRgb(0, 0, 0);
      int worst = 0;
      // The tolerance is tested between rows, so a bad row is finished before the place is given
      // up.
      for (int y = 0; y < picture.height() && worst <= tolerance; ++y) {
        for (int x = 0; x < picture.width(); ++x) {
          const QRgb own = picture.pixel(x, y);
          const int alpha = qAlpha(own);
          const QRgb seen = shot.pixel(ox + x, oy + y);
          worst = std::max({worst, std::abs(Blend(qRed(own), alpha, qRed(background)) - qRed(seen)),
                            std::abs(Blend(qGreen(own), alpha, qGreen(background)) - qGreen(seen)),
                            std::abs(Blend(qBlue(own), alpha, qBlue(background)) - qBlue(seen))});
        }
      }
      // The first match wins, going row by row from the top left.
      if (worst <= tolerance) return {true, QPoint(ox, oy), worst};
    }
  }
  return {};
}

// Returns 0 when the picture was seen, 1 when time ran out, and 2 when the texture does not decode
// or there is no screen.
int CheckScreen(const QString& texture, const QString& shot_path, int seconds) {
  const QImage picture = DecodeTexture(texture).convertToFormat(QImage::Format_ARGB32);
  if (picture.isNull()) {
    std::fprintf(stderr, "cannot decode %s\n", qPrintable(texture));
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "no screen\n");
    return 2;
  }
  // The limit is in milliseconds. The loop tests it at the end, so even 0 seconds gets one grab.
  QDeadlineTimer deadline(seconds * 1000);
  do {
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    // Saved before the search and overwritten each round, so the file holds the very grab that
    // decided the result.
    shot.save(shot_path, "png");
    const Placement placement = FindPicture(picture, shot, 10);
    if (placement.found) {
      std::printf("%s is on the screen at %d,%d, 1:1, largest channel difference %d (%s)\n", qPrintable(texture),
                  placement.at.x(), placement.at.y(), placement.worst, qPrintable(shot_path));
      return 0;
    }
    QThread::msleep(500);
  } while (!deadline.hasExpired());
  std::fprintf(stderr, "%s did not appear on the screen within %d s; last screenshot %s\n", qPrintable(texture),
               seconds, qPrintable(shot_path));
  return 1;
}

// ---- Thumbnails ----------------------------------------------------------------

// The thumbnail shows the picture: same aspect, and each thumbnail pixel
// close to the average of the picture's pixels it covers.
bool ShowsPicture(const QImage& thumbnail, const QImage& picture, QString& why) {
  if (thumbnail.width() > picture.width() || thumbnail.height() > picture.height()) {
    why = QStringLiteral("enlarged to %1x%2").arg(thumbnail.width()).arg(thumbnail.height());
    return false;
  }
  const double aspect = double(picture.width()) / picture.height();
  const double seen = double(thumbnail.width()) / thumbnail.height();
  if (std::abs(aspect - seen) > 0.05 * aspect) {
    why = QStringLiteral("%1x%2 for a %3x%4 picture")
              .arg(thumbnail.width())
              .arg(thumbnail.height())
              .arg(picture.width())
              .arg(picture.height());
    return false;
  }
  const QImage expected = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage actual = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  double total = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y);
      const QRgb e = expected.pixel(x, y);
      total += std::abs(qRed(a) - qRed(e)) + std::abs(qGreen(a) - qGreen(e)) + std::abs(qBlue(a) - qBlue(e)) +
               std::abs(qAlpha(a) - qAlpha(e));
    }
  }
  const double mean = total / (4.0 * actual.width() * actual.height());
  if (mean > 8.0) {
    why = QStringLiteral("differs from the picture by %1 a channel on average").arg(mean);
    return false;
  }
  return true;
}

int CheckThumbnails(const QString& cache, int seconds, const QStringList& textures) {
  QDeadlineTimer deadline(seconds * 1000);
  QStringList problems;
  for (;;) {
    problems.clear();
    QStringList found;
    std::vector<QFileInfo> thumbnails;
    for (const char* size : {"normal", "large"}) {
      const QDir dir(cache + QLatin1Char('/') + QLatin1String(size));
      for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files))
        thumbnails.push_back(info);
    }
    for (const QString& texture : textures) {
      const QFileInfo file(texture);
      const QUrl uri = QUrl::fromLocalFile(file.absoluteFilePath());
      bool shown = false;
      QString why = QStringLiteral("no thumbnail with Thumb::URI %1").arg(QString::fromUtf8(uri.toEncoded()));
      for (const QFileInfo& info : thumbnails) {
        const QImage thumbnail(info.filePath(), "png");
        if (thumbnail.isNull() || QUrl(thumbnail.text(QStringLiteral("Thumb::URI"))) != uri) continue;
        const qint64 mtime = file.lastModified().toSecsSinceEpoch();
        if (thumbnail.text(QStringLiteral("Thumb::MTime")) != QString::number(mtime)) {
          why = QStringLiteral("%1: Thumb::MTime %2, file %3")
                    .arg(info.fileName(), thumbnail.text(QStringLiteral("Thumb::MTime")))
                    .arg(mtime);
          continue;
        }
        // Thumb::Mimetype is the type the program knew the file by: KDE types a
        // listed `*.tex` by its name alone, which says LaTeX.
        const QString mimetype = thumbnail.text(QStringLiteral("Thumb::Mimetype"));
        if (mimetype != QLatin1String("image/x-talvor-texture") && mimetype != QLatin1String("text/x-tex")) {
          why = QStringLiteral("%1: Thumb::Mimetype %2")
                    .arg(info.fileName(), thumbnail.text(QStringLiteral("Thumb::Mimetype")));
          continue;
        }
        QString difference;
        if (!ShowsPicture(thumbnail, DecodeTexture(texture, dhtex::DecodeThumbnailRgba), difference)) {
          why = info.fileName() + QStringLiteral(": ") + difference;
          continue;
        }
        shown = true;
        found << QStringLiteral("%1: %2 (%3x%4)")
                     .arg(file.fileName(), info.filePath())
                     .arg(thumbnail.width())
                     .arg(thumbnail.height());
        break;
      }
      if (!shown) problems << file.fileName() + QStringLiteral(": ") + why;
    }
    if (problems.isEmpty()) {
      for (const QString& line : found) std::printf("%s\n", qPrintable(line));
      return 0;
    }
    if (deadline.hasExpired()) break;
    QThread::msleep(500);
  }
  std::fprintf(stderr, "after %d s:\n%s\n", seconds, qPrintable(problems.join(QLatin1Char('\n'))));
  return 1;
}

// Looks once, without waiting, so the program under test must have had its chance beforehand. A
// matching URI alone counts, whatever the time or type stored with it.
int CheckNoThumbnails(const QString& cache, const QStringList& files) {
  int found = 0;
  for (const char* size : {"normal", "large"}) {
    const QDir dir(cache + QLatin1Char('/') + QLatin1String(size));
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
      const QUrl uri(QImage(info.filePath(), "png").text(QStringLiteral("Thumb::URI")));
      for (const QString& file : files) {
        if (uri == QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())) {
          std::fprintf(stderr, "%s has a thumbnail: %s\n", qPrintable(file), qPrintable(info.filePath()));
          // Counts matches, not files: a file with thumbnails in both folders is reported twice.
          ++found;
        }
      }
    }
  }
  if (found == 0) std::printf("no thumbnail of %s\n", qPrintable(files.join(QStringLiteral(", "))));
  return found == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == QLatin1String("screen") && argc == 5) {
    // Grabbing needs a QGuiApplication, and so a display. The thumbnail modes work on files and
    // images and make do with QCoreApplication.
    QGuiApplication app(argc, argv);
    // atoi turns text that is not a number into 0, which means a single look.
    return CheckScreen(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
  }
  if (mode == QLatin1String("grab") && argc == 3) {
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr && screen->grabWindow(0).save(QString::fromLocal8Bit(argv[2]), "png") ? 0 : 1;
  }
  if (mode == QLatin1String("thumbnails") && argc >= 5) {
    QCoreApplication app(argc, argv);
    QStringList textures;
    // The textures follow the mode, the cache folder and the seconds.
    for (int i = 4; i < argc; ++i) textures << QString::fromLocal8Bit(argv[i]);
    return CheckThumbnails(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), textures);
  }
  if (mode == QLatin1String("no-thumbnails") && argc >= 4) {
    QCoreApplication app(argc, argv);
    QStringList files;
    for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    return CheckNoThumbnails(QString::fromLocal8Bit(argv[2]), files);
  }
  std::fprintf(stderr,
               "usage: desktop_check screen TEXTURE SHOT.png SECONDS\n"
               "       desktop_check grab SHOT.png\n"
               "       desktop_check thumbnails CACHE SECONDS TEXTURE...\n"
               "       desktop_check no-thumbnails CACHE FILE...\n");
  return 2;
}
