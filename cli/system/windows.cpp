// SPDX-License-Identifier: MIT
// The system layer on Windows: UTF-16 names in the \\?\ form (no 260
// character limit), handles, a temporary file beside each output put in
// place by ReplaceFileW or MoveFileExW, a console control handler, and the
// console written in UTF-16. Error codes are mapped onto errno values and
// said in the words the POSIX layer uses, so that messages are the same.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <iterator>

#include "system.h"

namespace dhtex::cli::os {

namespace {

// The signal numbers a POSIX system gives the same requests, so that the
// exit status says the same: Ctrl-C and Ctrl-Break 130, a closed console 129.
constexpr int kInterruptSignal = 2;
constexpr int kHangUpSignal = 1;
// Not in mingw-w64's headers.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

std::atomic<int> taken_signal{0};
// Set once an interrupt was taken: waits on pipes and consoles end on it.
HANDLE interrupt_event = nullptr;
// Set when the program has finished, so that a handler that must hold the
// process open (a console being closed) lets it go.
HANDLE finished_event = nullptr;

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(std::max(length, 0)), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const wchar_t* text, size_t size) {
  if (size == 0) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(std::max(length, 0)), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text, int(size), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// errno values for the system's error codes.
int ErrorFrom(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return kErrorInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

int LastError() { return ErrorFrom(GetLastError()); }

// How a name reaches the system: a device (NUL, CON, COM1, nul.png) as the
// device itself, everything else as a full path in the \\?\ form, which has
// no length limit and takes the name exactly as it is.
struct SystemPath {
  std::wstring path;
  bool device = false;
};

SystemPath SystemPathOf(const std::string& name) {
  std::wstring wide = Widen(name);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.rfind(L"\\\\?\\", 0) == 0) return {wide, false};
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {wide, false};
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  full.resize(length);
  if (full.rfind(L"\\\\.\\", 0) == 0) return {full, true};
  if (full.rfind(L"\\\\", 0) == 0) return {L"\\\\?\\UNC\\" + full.substr(2), false};
  return {L"\\\\?\\" + full, false};
}

// The folder a path is in, in the same form.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

HANDLE OpenForQuery(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// `identity` asks for the volume serial number and the file index too,
// which Wine answers from its mount manager, a round trip to another process
// for every file: only where files are compared.
int StatusOfHandle(HANDLE handle, FileStatus& status, bool identity = true) {
  status = {};
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastError();
    // A device or pipe has no file index: an identity of its own, never
    // another's (handle values are used again once closed).
    static std::atomic<uint64_t> devices{0};
    status.kind = FileKind::Other;
    status.identity = {UINT64_MAX, ++devices};
    return 0;
  }
  DWORD attributes = 0;
  if (identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return LastError();
    status.identity = {information.dwVolumeSerialNumber,
                       uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    attributes = information.dwFileAttributes;
  } else {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return LastError();
    attributes = basic.FileAttributes;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileKind::Directory;
  } else {
    status.kind = FileKind::Regular;
    status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  return 0;
}

int StatusOfPath(const std::string& path, FileStatus& status, bool identity) {
  if (path == "-") return StatusOfHandle(GetStdHandle(STD_INPUT_HANDLE), status, identity);
  const HANDLE handle = OpenForQuery(SystemPathOf(path).path);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  const int error_number = StatusOfHandle(handle, status, identity);
  CloseHandle(handle);
  return error_number;
}

bool Interrupted() { return taken_signal.load(std::memory_order_acquire) != 0; }

// Writes everything, in pieces, looking for an interrupt between them.
int WriteAll(HANDLE handle, const Bytes& bytes) {
  constexpr size_t kPiece = size_t(1) << 20;
  size_t written = 0;
  while (written < bytes.size()) {
    if (Interrupted()) return EINTR;
    const DWORD piece = DWORD(std::min(kPiece, bytes.size() - written));
    DWORD n = 0;
    if (!::WriteFile(handle, bytes.data() + written, piece, &n, nullptr)) return LastError();
    if (n == 0) return EIO;
    written += n;
  }
  return 0;
}

WriteOutcome Failed(const std::string& path, int error_number, const std::string& reason = {}) {
  return {error_number, path, reason};
}

WriteOutcome WriteStraightThrough(const std::string& name, const std::wstring& path, const Bytes& bytes) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed(name, LastError());
  const int error_number = WriteAll(handle, bytes);
  CloseHandle(handle);
  if (error_number != 0) return Failed(name, error_number);
  return {};
}

// Truncates and writes the file itself. A file this call created is removed
// on failure, an existing one left empty rather than half-written.
WriteOutcome WriteInPlace(const std::string& name, const std::wstring& path, const Bytes& bytes) {
  bool created = true;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed(name, LastError());
  int error_number = WriteAll(handle, bytes);
  if (error_number != 0 && !created) {
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
  }
  CloseHandle(handle);
  if (error_number != 0) {
    if (created) DeleteFileW(path.c_str());
    return Failed(name, error_number);
  }
  return {};
}

// A short hidden name beside the target: ".dhtex-" and six letters.
std::wstring HiddenNameIn(const std::wstring& folder) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t count = counter++;
  uint64_t seed = uint64_t(GetCurrentProcessId()) * uint64_t{0x9E3779B97F4A7C15} ^
                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  count * uint64_t{0xD1B54A32D192ED03};
  std::wstring name = folder + L"\\.dhtex-";
  for (int i = 0; i < 6; ++i) {
    name += L"abcdefghijklmnopqrstuvwxyz0123456789"[seed % 36];
    seed /= 36;
  }
  return name;
}

// The file an existing path ends at, through symlinks and junctions, so that
// the links stay links.
std::wstring FinalPathOf(const std::wstring& path) {
  const HANDLE handle = OpenForQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return path;
  wchar_t buffer[32768];
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer, DWORD(std::size(buffer)), FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0 || length >= std::size(buffer)) return path;
  return std::wstring(buffer, length);
}

WriteOutcome ReplaceSafely(const std::string& name, const std::wstring& target, const Bytes& bytes,
                           const FileStatus* existing) {
  const std::wstring folder = FolderOf(target);
  std::wstring hidden;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    hidden = HiddenNameIn(folder);
    handle = CreateFileW(hidden.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const int error_number = LastError();
    // A folder closed to us around a file open to us: write the file itself.
    if (error_number == EACCES && existing != nullptr && !existing->read_only) {
      const HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return WriteInPlace(name, target, bytes);
      }
    }
    return Failed(name, error_number);
  }
  auto give_up = [&](int error_number) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    DeleteFileW(hidden.c_str());
    return Failed(name, error_number, error_number == EINTR ? "interrupted" : std::string());
  };
  int error_number = WriteAll(handle, bytes);
  if (error_number == 0 && !FlushFileBuffers(handle)) error_number = LastError();
  if (error_number != 0) return give_up(error_number);
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  if (Interrupted()) return give_up(EINTR);
  if (existing == nullptr) {
    if (!MoveFileExW(hidden.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return give_up(LastError());
    }
    return {};
  }
  // ReplaceFileW gives the new file the old one's attributes and ACL; it
  // cannot replace a read-only file (only --force gets here with one), which
  // is read-only again afterwards.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  bool replaced = ReplaceFileW(target.c_str(), hidden.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                               nullptr) != 0;
  DWORD code = replaced ? ERROR_SUCCESS : GetLastError();
  // Where the file system cannot replace (ERROR_UNABLE_TO_MOVE_REPLACEMENT
  // leaves both as they were), a plain rename over the old file.
  if (!replaced && code != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && code != ERROR_SHARING_VIOLATION &&
      code != ERROR_LOCK_VIOLATION) {
    replaced = MoveFileExW(hidden.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced) code = GetLastError();
  }
  if (read_only) SetFileAttributesW(target.c_str(), attributes);
  if (!replaced) return give_up(ErrorFrom(code));
  return {};
}

