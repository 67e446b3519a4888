// SPDX-License-Identifier: MIT
// A small stand-in for the Windows kernel services that the entry points use,
// over POSIX and malloc, for native builds: tests and sanitizers run the
// plug-in's own code with it. It never ships in the DLL.
//
// Tests can make a chosen call fail, and can count open files and live
// blocks, to check that every path releases what it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define WINAPI
#define TRUE  1
#define FALSE 0

using BOOL = int;
using DWORD = uint32_t;
using UINT = unsigned;
using SIZE_T = size_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using HANDLE = void*;
using HLOCAL = void*;
using HINSTANCE = void*;
using LPVOID = void*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr UINT LMEM_MOVEABLE = 0x2;
inline constexpr UINT LMEM_ZEROINIT = 0x40;
inline constexpr UINT LMEM_LOCKCOUNT = 0xFF;
inline constexpr UINT LMEM_DISCARDED = 0x4000;
inline constexpr UINT LMEM_INVALID_HANDLE = 0x8000;

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD attributes,
                   HANDLE template_file);
DWORD GetFileSize(HANDLE file, DWORD* high);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* delivered, void* overlapped);
BOOL CloseHandle(HANDLE file);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
void* LocalLock(HLOCAL block);
BOOL LocalUnlock(HLOCAL block);
HLOCAL LocalFree(HLOCAL block);
UINT LocalFlags(HLOCAL block);
SIZE_T LocalSize(HLOCAL block);
void OutputDebugStringA(const char* text);

namespace dhtex::plugin {
void* HeapAllocate(size_t bytes);
void HeapRelease(void* block);
}  // namespace dhtex::plugin

namespace dhtex::compat {

enum class Call { CreateFile, GetFileSize, ReadFile, HeapAllocate, LocalAlloc, LocalLock, kCount };

// Makes the `nth` call (1 = the next one) of `call` fail, once. 0 clears it.
void FailCall(Call call, int nth);
// Calls of each kind made since the last Reset.
int CallCount(Call call);
// Forgets injected failures and counts; keeps open files and blocks.
void Reset();

int OpenFileCount();
int LiveBlockCount();
int HeapBufferCount();
// What OutputDebugStringA received since the last call, in this thread.
std::string TakeDebugOutput();

}  // namespace dhtex::compat
