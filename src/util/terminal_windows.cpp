#include <windows.h>

#include <atomic>

#include "util/terminal.h"

namespace kestrix::util {
namespace {

HANDLE standardHandle(int fd) {
  switch (fd) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return INVALID_HANDLE_VALUE;
  }
}

// The console input's mode before its echo was turned off; set while it is off.
std::atomic<DWORD> savedInputMode{0};
std::atomic<bool> echoHidden{false};

// Ctrl-C, Ctrl-Break or the console closing while the echo is off: the
// console gets its echo back, then the event ends the run as it would have.
BOOL WINAPI restoreEchoAndEnd(DWORD) {
  if (echoHidden.exchange(false)) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedInputMode.load());
  return FALSE;
}

}  // namespace

void UseUtf8Console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

// A console handle has a console mode; the NUL device, which the C runtime
// also calls a character device, has none.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(standardHandle(fd), &mode) != 0;
}

bool StandardInputReady(std::chrono::milliseconds wait) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const DWORD type = GetFileType(input);
  if (type == FILE_TYPE_CHAR) {
    return WaitForSingleObject(input, static_cast<DWORD>(wait.count())) != WAIT_TIMEOUT;
  }
  if (type != FILE_TYPE_PIPE) return true;  // a file can always be read
  // A pipe cannot be waited on: look for bytes, or its end, now and then.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(10);
  }
}

void SetStandardInputEcho(bool on) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!on) {
    DWORD mode = 0;
    if (echoHidden.load() || !GetConsoleMode(input, &mode)) return;
    savedInputMode = mode;
    SetConsoleCtrlHandler(restoreEchoAndEnd, TRUE);
    echoHidden = SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    if (!echoHidden.load()) SetConsoleCtrlHandler(restoreEchoAndEnd, FALSE);
  } else if (echoHidden.exchange(false)) {
    SetConsoleMode(input, savedInputMode.load());
    SetConsoleCtrlHandler(restoreEchoAndEnd, FALSE);
  }
}

}  // namespace kestrix::util