BOOL WINAPI TakeControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      TakeInterrupt(kInterruptSignal);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: it waits (Windows allows
      // some 5 seconds) for the work to stop cleanly.
      TakeInterrupt(kHangUpSignal);
      if (finished_event != nullptr) WaitForSingleObject(finished_event, 4500);
      return TRUE;
    default:
      return FALSE;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::string ErrorText(int error_number) {
  switch (error_number) {
    case kErrorInUse:
      return "in use by another program, which does not share it";
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case ENOSPC:
      return "No space left on device";
    case EROFS:
      return "Read-only file system";
    case EISDIR:
      return "Is a directory";
    case ENOTDIR:
      return "Not a directory";
    case EEXIST:
      return "File exists";
    case ENOMEM:
      return "Cannot allocate memory";
    case EINTR:
      return "Interrupted system call";
    case EPIPE:
      return "Broken pipe";
    case EBADF:
      return "Bad file descriptor";
    case ENAMETOOLONG:
      return "File name too long";
    case EFBIG:
      return "File too large";
    case EINVAL:
      return "Invalid argument";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EIO:
      return "Input/output error";
    default:
      return "error " + std::to_string(error_number);
  }
}

bool IsDiskFull(int error_number) { return error_number == ENOSPC || error_number == EROFS; }

std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string ComparableName(const std::string& name) {
  const std::wstring wide = Widen(name);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), upper.data(),
                                   int(upper.size()), nullptr, nullptr, 0);
  return Narrow(upper.data(), size_t(std::max(length, 0)));
}

