/* SPDX-License-Identifier: MIT */
/* ctrl_c.exe WAIT_FOR COMMAND_LINE: runs COMMAND_LINE in a console of this
 * helper's own, with this helper's standard handles (so that its output can
 * be read), waits until the file WAIT_FOR exists (at most 60 s), sends Ctrl-C
 * to the console, and exits with the command's exit status; 124 when the
 * command does not end within 60 s of the event (it is then ended). Ctrl-C
 * to the whole console, since Wine 8 sends no Ctrl-Break to a process group
 * (GenerateConsoleCtrlEvent answers ERROR_INVALID_HANDLE). */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static BOOL WINAPI KeepRunning(DWORD event) {
  (void)event;
  return TRUE; /* the event is for the command; this helper stays */
}

static HANDLE Inheritable(DWORD which) {
  HANDLE copy = NULL;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ctrl_c.exe WAIT_FOR COMMAND_LINE\n");
    return 2;
  }
  STARTUPINFOW start;
  ZeroMemory(&start, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = Inheritable(STD_INPUT_HANDLE);
  start.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  start.hStdError = Inheritable(STD_ERROR_HANDLE);
  /* A console that the command shares: control events go to a console's processes. */
  FreeConsole();
  if (!AllocConsole()) {
    fprintf(stderr, "ctrl_c: no console (error %lu)\n", GetLastError());
    return 3;
  }
  /* A handler, not SetConsoleCtrlHandler(NULL, TRUE): that would be inherited
   * and make the command ignore Ctrl-C. */
  SetConsoleCtrlHandler(KeepRunning, TRUE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, argv[2], NULL, NULL, TRUE, 0, NULL, NULL, &start, &process)) {
    fprintf(stderr, "ctrl_c: cannot start the command (error %lu)\n", GetLastError());
    return 3;
  }
  for (int i = 0; i < 1200 && GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES; ++i) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    fprintf(stderr, "ctrl_c: the event was not sent (error %lu)\n", GetLastError());
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    WaitForSingleObject(process.hProcess, 10000);
    return 124;
  }
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
