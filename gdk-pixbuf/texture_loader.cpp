// SPDX-License-Identifier: MIT
// gdk-pixbuf loader module for textures: GNOME's image programs (Image
// Viewer, gThumb, thumbnailers, GTK file choosers) read pictures through it.
//
// The module keeps the bytes as they arrive, in any chunking. Once the first
// MinTextureLength bytes are in, the header is checked, the size is told and
// the pixbuf is made (fully transparent); once every byte the picture uses is
// in, or the stream ends early, the texture's own RGBA pixels are decoded into
// it. Bytes past what the picture uses are never kept. The same path serves
// loading from a FILE*, which stops reading there too.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "decode/texture.h"

namespace {

using dhtex::MinTextureLength;
using dhtex::TextureCheck;

enum class Stage {
  Header,  // fewer than MinTextureLength bytes so far
  Pixels,  // the pixbuf exists; waiting for the picture's pixel data
  Done,    // pixels decoded; further bytes are ignored
  Failed,  // an error was reported; the module only waits to be stopped
};

struct LoadContext {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;

  Stage stage;
  // The header until it is checked; then `bytes` holds everything kept.
  guint8 header[MinTextureLength];
  guint8* bytes;
  // Bytes kept so far, and the most this texture's picture can use.
  gsize length;
  gsize wanted;
  int32_t width;
  int32_t height;
  GdkPixbuf* pixbuf;
  // What went wrong, kept to answer a stop after a failed increment.
  GError* failure;
};

void Fail(LoadContext* context, GError** error, gint code, const char* format, ...) G_GNUC_PRINTF(4, 5);

void Fail(LoadContext* context, GError** error, gint code, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar* message = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  if (context->failure == nullptr) {
    context->failure = g_error_new_literal(GDK_PIXBUF_ERROR, code, message);
  }
  g_free(message);
  g_set_error_literal(error, context->failure->domain, context->failure->code, context->failure->message);
  context->stage = Stage::Failed;
  g_free(context->bytes);
  context->bytes = nullptr;
  g_clear_object(&context->pixbuf);
}

// Why the texture cannot be shown, in words, as the command line says it.
void FailCheck(LoadContext* context, GError** error, TextureCheck check, gsize available) {
  switch (check) {
    case TextureCheck::Accepted:
      break;
    case TextureCheck::TooShort:
      Fail(context, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
           "Texture too short: %" G_GSIZE_FORMAT " bytes, a texture has at least %d", available,
           static_cast<int>(MinTextureLength));
      return;
    case TextureCheck::NoSignature:
      Fail(context, error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "File is %s", dhtex::TextureCheckReason(check));
      return;
    case TextureCheck::SizeOverLimit:
      Fail(context, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Texture picture size %d x %d is over the limit of %d x %d",
           static_cast<int>(context->width), static_cast<int>(context->height), static_cast<int>(dhtex::MaxPictureSide),
           static_cast<int>(dhtex::MaxPictureSide));
      return;
  }
}

void FreePixels(guchar* pixels, gpointer) { g_free(pixels); }

// An RGBA pixbuf whose rows are exactly width * 4 bytes, the layout the
// decoder writes, or null when the memory cannot be had.
GdkPixbuf* NewRgbaPixbuf(int32_t width, int32_t height) {
  const gsize row_bytes = static_cast<gsize>(width) * 4;
  auto* pixels = static_cast<guchar*>(g_try_malloc_n(row_bytes, static_cast<gsize>(height)));
  if (pixels == nullptr) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                               static_cast<int>(row_bytes), FreePixels, nullptr);
  if (pixbuf == nullptr) g_free(pixels);
  return pixbuf;
}

// The header is in: check it, tell the size, make the pixbuf.
gboolean StartPicture(LoadContext* context, GError** error) {
  const TextureCheck check = dhtex::CheckTexture(context->header, MinTextureLength, &context->width, &context->height);
  if (check != TextureCheck::Accepted) {
    FailCheck(context, error, check, context->length);
    return FALSE;
  }
  if (context->width == 0 || context->height == 0) {
    // A texture may measure 0 pixels, but a pixbuf cannot be empty.
    Fail(context, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Texture picture is empty: %d x %d pixels",
         static_cast<int>(context->width), static_cast<int>(context->height));
    return FALSE;
  }

  if (context->size_func != nullptr) {
    gint asked_width = context->width;
    gint asked_height = context->height;
    context->size_func(&asked_width, &asked_height, context->user_data);
    if (asked_width == 0 || asked_height == 0) {
      // The caller wanted only the size (gdk_pixbuf_get_file_info): stop
      // before anything large is allocated.
      Fail(context, error, GDK_PIXBUF_ERROR_FAILED, "Texture loading stopped: no pixels were asked for");
      return FALSE;
    }
    // Any other size is the GdkPixbufLoader's to scale to.
  }

  const dhtex::Layout layout = dhtex::LayoutOf(context->header, context->width, context->height);
  const gsize complete = static_cast<gsize>(dhtex::DataOffset(layout)) +
                         static_cast<gsize>(dhtex::CompletePixelDataLength(layout, context->width, context->height));
  context->wanted = MAX(complete, static_cast<gsize>(MinTextureLength));
  context->bytes = static_cast<guint8*>(g_try_malloc(context->wanted));
  context->pixbuf = NewRgbaPixbuf(context->width, context->height);
  if (context->bytes == nullptr || context->pixbuf == nullptr) {
    Fail(context, error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load a texture of %d x %d pixels",
         static_cast<int>(context->width), static_cast<int>(context->height));
    return FALSE;
  }
  std::memcpy(context->bytes, context->header, context->length);
  // Until the pixels are in, the picture is transparent, never stale memory.
  gdk_pixbuf_fill(context->pixbuf, 0);
  context->stage = Stage::Pixels;
  if (context->prepared_func != nullptr) context->prepared_func(context->pixbuf, nullptr, context->user_data);
  return TRUE;
}