int StatusOf(const std::string& path, FileStatus& status) { return StatusOfPath(path, status, true); }

int KindOf(const std::string& path, FileKind& kind) {
  FileStatus status;
  const int error_number = StatusOfPath(path, status, false);
  kind = status.kind;
  return error_number;
}

int NamesInAnyCase(const std::string& directory, const std::string& stem, const std::string& extension,
                   std::vector<std::string>& names) {
  names.clear();
  // One search of the folder: Wine looks for every name in another letter
  // case than the folder holds by reading the whole folder, so that asking
  // for each spelling would read it as many times. The pattern matches
  // short names too: only names of the stem and the extension count.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(SystemPathOf(directory + "/" + stem + ".*").path.c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const int error_number = LastError();
    return error_number == ENOENT || error_number == ENOTDIR ? 0 : error_number;
  }
  const std::string wanted = ComparableName(stem + "." + extension);
  int error_number = 0;
  do {
    const std::string name = Narrow(found.cFileName, wcslen(found.cFileName));
    if (ComparableName(name) == wanted && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error_number = LastError();
  FindClose(search);
  return error_number;
}

int ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  const SystemPath folder = SystemPathOf(path);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW((folder.path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return LastError();
  int error_number = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name.data(), name.size()));
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error_number = LastError();
  FindClose(search);
  return error_number;
}

int MakeDirectories(const std::string& path) {
  FileKind kind;
  if (KindOf(path, kind) == 0) return kind == FileKind::Directory ? 0 : EEXIST;
  const std::string parent = NameOf(PathOf(path).parent_path());
  if (!parent.empty() && parent != path) {
    if (const int error_number = MakeDirectories(parent); error_number != 0) return error_number;
  }
  if (CreateDirectoryW(SystemPathOf(path).path.c_str(), nullptr)) return 0;
  const int error_number = LastError();
  // Made meanwhile by someone else: as good.
  if (error_number == EEXIST && KindOf(path, kind) == 0 && kind == FileKind::Directory) return 0;
  return error_number;
}

