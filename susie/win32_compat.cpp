// SPDX-License-Identifier: MIT
#include "win32_compat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dhtex::compat {
namespace {

// Guards `fail_at` and `calls`, which must change together; the resource counters below are
// atomics because they are updated outside this lock.
std::mutex injection_lock;
// For each kind of call, the absolute call number that is to fail, or 0 for none.
int fail_at[static_cast<int>(Call::kCount)];
int calls[static_cast<int>(Call::kCount)];
std::atomic<int> open_files{0};
std::atomic<int> live_blocks{0};
std::atomic<int> heap_buffers{0};
// Each thread collects its own text, so no lock is needed and tests in other threads do not see
// it.
thread_local std::string debug_output;

}  // namespace

// True when this call of `call` is the one chosen to fail.
bool ShouldFail(Call call) {
  std::lock_guard lock(injection_lock);
  const int index = static_cast<int>(call);
  // Counting comes before comparing, so calls are numbered from 1 and a `fail_at` of 0 can mean
  // none.
  ++calls[index];
  if (fail_at[index] != 0 && calls[index] == fail_at[index]) {
    // Cleared so that the failure happens once; the next call of this kind goes through.
    fail_at[index] = 0;
    return true;
  }
  return false;
}

void FailCall(Call call, int nth) {
  std::lock_guard lock(injection_lock);
  const int index = static_cast<int>(call);
  // Turns the relative `nth` into an absolute number: after 3 calls, an `nth` of 2 stores 5, so
  // call 4 succeeds and call 5 fails.
  fail_at[index] = nth == 0 ? 0 : calls[index] + nth;
}

int CallCount(Call call) {
  std::lock_guard lock(injection_lock);
  return calls[static_cast<int>(call)];
}

void Reset() {
  std::lock_guard lock(injection_lock);
  // Both arrays are cleared together: `fail_at` holds absolute numbers, which mean nothing once
  // the counts restart.
  std::memset(fail_at, 0, sizeof fail_at);
  std::memset(calls, 0, sizeof calls);
}

int OpenFileCount() { return open_files.load(); }
int LiveBlockCount() { return live_blocks.load(); }
int HeapBufferCount() { return heap_buffers.load(); }

std::string TakeDebugOutput() {
  std::string taken;
  taken.swap(debug_output);
  return taken;
}

namespace {

// What a file HANDLE points to: allocated by CreateFileA, deleted by CloseHandle.
struct FileHandle {
  int fd;
};

constexpr uint32_t kBlockMagic = 0x4C4F434Bu;  // "LOCK"

struct LocalBlock {
  uint32_t magic;
  UINT flags;
  size_t size;
  int locks;
  void* data;  // null for a 0-byte movable block: discarded, cannot be locked
};

LocalBlock* AsBlock(HLOCAL handle) {
  // Null, or a block without the magic number, gives null, which each caller turns into its own
  // failure answer.
  auto* block = static_cast<LocalBlock*>(handle);
  return block != nullptr && block->magic == kBlockMagic ? block : nullptr;
}

}  // namespace
}  // namespace dhtex::compat

using dhtex::compat::Call;
using dhtex::compat::ShouldFail;

