// SPDX-License-Identifier: MIT
// GIMP 2.10 file plug-in for textures: File > Open shows the texture's own
// pixels (what `dhtex convert --alpha` gives) as one layer, and File > Export
// or Overwrite writes it back the way `dhtex encode --like` does, keeping
// every block and raw pixel the picture left as it was byte for byte.
//
// The texture that was opened travels with the image as a persistent parasite
// (so it survives XCF files): it is the original that export encodes like.
// An image without it has no header, layout or FormatWord to write, and is
// refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "decode/texture.h"
#include "encode/encode_like.h"
#include "stream/read_up_to.h"

namespace {

constexpr char LoadProcedure[] = "file-dhtex-load";
constexpr char ThumbnailProcedure[] = "file-dhtex-load-thumb";
constexpr char ExportProcedure[] = "file-dhtex-save";
constexpr char MimeType[] = "image/x-talvor-texture";
// GIMP splits a magic rule at spaces and commas: the signature's spaces go
// as octal escapes, which GIMP's matcher turns back into spaces.
constexpr char MagicRule[] = "0,string,Talvor\\040Texture\\040file";
// The texture an image came from, header and pixel data as read.
constexpr char OriginalParasite[] = "dhtex-original";
constexpr char NoOriginal[] =
    "export needs the texture this picture came from: open the texture and paste your picture into it";

// libgimp's tables take text as gchar* that it never writes.
gchar* Text(const char* text) { return const_cast<gchar*>(text); }

void Query() {
  static const GimpParamDef load_arguments[] = {
      {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to load")},
      {GIMP_PDB_STRING, Text("raw-filename"), Text("The name of the file to load")},
  };
  static const GimpParamDef load_results[] = {
      {GIMP_PDB_IMAGE, Text("image"), Text("Output image")},
  };
  static const GimpParamDef thumbnail_arguments[] = {
      {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to load")},
      {GIMP_PDB_INT32, Text("thumb-size"), Text("Preferred thumbnail size")},
  };
  static const GimpParamDef thumbnail_results[] = {
      {GIMP_PDB_IMAGE, Text("image"), Text("Thumbnail image")},
      {GIMP_PDB_INT32, Text("image-width"), Text("Width of full-sized image")},
      {GIMP_PDB_INT32, Text("image-height"), Text("Height of full-sized image")},
  };
  static const GimpParamDef export_arguments[] = {
      {GIMP_PDB_INT32, Text("run-mode"), Text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_IMAGE, Text("image"), Text("Input image")},
      {GIMP_PDB_DRAWABLE, Text("drawable"), Text("Drawable to export")},
      {GIMP_PDB_STRING, Text("filename"), Text("The name of the file to export the image in")},
      {GIMP_PDB_STRING, Text("raw-filename"), Text("The name of the file to export the image in")},
  };

  gimp_install_procedure(LoadProcedure, "Loads Talvor textures",
                         "Loads a Talvor texture (\"Talvor Texture file\", *.tex) as one layer of its own pixels, "
                         "with the texture kept in the image for export",
                         "dhtex", "dhtex", "2027", "Talvor texture", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(load_arguments),
                         G_N_ELEMENTS(load_results), load_arguments, load_results);
  gimp_register_file_handler_mime(LoadProcedure, MimeType);
  gimp_register_magic_load_handler(LoadProcedure, "tex", "", MagicRule);

  gimp_install_procedure(ThumbnailProcedure, "Loads a preview of a Talvor texture",
                         "Loads a Talvor texture's pixels for the Open dialog's preview", "dhtex", "dhtex", "2027",
                         nullptr, nullptr, GIMP_PLUGIN, G_N_ELEMENTS(thumbnail_arguments),
                         G_N_ELEMENTS(thumbnail_results), thumbnail_arguments, thumbnail_results);
  gimp_register_thumbnail_loader(LoadProcedure, ThumbnailProcedure);

  gimp_install_procedure(ExportProcedure, "Exports Talvor textures",
                         "Writes the picture back into the texture it was opened from: the header is kept byte for "
                         "byte, and so is every 4 x 4 block or raw pixel that the picture did not change",
                         "dhtex", "dhtex", "2027", "Talvor texture", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                         G_N_ELEMENTS(export_arguments), 0, export_arguments, nullptr);
  gimp_register_file_handler_mime(ExportProcedure, MimeType);
  gimp_register_save_handler(ExportProcedure, "tex", "");
}

// ---- Loading ----------------------------------------------------------------

struct FileSource {
  FILE* file;
  int error;  // errno of a failed read
};

dhtex::SourceStatus ReadFromFile(void* source, uint8_t* buffer, size_t count, size_t* got) {
  auto* from = static_cast<FileSource*>(source);
  *got = std::fread(buffer, 1, count, from->file);
  if (*got > 0) return dhtex::SourceStatus::Data;
  if (std::ferror(from->file)) {
    from->error = errno;
    return dhtex::SourceStatus::Error;
  }
  return dhtex::SourceStatus::End;
}

// The file's bytes up to the most a texture's decoder reads; false with
// `error` set when it cannot be read.
bool ReadTextureFile(const char* filename, std::vector<uint8_t>& bytes, GError** error) {
  FileSource source{g_fopen(filename, "rb"), 0};
  if (source.file == nullptr) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "Could not open '%s' for reading: %s",
                gimp_filename_to_utf8(filename), g_strerror(code));
    return false;
  }
  const dhtex::ReadUpToResult result = dhtex::ReadUpTo(ReadFromFile, &source,
                                                       static_cast<size_t>(dhtex::MaxUsefulTextureLength), bytes);
  std::fclose(source.file);
  switch (result) {
    case dhtex::ReadUpToResult::Whole:
    case dhtex::ReadUpToResult::EndedEarly:
      return true;
    case dhtex::ReadUpToResult::Failed:
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(source.error), "Could not read '%s': %s",
                  gimp_filename_to_utf8(filename), g_strerror(source.error));
      return false;
    case dhtex::ReadUpToResult::OutOfMemory:
      break;
  }
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "Not enough memory to read '%s'",
              gimp_filename_to_utf8(filename));
  return false;
}