// Decodes what is in: everything the picture uses, or the start of a texture
// that ends early (the rest stays transparent).
void FinishPicture(LoadContext* context) {
  dhtex::DecodePictureRgba(context->bytes, static_cast<int32_t>(context->length),
                           gdk_pixbuf_get_pixels(context->pixbuf), context->width, context->height);
  g_free(context->bytes);
  context->bytes = nullptr;
  context->stage = Stage::Done;
  if (context->updated_func != nullptr) {
    context->updated_func(context->pixbuf, 0, 0, context->width, context->height, context->user_data);
  }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                   GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  auto* context = static_cast<LoadContext*>(g_try_malloc0(sizeof(LoadContext)));
  if (context == nullptr) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Not enough memory to load a texture");
    return nullptr;
  }
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->stage = Stage::Header;
  context->wanted = MinTextureLength;
  return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  gsize left = size;
  while (true) {
    switch (context->stage) {
      case Stage::Failed:
        g_set_error_literal(error, context->failure->domain, context->failure->code, context->failure->message);
        return FALSE;
      case Stage::Done:
        return TRUE;
      case Stage::Header:
      case Stage::Pixels:
        break;
    }
    const gsize taken = MIN(left, context->wanted - context->length);
    guint8* target = context->stage == Stage::Header ? context->header : context->bytes;
    if (taken > 0) std::memcpy(target + context->length, buffer, taken);
    context->length += taken;
    buffer += taken;
    left -= taken;
    if (context->length < context->wanted) return TRUE;
    if (context->stage == Stage::Header) {
      if (!StartPicture(context, error)) return FALSE;
    } else {
      FinishPicture(context);
    }
  }
}

gboolean StopLoad(gpointer data, GError** error) {
  auto* context = static_cast<LoadContext*>(data);
  gboolean ok = TRUE;
  switch (context->stage) {
    case Stage::Header:
      FailCheck(context, error,
                dhtex::CheckTexture(context->header, static_cast<int32_t>(context->length), &context->width,
                                    &context->height),
                context->length);
      ok = FALSE;
      break;
    case Stage::Pixels:
      FinishPicture(context);
      break;
    case Stage::Done:
      break;
    case Stage::Failed:
      g_set_error_literal(error, context->failure->domain, context->failure->code, context->failure->message);
      ok = FALSE;
      break;
  }
  g_free(context->bytes);
  g_clear_object(&context->pixbuf);
  if (context->failure != nullptr) g_error_free(context->failure);
  g_free(context);
  return ok;
}

// Reads no further than the picture uses: the loading stops there.
GdkPixbuf* LoadFile(FILE* file, GError** error) {
  auto* context = static_cast<LoadContext*>(BeginLoad(nullptr, nullptr, nullptr, nullptr, error));
  if (context == nullptr) return nullptr;
  guchar buffer[1 << 16];
  while (context->stage == Stage::Header || context->stage == Stage::Pixels) {
    const gsize wanted = MIN(sizeof buffer, context->wanted - context->length);
    const size_t n = std::fread(buffer, 1, wanted, file);
    if (n == 0) {
      if (std::ferror(file) != 0) {
        const int saved = errno;
        Fail(context, error, GDK_PIXBUF_ERROR_FAILED, "Could not read the texture: %s",
             g_strerror(saved != 0 ? saved : EIO));
        StopLoad(context, nullptr);
        return nullptr;
      }
      break;
    }
    if (!LoadIncrement(context, buffer, static_cast<guint>(n), error)) {
      StopLoad(context, nullptr);
      return nullptr;
    }
  }
  GdkPixbuf* pixbuf = context->pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(context->pixbuf)) : nullptr;
  if (!StopLoad(context, error)) g_clear_object(&pixbuf);
  return pixbuf;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
  module->load = LoadFile;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern signature[] = {
      {const_cast<gchar*>(dhtex::TextureSignature), nullptr, 100},
      {nullptr, nullptr, 0},
  };
  static const gchar* mime_types[] = {"image/x-talvor-texture", nullptr};
  static const gchar* extensions[] = {"tex", nullptr};

  info->name = const_cast<gchar*>("tex");
  info->signature = signature;
  info->domain = const_cast<gchar*>("dhtex");
  info->description = const_cast<gchar*>("Talvor texture");
  info->mime_types = const_cast<gchar**>(mime_types);
  info->extensions = const_cast<gchar**>(extensions);
  // Read-only, and nothing is shared between loads.
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = nullptr;
}

}  // extern "C"