HANDLE CreateFileA(const char* path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  // ShouldFail stands first so that the call is counted even when its arguments are refused.
  if (ShouldFail(Call::CreateFile) || access != GENERIC_READ || disposition != OPEN_EXISTING) {
    return INVALID_HANDLE_VALUE;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat status;
  // Windows opens no directory without backup semantics.
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    // No handle exists yet, so the descriptor has to be closed here.
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  ++dhtex::compat::open_files;
  return new dhtex::compat::FileHandle{fd};
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  struct stat status;
  if (ShouldFail(Call::GetFileSize) || fstat(static_cast<dhtex::compat::FileHandle*>(file)->fd, &status) != 0) {
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<uint64_t>(status.st_size);
  // The size is split into two 32-bit halves: 5 GiB gives high 1 and low 0x40000000.
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* delivered, void*) {
  *delivered = 0;
  if (ShouldFail(Call::ReadFile)) return FALSE;
  const int fd = static_cast<dhtex::compat::FileHandle*>(file)->fd;
  // A synchronous ReadFile on a file delivers everything up to the end.
  auto* target = static_cast<uint8_t*>(buffer);
  while (*delivered < bytes) {
    const ssize_t n = read(fd, target + *delivered, bytes - *delivered);
    // A signal interrupted the read before any data came; ask again.
    if (n < 0 && errno == EINTR) continue;
    // `*delivered` keeps the bytes that arrived before the error.
    if (n < 0) return FALSE;
    // The end of the file is a success with a shorter count.
    if (n == 0) break;
    *delivered += static_cast<DWORD>(n);
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE file) {
  auto* handle = static_cast<dhtex::compat::FileHandle*>(file);
  const int result = close(handle->fd);
  // The handle is gone even when close reports an error, so the count drops either way.
  delete handle;
  --dhtex::compat::open_files;
  return result == 0 ? TRUE : FALSE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (ShouldFail(Call::LocalAlloc)) return nullptr;
  void* data = nullptr;
  // Only a 0-byte movable block goes without data; a 0-byte fixed one gets 1 byte, so its pointer
  // is not null.
  if (bytes != 0 || (flags & LMEM_MOVEABLE) == 0) {
    data = (flags & LMEM_ZEROINIT) ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
    if (data == nullptr) return nullptr;
  }
  ++dhtex::compat::live_blocks;
  return new dhtex::compat::LocalBlock{dhtex::compat::kBlockMagic, flags, bytes, 0, data};
}

void* LocalLock(HLOCAL handle) {
  auto* block = dhtex::compat::AsBlock(handle);
  if (ShouldFail(Call::LocalLock) || block == nullptr || block->data == nullptr) return nullptr;
  // The count stops at 255, the largest that fits the low byte LocalFlags reports.
  if (block->locks < static_cast<int>(LMEM_LOCKCOUNT)) ++block->locks;
  return block->data;
}

BOOL LocalUnlock(HLOCAL handle) {
  auto* block = dhtex::compat::AsBlock(handle);
  if (block == nullptr || block->locks == 0) return FALSE;
  --block->locks;
  // FALSE after the last unlock means the block is now unlocked, not that the call failed.
  return block->locks > 0 ? TRUE : FALSE;
}

HLOCAL LocalFree(HLOCAL handle) {
  auto* block = dhtex::compat::AsBlock(handle);
  // As on Windows, a refused handle comes back to the caller and null means success.
  if (block == nullptr) return handle;
  block->magic = 0;
  std::free(block->data);
  delete block;
  --dhtex::compat::live_blocks;
  return nullptr;
}

UINT LocalFlags(HLOCAL handle) {
  auto* block = dhtex::compat::AsBlock(handle);
  if (block == nullptr) return LMEM_INVALID_HANDLE;
  // Lock count in the low byte, the discarded flag above it; the cap in LocalLock keeps them
  // apart.
  return static_cast<UINT>(block->locks) | (block->data == nullptr ? LMEM_DISCARDED : 0u);
}

SIZE_T LocalSize(HLOCAL handle) {
  auto* block = dhtex::compat::AsBlock(handle);
  return block == nullptr || block->data == nullptr ? 0 : block->size;
}

void OutputDebugStringA(const char* text) { dhtex::compat::debug_output += text; }

namespace dhtex::plugin {

void* HeapAllocate(size_t bytes) {
  if (compat::ShouldFail(compat::Call::HeapAllocate)) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) ++compat::heap_buffers;
  return block;
}

void HeapRelease(void* block) {
  // Null is not counted: GetPicture releases a null buffer when the texture came from memory.
  if (block != nullptr) --compat::heap_buffers;
  std::free(block);
}

}  // namespace dhtex::plugin
