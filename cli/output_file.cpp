// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <cerrno>

#include "decode/texture.h"
#include "texture_file.h"

namespace dhtex::cli {

namespace {

// An empty `reason` falls back to the system's text for `error_number`; a given one replaces only
// that text, and the number still reaches the caller in the result.
WriteResult Failed(const std::string& path, int error_number, const std::string& reason = {}) {
  return {false, error_number, "cannot write " + path + ": " + (reason.empty() ? os::ErrorText(error_number) : reason)};
}

std::string ForceHint(const OutputOptions& options) { return options.force_offered ? " (--force replaces it)" : ""; }

// A head shorter than the signature counts as no texture, and the length is compared first so that
// unfilled bytes of `head` are never looked at.
bool BeginsWithSignature(const std::string& path) {
  uint8_t head[TextureSignatureLength];
  return ReadFileHead(path, head, sizeof head) == sizeof head && HasTextureSignature(head);
}

}  // namespace

bool InputIdentity(const std::string& path, FileIdentity& identity) {
  os::FileStatus status;
  if (os::StatusOf(path, status) != 0) return false;
  identity = status.identity;
  return true;
}

bool CheckOutput(const std::string& path, const std::vector<FileIdentity>& inputs, const OutputOptions& options,
                 std::string& error) {
  if (path == "-") return true;
  os::FileStatus status;
  if (os::StatusOf(path, status) != 0) return true;  // nothing there yet (or a dangling link)
  // Compares identities, not paths, so another name for the input, such as a symlink, is caught
  // too. This stands before the test of options.force, so force does not lift it.
  for (const FileIdentity& input : inputs) {
    if (input == status.identity) {
      error = path + ": is the same file as the input; refusing to overwrite it";
      return false;
    }
  }
  if (status.kind == os::FileKind::Directory) {
    error = path + ": is a directory";
    return false;
  }
  // Devices and FIFOs leave here, before the signature check would try to read from them.
  if (status.kind != os::FileKind::Regular || options.force) return true;
  if (BeginsWithSignature(path)) {
    error = path + ": is a texture; refusing to overwrite it" + ForceHint(options);
    return false;
  }
  if (status.read_only) {
    error = path + ": is read-only; refusing to replace it" + ForceHint(options);
    return false;
  }
  return true;
}

WriteResult WriteOutput(const std::string& path, const Bytes& bytes, const OutputOptions& options) {
  if (path == "-") {
    const int error_number = os::WriteStandardOutput(bytes);
    if (error_number != 0) return Failed("standard output", error_number);
    return {true, 0, {}};
  }
  os::FileStatus status;
  const bool exists = os::StatusOf(path, status) == 0;
  // Replacing by rename needs write permission on the directory, not on the file, so the file's
  // own read-only state has to be tested here.
  if (exists && status.kind == os::FileKind::Regular && !options.force && status.read_only) {
    return Failed(path, EACCES, "is read-only" + ForceHint(options));
  }
  if (exists && status.kind == os::FileKind::Directory) return Failed(path, EISDIR, "is a directory");
  // A null status tells WriteFile that the name is new.
  const os::WriteOutcome outcome = os::WriteFile(path, bytes, exists ? &status : nullptr, options.in_place);
  // The reason may be empty, or "interrupted" after a signal, which then stands in place of the
  // system's text.
  if (outcome.error != 0) return Failed(outcome.path, outcome.error, outcome.reason);
  return {true, 0, {}};
}

}  // namespace dhtex::cli
