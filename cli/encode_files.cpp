// SPDX-License-Identifier: MIT
// The parts of `dhtex encode` that meet files: finding a picture's original
// in the batch form, and reading both inputs of one job.
#include <algorithm>
#include <cerrno>

#include "decode/texture.h"
#include "encode/encode_like.h"
#include "encode_command.h"
#include "output_file.h"

namespace dhtex::cli {

namespace fs = std::filesystem;

bool FindOriginal(const std::string& like_dir, const fs::path& relative, std::string& original, std::string& reason) {
  const fs::path directory = (os::PathOf(like_dir) / relative).parent_path();
  const std::string stem = os::NameOf(relative.stem());
  // A file system that ignores letter case holds one name for every
  // spelling of the extension; one that does not may hold two names of one
  // file (links), so that names held apart are compared by identity, which
  // can cost far more than asking for a name.
  struct Named {
    std::string path, shown;  // as asked for, and as said
  };
  std::vector<Named> named;
  std::string directory_found;  // a directory with the original's name, said if nothing else is found
  std::vector<std::string> names;
  if (const int error_number = os::NamesInAnyCase(os::NameOf(directory), stem, "tex", names); error_number != 0) {
    reason = "cannot look at " + os::NameOf((directory / os::PathOf(stem + ".tex")).lexically_normal()) + ": " +
             os::ErrorText(error_number);
    return false;
  }
  for (const std::string& name : names) {
    const fs::path candidate = directory / os::PathOf(name);
    const std::string shown = os::NameOf(candidate.lexically_normal());
    os::FileKind kind;
    if (const int error_number = os::KindOf(os::NameOf(candidate), kind); error_number != 0) {
      if (error_number != ENOENT && error_number != ENOTDIR) {
        reason = "cannot look at " + shown + ": " + os::ErrorText(error_number);
        return false;
      }
      continue;
    }
    if (kind == os::FileKind::Directory) {  // a directory is no original
      if (directory_found.empty()) directory_found = shown;
      continue;
    }
    named.push_back({os::NameOf(candidate), shown});
  }
  std::vector<std::string> found;
  if (named.size() == 1) {
    found.push_back(named[0].shown);
  } else {
    std::vector<FileIdentity> identities;
    for (const Named& one : named) {
      os::FileStatus status;
      if (const int error_number = os::StatusOf(one.path, status); error_number != 0) {
        reason = "cannot look at " + one.shown + ": " + os::ErrorText(error_number);
        return false;
      }
      if (std::find(identities.begin(), identities.end(), status.identity) != identities.end()) continue;
      identities.push_back(status.identity);
      found.push_back(one.shown);
    }
  }
  if (found.empty() && !directory_found.empty()) {
    reason = "no original: " + directory_found + " is a directory";
    return false;
  }
  if (found.empty()) {
    reason = "no original: " + os::NameOf((directory / os::PathOf(stem + ".tex")).lexically_normal()) +
             " (in any letter case of .tex) does not exist";
    return false;
  }
  if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    reason = "more than one original: ";
    for (size_t i = 0; i < found.size(); ++i) reason += (i == 0 ? "" : " and ") + found[i];
    reason += " differ only in the letter case of .tex; rename all but one";
    return false;
  }
  original = found[0];
  return true;
}

size_t MostMemoryOfOneEncode() {
  const size_t picture = size_t(MaxPictureSide) * size_t(MaxPictureSide) * 4;
  // The PNG file, its RGBA picture, the original, the new texture, and the
  // writer's decoded copy of the original.
  return MostPngBytes + picture + 2 * size_t(MaxUsefulTextureLength) + picture;
}

bool EncodeFiles(const std::string& edited, const std::string& original_name, bool edited_named,
                 const EncodeOptions& options, Bytes& texture, std::string& warning, std::string& error,
                 EncodeBuffers* buffers) {
  EncodeBuffers own;
  EncodeBuffers& kept = buffers != nullptr ? *buffers : own;
  LoadedTexture& original = kept.original;
  if (!LoadTexture(original_name, original, error)) {
    error = original_name + ": " + error;
    return false;
  }
  Bytes& png = kept.png;
  int64_t png_size = 0;
  // One byte more than the most, so that EncodeLike tells a larger file from
  // one of the most.
  if (!ReadFileBytes(edited, MostPngBytes + 1, png, png_size, error)) {
    if (edited_named) error = edited + ": " + error;
    return false;
  }
  EncodeSummary summary;
  if (!EncodeLike(png, edited_named ? edited : std::string(), original.bytes.data(), original.available(),
                  original_name, texture, summary, error, options, &kept.picture)) {
    return false;
  }
  warning.clear();
  if (summary.alpha_dropped) {
    warning = AlphaDroppedWarning(edited, original.bytes.data(), original.width, original.height, original_name);
  }
  return true;
}

}  // namespace dhtex::cli
