// SPDX-License-Identifier: MIT
// hold_file.exe FILE [SECONDS]: holds an existing file open as a picture
// viewer may, sharing nothing, so that every other open of it fails with
// ERROR_SHARING_VIOLATION until it lets go. It prints "holding FILE" once it
// holds the file, then waits until its standard input ends (the test closes
// the pipe) or SECONDS pass (120 unless given, so that a test that dies
// leaves no holder behind for long), prints "released FILE" and exits 0.
// A file it cannot open is one line on stderr with the system's error
// number, exit status 1; bad arguments exit 2.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string ToUtf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

// The raw bytes, so that a name in any script reaches a pipe as UTF-8
// whatever the console's code page.
void WriteLine(DWORD which, const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Returns when standard input ends or cannot be read.
DWORD WINAPI ReadInputToEnd(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    WriteLine(STD_ERROR_HANDLE, "usage: hold_file.exe FILE [SECONDS]");
    return 2;
  }
  unsigned long seconds = 120;
  if (argc == 3) {
    wchar_t* end = nullptr;
    seconds = std::wcstoul(argv[2], &end, 10);
    if (end == argv[2] || *end != L'\0' || seconds == 0 || seconds > 3600) {
      WriteLine(STD_ERROR_HANDLE, "hold_file: SECONDS must be 1 to 3600");
      return 2;
    }
  }
  const std::string name = ToUtf8(argv[1]);
  // Share mode 0: no other open of any kind, reading included, succeeds.
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    WriteLine(STD_ERROR_HANDLE, "hold_file: cannot open " + name + " (error " + std::to_string(error) + ")");
    return 1;
  }
  WriteLine(STD_OUTPUT_HANDLE, "holding " + name);
  const HANDLE reader = CreateThread(nullptr, 0, ReadInputToEnd, nullptr, 0, nullptr);
  if (reader == nullptr) {
    Sleep(seconds * 1000);
  } else {
    WaitForSingleObject(reader, seconds * 1000);
  }
  CloseHandle(file);
  WriteLine(STD_OUTPUT_HANDLE, "released " + name);
  // The reader may still wait for input that never comes: end the process
  // rather than join it.
  ExitProcess(0);
}
