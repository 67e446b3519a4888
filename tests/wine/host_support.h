// SPDX-License-Identifier: MIT
// What the Windows test hosts share: checks counted and their failures
// printed, whole files read to their end (/proc files have no size), the
// samples of a folder, and the host's own Linux process, whose memory and open
// files the soak tests watch under Wine.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dhtex::wine_host {

inline std::atomic<int> passed{0}, failed{0};

// Counts a check; a failed one prints "FAIL: " and the message. Threads may
// check at once: each line is printed whole.
inline void Check(bool ok, const char* format, ...) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  static CRITICAL_SECTION* const output_lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  EnterCriticalSection(output_lock);
  std::va_list args;
  va_start(args, format);
  std::printf("FAIL: ");
  std::vprintf(format, args);
  std::printf("\n");
  va_end(args);
  LeaveCriticalSection(output_lock);
}

// The last line of a run, "LABEL (32-bit): N passed, N failed"; the host's
// exit status.
inline int Summary(const char* label) {
  std::printf("%s (%u-bit): %d passed, %d failed\n", label, unsigned(sizeof(void*) * 8), passed.load(), failed.load());
  return failed == 0 ? 0 : 1;
}

// Read to the end rather than by the file's size: /proc files have none.
inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return true;
}

// The textures of a folder, in name order.
inline std::vector<std::string> ListSamples(const std::string& dir) {
  std::vector<std::string> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*.tex").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    files.push_back(dir + "\\" + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

// Wine runs a host as a Linux process and answers neither
// GetProcessMemoryInfo nor GetProcessHandleCount with real numbers, and its
// server, not this process, opens files (so /proc/self is the server). A host
// finds its own Linux process by its command line, which holds the unique
// work directory, and reads that process's /proc entries through Z:.
class OwnLinuxProcess {
 public:
  // `token` is in the host's arguments; `program` in the name of its
  // executable (Wine's own process has it as its first argument; a launcher
  // around it, such as timeout or a shell, has not).
  bool Find(const std::string& token, const char* program) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
      if (found.cFileName[0] < '0' || found.cFileName[0] > '9') continue;
      const std::string dir = std::string("Z:\\proc\\") + found.cFileName;
      std::vector<uint8_t> command;
      if (!ReadFileBytes(dir + "\\cmdline", command)) continue;
      const std::string text(command.begin(), command.end());
      const std::string first = text.substr(0, text.find('\0'));
      if (text.find(token) != std::string::npos && first.find(program) != std::string::npos) {
        proc_dir_ = dir;
        break;
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return !proc_dir_.empty();
  }

  // `field` is "VmRSS:" or "VmData:"; the answer is in kB, -1 if unknown.
  long StatusKb(const char* field) const {
    std::vector<uint8_t> status;
    if (proc_dir_.empty() || !ReadFileBytes(proc_dir_ + "\\status", status)) return -1;
    const std::string text(status.begin(), status.end());
    const size_t at = text.find(field);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
  }

  int OpenFileDescriptors() const {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((proc_dir_ + "\\fd\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    do {
      if (found.cFileName[0] != '.') ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
  }

  // Checks that the measurements see this process: 32 MB taken and touched
  // move its resident size.
  void CheckMeasuresThisProcess() const {
    const long rss_before = StatusKb("VmRSS:");
    HLOCAL probe = LocalAlloc(LMEM_FIXED, 32u << 20);
    std::memset(probe, 1, 32u << 20);
    const long rss_with = StatusKb("VmRSS:");
    LocalFree(probe);
    Check(rss_with - rss_before >= 30 * 1024, "32 MB allocated moved VmRSS by %ld kB only: not this process",
          rss_with - rss_before);
  }

 private:
  std::string proc_dir_;
};

}  // namespace dhtex::wine_host
