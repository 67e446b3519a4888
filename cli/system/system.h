// SPDX-License-Identifier: MIT
// The command line's one way to the operating system: files read and
// written, folders walked, interrupts, the console, memory and cores, and the
// program's arguments as UTF-8. posix.cpp and windows.cpp implement it; every
// command above it is the same on both. Names are UTF-8 strings everywhere
// (on POSIX: the bytes as they are), and errors are errno values everywhere
// (the Windows side maps its own codes onto them), so that a full disk, a
// missing file or an interrupt is told apart, and said, the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "png/bytes.h"

namespace dhtex::cli::os {

// ---- Errors

// A file that another program holds open without sharing (Windows only).
inline constexpr int kErrorInUse = 0x10000;

// What an error number means, for people: the same words on every system.
std::string ErrorText(int error_number);

// A full disk, a quota reached or a read-only file system: after such an
// error no other file can be written there either.
bool IsDiskFull(int error_number);

// ---- Names

// A name as a path for std::filesystem's lexical operations, and back, with
// '/' between the parts on every system.
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// The same for two names of one file where the system ignores letter case
// (Windows: in upper case), the name itself where it does not.
std::string ComparableName(const std::string& name);

// ---- Files

// A file's identity: its device and inode (Windows: volume serial number and
// file index), so that two names of one file (a hard link, a symlink,
// another letter case) are seen to be one.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : index < other.index;
  }
};

enum class FileKind { Regular, Directory, Other };  // Other: a device, FIFO, terminal

struct FileStatus {
  FileKind kind = FileKind::Other;
  FileIdentity identity;
  bool read_only = false;  // a regular file this process may not write
};

// The status of what `path` names, through symlinks ("-": standard input):
// 0, or the error (ENOENT where nothing is there).
int StatusOf(const std::string& path, FileStatus& status);

// The kind alone of what `path` names, through symlinks: 0, or the error as
// StatusOf gives it. Cheaper where an identity costs more than the file's
// own attributes (Windows asks the volume for its serial number).
int KindOf(const std::string& path, FileKind& kind);

// The names in `directory` that may be `stem` + "." + `extension` with the
// extension in any letter case, as the folder holds them, each once: 0 or
// the error (a folder that is not there holds none). A system that ignores
// letter case answers with one search, whatever case the stem is in; others
// ask for each spelling by name and answer those that are there, or that
// failed otherwise than by not being there (for the caller to say why).
int NamesInAnyCase(const std::string& directory, const std::string& stem, const std::string& extension,
                   std::vector<std::string>& names);

// The names in a folder (not "." and ".."), in no order: 0 or the error.
int ListDirectory(const std::string& path, std::vector<std::string>& names);

// Makes a folder and the folders above it that are missing: 0 or the error.
int MakeDirectories(const std::string& path);

// ---- Reading

struct InputFile {
  intptr_t handle = -1;
  bool standard_input = false;
  bool regular = false;  // a regular file, whose size is known
  int64_t size = 0;      // of a regular file, when opened
};

// Opens a file for reading ("-": standard input), never waiting on a FIFO to
// open; a folder is EISDIR. 0 or the error.
int OpenInput(const std::string& path, InputFile& file);
// Reads up to `count` bytes; `got` 0 at the end. Waits on pipes end at an
// interrupt (EINTR); EAGAIN when nothing came yet. 0 or the error.
int ReadInput(InputFile& file, uint8_t* buffer, size_t count, size_t& got);
// The length of a regular file now, or -1.
int64_t InputLength(InputFile& file);
void CloseInput(InputFile& file);

// Reads up to `size` bytes from the start of a file into `head`, answering
// how many (0 when it cannot be opened); never waits on a FIFO.
size_t ReadHead(const std::string& path, uint8_t* head, size_t size);

// ---- Writing

struct WriteOutcome {
  int error = 0;       // 0 when written
  std::string path;    // the name the failure is said of
  std::string reason;  // where not ErrorText(error)
};

// Writes `bytes` to `path`, which StatusOf found to be `existing` (nullptr:
// nothing there): a regular file (through symlinks: the links stay) is
// replaced in one step by a temporary file beside it that has the old file's
// permissions, or with `in_place` truncated and written (a file this call
// made is removed on failure, an old one left empty); a new name is made the
// same ways; a device, FIFO or terminal is written straight through and
// never replaced. Interrupts stop the write before anything is committed.
WriteOutcome WriteFile(const std::string& path, const Bytes& bytes, const FileStatus* existing, bool in_place);

// Writes everything to standard output: 0 or the error.
int WriteStandardOutput(const Bytes& bytes);

// Before anything writes a file: a write past a file size limit fails as a
// write, instead of ending the program.
void PrepareForWriting();

// ---- The console

enum class Stream { Output, Error };

// Text (UTF-8) to standard output or standard error; on a console, in
// characters the console shows.
void Print(Stream stream, const std::string& text);

// Standard error is a terminal (a console), where a progress line may go.
bool StandardErrorIsTerminal();

// ---- Interrupts

// Takes Ctrl-C and the other requests to stop (SIGINT, SIGTERM, SIGHUP;
// Windows: Ctrl-C, Ctrl-Break, closing the console), those not ignored from
// the start; the first one is recorded, and waits on pipes and terminals end.
// Work then stops at the next point that can stop cleanly (before a job
// starts, before an output is committed), so no partial output is left and
// the program can still say what it did.
void InstallInterruptHandling();

// The first interrupting signal taken (Windows: SIGINT for Ctrl-C and
// Ctrl-Break, SIGHUP for closing the console), or 0.
int InterruptSignal();

// Records `signal` as a handler does, waking whoever waits: the one way an
// interrupt is taken, also for tests where none can be delivered.
void TakeInterrupt(int signal);

// ---- Memory and cores

// The physical memory in bytes (0 if unknown).
size_t PhysicalMemory();
// What this process may still map under an address space limit (ulimit -v),
// or SIZE_MAX where there is none.
size_t AddressSpaceLeft();
// The processors this process may run on, at least 1.
unsigned CoreCount();

}  // namespace dhtex::cli::os

namespace dhtex::cli {

// The program's own main, given its arguments in UTF-8; the system's entry
// point (entry_posix.cpp's main, windows.cpp's wmain) calls it.
int ProgramMain(int argc, char** argv);

}  // namespace dhtex::cli