const char* LayoutText(dhtex::Layout layout) {
  switch (layout) {
    case dhtex::Layout::BlockColourOnly:
      return "block, colour only (8-byte blocks)";
    case dhtex::Layout::BlockExplicitAlpha:
      return "block, explicit alpha (16-byte blocks)";
    case dhtex::Layout::Raw4:
      return "raw, 4 bytes a pixel (blue, green, red, alpha)";
    case dhtex::Layout::Raw3:
      return "raw, 3 bytes a pixel (blue, green, red)";
    case dhtex::Layout::Raw2:
      return "raw, 2 bytes a pixel (5:5:5)";
  }
  return "";  // not reached: a Layout is one of the five
}

// Bytes of the texture that export can use: the header, complete pixel data
// and the two bytes after it that raw data of 3- or 2-byte pixels keeps.
// Whatever follows is never read, and is not stored in the image.
size_t OriginalLength(dhtex::Layout layout, int32_t width, int32_t height, size_t available) {
  const size_t useful = static_cast<size_t>(dhtex::DataOffset(layout)) +
                        static_cast<size_t>(dhtex::CompletePixelDataLength(layout, width, height)) + 2;
  return MIN(available, MAX(useful, static_cast<size_t>(dhtex::MinTextureLength)));
}

void AttachParasite(gint32 image, const char* name, size_t length, const void* data) {
  GimpParasite* parasite = gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT, static_cast<guint32>(length), data);
  gimp_image_attach_parasite(image, parasite);
  gimp_parasite_free(parasite);
}

