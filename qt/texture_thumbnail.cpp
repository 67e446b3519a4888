// SPDX-License-Identifier: MIT
// A KIO thumbnail creator for textures, for Dolphin and every KDE program
// that shows previews through KIO::PreviewJob.
//
// Why the image thumbnailer's way is not enough: KDE lists folders with
// MIME types guessed from the name alone, and for `*.tex` the name says
// LaTeX (text/x-tex), whose glob outweighs the texture type's so that real
// LaTeX files keep their type. Such a file never reaches an image/*
// thumbnailer. So this creator also takes text/x-tex, looks at the content
// and makes a thumbnail only of what starts with the texture signature; for
// anything else it fails, and the file keeps its own icon.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>

#include "tex_handler.h"

namespace dhtex::qt {
namespace {

// Silent unless asked (QT_LOGGING_RULES=dhtex.thumbnail.info=true): why a
// file got no thumbnail, which for LaTeX is the normal answer.
Q_LOGGING_CATEGORY(ThumbnailLog, "dhtex.thumbnail", QtWarningMsg)

}  // namespace

class TextureThumbnailCreator : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  TextureThumbnailCreator(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    const QString path = request.url().toLocalFile();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
      qCInfo(ThumbnailLog, "no thumbnail for %s: cannot open it (%s)", qUtf8Printable(request.url().toString()),
             qUtf8Printable(file.errorString()));
      return KIO::ThumbnailResult::fail();
    }
    TextureHandler handler;
    handler.setDevice(&file);
    // A texture cut short shows the checkerboard where it ends, as the
    // viewer's picture does: a thumbnail transparent there would be nothing
    // at all, not even the file's icon.
    handler.SetMissingPixels(TextureHandler::MissingPixels::Checkerboard);
    if (!handler.canRead()) {
      qCInfo(ThumbnailLog, "no thumbnail for %s: not a texture", qUtf8Printable(path));
      return KIO::ThumbnailResult::fail();
    }
    QImage picture;
    if (!handler.read(&picture)) {
      qCInfo(ThumbnailLog, "no thumbnail for %s: the texture cannot be read", qUtf8Printable(path));
      return KIO::ThumbnailResult::fail();
    }
    // Smaller pictures stay as they are: a thumbnail is never enlarged. A
    // long thin picture keeps at least one pixel across, where keeping the
    // aspect exactly would leave none (and no image).
    const QSize target = request.targetSize();
    if (target.isValid() && !target.isEmpty() &&
        (picture.width() > target.width() || picture.height() > target.height())) {
      const QSize fitted = picture.size().scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
      picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                    .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    qCInfo(ThumbnailLog, "thumbnail for %s: %dx%d", qUtf8Printable(path), picture.width(), picture.height());
    return KIO::ThumbnailResult::pass(picture);
  }
};

K_PLUGIN_CLASS_WITH_JSON(TextureThumbnailCreator, "dhtexthumbnail.json")

}  // namespace dhtex::qt

#include "texture_thumbnail.moc"