int OpenInput(const std::string& path, InputFile& file) {
  file = {};
  file.standard_input = path == "-";
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (!file.standard_input) {
    handle = CreateFileW(SystemPathOf(path).path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
  } else if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  file.handle = reinterpret_cast<intptr_t>(handle);
  FileStatus status;
  int error_number = StatusOfHandle(handle, status, false);
  // A standard input that is a file may not answer for itself (Wine's, made
  // from a Unix descriptor, tells no identity): its type is enough to read it.
  if (error_number != 0 && file.standard_input && GetFileType(handle) == FILE_TYPE_DISK) {
    status.kind = FileKind::Regular;
    error_number = 0;
  }
  if (error_number == 0 && status.kind == FileKind::Directory) error_number = EISDIR;
  if (error_number != 0) {
    CloseInput(file);
    return error_number;
  }
  file.regular = status.kind == FileKind::Regular;
  LARGE_INTEGER size{};
  if (file.regular && GetFileSizeEx(handle, &size)) file.size = size.QuadPart;
  return 0;
}

int ReadInput(InputFile& file, uint8_t* buffer, size_t count, size_t& got) {
  got = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  const DWORD wanted = DWORD(std::min<size_t>(count, size_t(1) << 30));
  if (!file.regular) {
    if (Interrupted()) return EINTR;
    if (GetFileType(handle) == FILE_TYPE_PIPE) {
      // A pipe is looked at until it has bytes, so that an interrupt is seen.
      // (A pipe that cannot be looked at, as Wine's from a Unix pipe, is
      // read and waited on in ReadFile.)
      DWORD available = 0;
      const bool looked = PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) != 0;
      const DWORD code = looked ? ERROR_SUCCESS : GetLastError();
      if (code == ERROR_BROKEN_PIPE) return 0;
      if (!looked && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION) return ErrorFrom(code);
      if (looked && available == 0) {
        WaitForSingleObject(interrupt_event, 10);
        return Interrupted() ? EINTR : EAGAIN;
      }
    }
  }
  DWORD n = 0;
  if (!ReadFile(handle, buffer, wanted, &n, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return ErrorFrom(code);
  }
  got = n;
  return 0;
}

int64_t InputLength(InputFile& file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(reinterpret_cast<HANDLE>(file.handle), &size) ? int64_t(size.QuadPart) : -1;
}

void CloseInput(InputFile& file) {
  if (!file.standard_input && file.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
}

size_t ReadHead(const std::string& path, uint8_t* head, size_t size) {
  const HANDLE handle = CreateFileW(SystemPathOf(path).path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  size_t got = 0;
  // Only files on a disk: a device or pipe could wait for ever.
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    while (got < size) {
      DWORD n = 0;
      if (!ReadFile(handle, head + got, DWORD(size - got), &n, nullptr) || n == 0) break;
      got += n;
    }
  }
  CloseHandle(handle);
  return got;
}

WriteOutcome WriteFile(const std::string& path, const Bytes& bytes, const FileStatus* existing, bool in_place) {
  const SystemPath target = SystemPathOf(path);
  // A device is written, never replaced; one that is not there is refused.
  if (target.device || (existing != nullptr && existing->kind == FileKind::Other)) {
    return WriteStraightThrough(path, target.path, bytes);
  }
  const std::wstring final_path = existing != nullptr ? FinalPathOf(target.path) : target.path;
  if (in_place) return WriteInPlace(path, final_path, bytes);
  return ReplaceSafely(path, final_path, bytes, existing);
}

int WriteStandardOutput(const Bytes& bytes) {
  std::fflush(stdout);
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

void PrepareForWriting() {}

void Print(Stream stream, const std::string& text) {
  FILE* file = stream == Stream::Output ? stdout : stderr;
  const HANDLE handle = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (IsConsole(handle)) {
    std::fflush(file);
    const std::wstring wide = Widen(text);
    size_t written = 0;
    while (written < wide.size()) {
      DWORD n = 0;
      if (!WriteConsoleW(handle, wide.data() + written, DWORD(std::min<size_t>(wide.size() - written, 8192)), &n,
                         nullptr) ||
          n == 0) {
        break;
      }
      written += n;
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file);
  if (stream == Stream::Error) std::fflush(file);
}

bool StandardErrorIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

void InstallInterruptHandling() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (interrupt_event == nullptr) interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(TakeControlEvent, TRUE);
}

int InterruptSignal() { return taken_signal.load(std::memory_order_acquire); }

void TakeInterrupt(int signal) {
  int expected = 0;
  if (taken_signal.compare_exchange_strong(expected, signal) && interrupt_event != nullptr) SetEvent(interrupt_event);
}

size_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? size_t(status.ullTotalPhys) : 0;
}

size_t AddressSpaceLeft() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? size_t(status.ullAvailVirtual) : SIZE_MAX;
}

unsigned CoreCount() { return std::max<unsigned>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

}  // namespace dhtex::cli::os

// The program's entry: its arguments in UTF-8, standard output and error as
// bytes (no "\r\n" for "\n", so files are those of the POSIX build), and the
// console ready for the progress line.
int wmain(int argc, wchar_t** argv) {
  namespace os = dhtex::cli::os;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(os::Narrow(argv[i], wcslen(argv[i])));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  os::interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  os::finished_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A progress line redraws itself with the terminal's escape sequences.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const int status = dhtex::cli::ProgramMain(argc, pointers.data());
  SetEvent(os::finished_event);
  return status;
}