// Loads the texture as a new image (-1 with `error` set on failure). With
// `keep_original` the texture goes with it for export; a preview needs only
// the pixels.
gint32 LoadTexture(const char* filename, bool keep_original, int32_t* width_out, int32_t* height_out, GError** error) {
  std::vector<uint8_t> bytes;
  if (!ReadTextureFile(filename, bytes, error)) return -1;
  const char* shown = gimp_filename_to_utf8(filename);
  const auto available = static_cast<int32_t>(bytes.size());
  int32_t width = 0, height = 0;
  switch (dhtex::CheckTexture(bytes.data(), available, &width, &height)) {
    case dhtex::TextureCheck::Accepted:
      break;
    case dhtex::TextureCheck::TooShort:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                  "'%s' is too short for a texture: %d bytes, a texture has at least %d", shown,
                  static_cast<int>(available), static_cast<int>(dhtex::MinTextureLength));
      return -1;
    case dhtex::TextureCheck::NoSignature:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "'%s': %s", shown,
                  dhtex::TextureCheckReason(dhtex::TextureCheck::NoSignature));
      return -1;
    case dhtex::TextureCheck::SizeOverLimit:
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                  "'%s' is a texture of %d x %d pixels, over the limit of %d x %d", shown, static_cast<int>(width),
                  static_cast<int>(height), static_cast<int>(dhtex::MaxPictureSide),
                  static_cast<int>(dhtex::MaxPictureSide));
      return -1;
  }
  if (width == 0 || height == 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "'%s' is a texture of %d x %d pixels: there is no picture",
                shown, static_cast<int>(width), static_cast<int>(height));
    return -1;
  }

  const size_t pixel_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* rgba = static_cast<uint8_t*>(g_try_malloc(pixel_bytes));
  if (rgba == nullptr) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "Not enough memory for '%s', %d x %d pixels", shown,
                static_cast<int>(width), static_cast<int>(height));
    return -1;
  }
  dhtex::DecodePictureRgba(bytes.data(), available, rgba, width, height);

  const gint32 image = gimp_image_new(width, height, GIMP_RGB);
  gimp_image_set_filename(image, filename);
  gchar* base = g_path_get_basename(shown);
  const gint32 layer = gimp_layer_new(image, base, width, height, GIMP_RGBA_IMAGE, 100.0,
                                      gimp_image_get_default_new_layer_mode(image));
  g_free(base);
  gimp_image_insert_layer(image, layer, -1, 0);
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, babl_format("R'G'B'A u8"), rgba, GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);
  g_free(rgba);

  const dhtex::Layout layout = dhtex::LayoutOf(bytes.data(), width, height);
  const long needed = static_cast<long>(dhtex::CompletePixelDataLength(layout, width, height));
  const long held = MAX(0L, MIN(needed, static_cast<long>(available) - dhtex::DataOffset(layout)));
  gchar* comment = g_strdup_printf(
      "Talvor texture: %s, %d x %d pixels, FormatWord 0x%08X; %ld of %ld bytes of pixel data", LayoutText(layout),
      static_cast<int>(width), static_cast<int>(height), static_cast<unsigned>(dhtex::FormatWord(bytes.data())), held,
      needed);
  AttachParasite(image, "gimp-comment", std::strlen(comment) + 1, comment);
  g_free(comment);
  if (keep_original) {
    AttachParasite(image, OriginalParasite, OriginalLength(layout, width, height, bytes.size()), bytes.data());
  }
  *width_out = width;
  *height_out = height;
  return image;
}

// ---- Exporting ----------------------------------------------------------------

// Writes `bytes` to a new file beside `filename` and renames it into place,
// so `filename` is either the old file or the whole new one. A symlink's
// target is replaced; an existing file keeps its permission bits.
bool WriteFileInPlace(const char* filename, const std::vector<uint8_t>& bytes, GError** error) {
  const char* shown = gimp_filename_to_utf8(filename);
  char* resolved = realpath(filename, nullptr);
  const std::string target = resolved != nullptr ? resolved : filename;
  std::free(resolved);
  GStatBuf old{};
  const bool exists = g_stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not export '%s': not a regular file", shown);
    return false;
  }
  gchar* folder = g_path_get_dirname(target.c_str());
  gchar* temporary = g_build_filename(folder, ".dhtex-XXXXXX", nullptr);
  g_free(folder);
  const int fd = g_mkstemp_full(temporary, O_WRONLY, 0666);
  if (fd < 0) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "Could not export '%s': %s", shown,
                g_strerror(code));
    g_free(temporary);
    return false;
  }
  int code = 0;
  size_t written = 0;
  while (written < bytes.size() && code == 0) {
    const ssize_t step = write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno != EINTR) code = errno;
    if (step > 0) written += static_cast<size_t>(step);
  }
  if (code == 0 && exists && fchmod(fd, old.st_mode & 07777) != 0) code = errno;
  if (code == 0 && fsync(fd) != 0) code = errno;
  if (close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && g_rename(temporary, target.c_str()) != 0) code = errno;
  if (code != 0) {
    g_unlink(temporary);
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "Could not export '%s': %s", shown,
                g_strerror(code));
  }
  g_free(temporary);
  return code == 0;
}

