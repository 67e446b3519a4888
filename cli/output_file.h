// SPDX-License-Identifier: MIT
// Writing one output safely, whatever the path names: a regular file is
// replaced atomically and keeps its permission bits; a symlink is followed
// and its target replaced (the link stays); a device, FIFO or "-" (standard
// output) is written straight through; nothing that is not a regular file is
// ever unlinked or replaced. Interrupts (interrupt.h) abort the write before
// anything is committed.
//
//   OutputOptions options;               // --force sets options.force
//   std::string error;
//   if (!CheckOutput(path, {InputIdentity(input)}, options, error)) ...   // before any work
//   const WriteResult result = WriteOutput(path, bytes, options);          // after it
#pragma once

#include <string>
#include <vector>

#include "png/bytes.h"
#include "system/system.h"

namespace dhtex::cli {

struct OutputOptions {
  // Replace read-only files and files that are textures.
  bool force = false;
  // Write into the path itself (truncate, then write), for a reader that holds
  // the file open, as thumbnailers do; on failure a file this call created is
  // removed, an existing one left empty. Otherwise replace it atomically.
  bool in_place = false;
  // The command has --force, so a refusal may point to it.
  bool force_offered = true;
};

using os::FileIdentity;

// The identity of an input file ("-": standard input); false if it has none.
bool InputIdentity(const std::string& path, FileIdentity& identity);

// Before any work: refuses an output that is the same file as one of
// `inputs`, a directory, an existing file that begins with the texture
// signature, or a read-only file (the last two unless options.force), saying
// which.
bool CheckOutput(const std::string& path, const std::vector<FileIdentity>& inputs, const OutputOptions& options,
                 std::string& error);

struct WriteResult {
  bool ok = false;
  // The errno of the failure (0 when it was no system error, or ok), so that
  // callers can tell a full disk (ENOSPC, EROFS) from a bad file (system.h).
  int system_error = 0;
  std::string error;  // for people: "cannot write PATH: reason"
};

// Writes `bytes` to `path` ("-": standard output) as the header says.
WriteResult WriteOutput(const std::string& path, const Bytes& bytes, const OutputOptions& options);

}  // namespace dhtex::cli