// Encodes the drawable's pixels like the texture kept with `image` and writes
// the result to `filename`.
bool ExportTexture(gint32 image, gint32 drawable, const char* filename, GError** error) {
  GimpParasite* parasite = gimp_image_get_parasite(image, OriginalParasite);
  if (parasite == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, NoOriginal);
    return false;
  }
  const auto* original = static_cast<const uint8_t*>(gimp_parasite_data(parasite));
  const auto original_length = static_cast<int32_t>(MIN(gimp_parasite_data_size(parasite), guint32{INT32_MAX}));

  const gint width = gimp_drawable_width(drawable);
  const gint height = gimp_drawable_height(drawable);
  // A picture larger than any texture cannot match the original's size, and
  // EncodeLikeRgba refuses it before reading any pixel: it is not read.
  std::vector<uint8_t> rgba;
  bool ok = true;
  std::string message;
  try {
    if (width > 0 && height > 0 && width <= dhtex::MaxPictureSide && height <= dhtex::MaxPictureSide) {
      rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
      gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, babl_format("R'G'B'A u8"), rgba.data(),
                      GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      g_object_unref(buffer);
    }
    std::vector<uint8_t> texture;
    dhtex::EncodeSummary summary;
    ok = dhtex::EncodeLikeRgba(rgba.data(), width, height, "the picture", original, original_length,
                               "the texture it came from", texture, summary, message);
    if (ok && summary.alpha_dropped) {
      g_message("The picture has alpha below 255, but '%s' holds %s, which keep no alpha: it was dropped",
                gimp_filename_to_utf8(filename), dhtex::LayoutWithoutAlpha(original, width, height).c_str());
    }
    if (ok) ok = WriteFileInPlace(filename, texture, error);
  } catch (const std::bad_alloc&) {
    ok = false;
    message = "not enough memory to export the texture";
  }
  gimp_parasite_free(parasite);
  if (!ok && !message.empty()) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not export '%s': %s", gimp_filename_to_utf8(filename),
                message.c_str());
  }
  return ok;
}

// ---- The entry ------------------------------------------------------------------

void Run(const gchar* name, gint parameter_count, const GimpParam* parameters, gint* result_count,
         GimpParam** results) {
  static GimpParam values[4];
  *results = values;
  *result_count = 1;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  gegl_init(nullptr, nullptr);

  GError* error = nullptr;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  if (std::strcmp(name, LoadProcedure) == 0 && parameter_count >= 2) {
    int32_t width = 0, height = 0;
    const gint32 image = LoadTexture(parameters[1].data.d_string, true, &width, &height, &error);
    if (image != -1) {
      *result_count = 2;
      values[1].type = GIMP_PDB_IMAGE;
      values[1].data.d_image = image;
    }
  } else if (std::strcmp(name, ThumbnailProcedure) == 0 && parameter_count >= 1) {
    int32_t width = 0, height = 0;
    const gint32 image = LoadTexture(parameters[0].data.d_string, false, &width, &height, &error);
    if (image != -1) {
      *result_count = 4;
      values[1].type = GIMP_PDB_IMAGE;
      values[1].data.d_image = image;
      values[2].type = GIMP_PDB_INT32;
      values[2].data.d_int32 = width;
      values[3].type = GIMP_PDB_INT32;
      values[3].data.d_int32 = height;
    }
  } else if (std::strcmp(name, ExportProcedure) == 0 && parameter_count >= 4) {
    const auto run_mode = static_cast<GimpRunMode>(parameters[0].data.d_int32);
    const gint32 image = parameters[1].data.d_image;
    gint32 exported_image = image;
    gint32 drawable = parameters[2].data.d_drawable;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (run_mode == GIMP_RUN_INTERACTIVE || run_mode == GIMP_RUN_WITH_LAST_VALS) {
      // As GIMP's other exporters: the visible layers merged, in RGB.
      gimp_ui_init("file-dhtex", FALSE);
      exported = gimp_export_image(
          &exported_image, &drawable, "Talvor texture",
          static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_ALPHA));
    }
    if (exported == GIMP_EXPORT_CANCEL) {
      status = GIMP_PDB_CANCEL;
    } else {
      // The texture is looked for on the image the user has, whatever the
      // export made of it.
      GimpParasite* parasite = gimp_image_get_parasite(image, OriginalParasite);
      if (parasite != nullptr && exported_image != image) gimp_image_attach_parasite(exported_image, parasite);
      gimp_parasite_free(parasite);
      ExportTexture(exported_image, drawable, parameters[3].data.d_string, &error);
    }
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(exported_image);
  } else {
    return;  // GIMP_PDB_CALLING_ERROR
  }

  if (error != nullptr) {
    status = GIMP_PDB_EXECUTION_ERROR;
    *result_count = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = error->message;  // kept for GIMP to read after Run returns
  }
  values[0].data.d_status = status;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
