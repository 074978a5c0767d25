// Stands in for docker.exe in runs under Windows, as tests/data/fake-docker.sh
// does on Linux, and notes its calls in the same form: each call appends one
// line to %FAKE_DOCKER_LOG%, every argument (as the system splits the command
// line, in UTF-8) followed by a NUL byte, and its whole environment to
// %FAKE_DOCKER_LOG%.env. It says what it was asked on standard output, as
// docker would show progress, and ends with status 7 when its first argument
// is one of the words in %FAKE_DOCKER_FAIL% (for example "build" or "push
// run"), else with 0.
//
// A command named in %FAKE_DOCKER_HOLD% goes on until it is stopped: by
// `docker stop` or by a console control event, each event noted in
// %FAKE_DOCKER_LOG%.signals (INT, BREAK, CLOSE); when it ends it notes its
// command in %FAKE_DOCKER_LOG%.ended.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/utf16.h"

namespace {

using kestrix::util::Utf8FromWide;
using kestrix::util::WideFromUtf8;

std::string variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length);
  return Utf8FromWide(value);
}

void append(const std::string& path, const std::string& text) {
  std::ofstream(std::filesystem::path(WideFromUtf8(path)), std::ios::binary | std::ios::app) << text;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// " words " holds " word ".
bool among(const std::string& words, const std::string& word) {
  return (" " + words + " ").find(" " + word + " ") != std::string::npos;
}

std::string noteFile;  // %FAKE_DOCKER_LOG%.signals
std::string stoppedFile;

BOOL WINAPI noteEvent(DWORD type) {
  const char* name = type == CTRL_C_EVENT ? "INT" : type == CTRL_BREAK_EVENT ? "BREAK" : "CLOSE";
  append(noteFile, std::string(name) + "\n");
  append(stoppedFile, "");
  return TRUE;
}

void say(const std::string& line, FILE* stream = stdout) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(words[i]));
  LocalFree(words);

  const std::string log = variable(L"FAKE_DOCKER_LOG");
  if (log.empty()) {
    say("FAKE_DOCKER_LOG names the call log", stderr);
    return 2;
  }
  std::string line;
  for (const std::string& arg : args) line += arg + '\0';
  append(log, line + "\n");
  std::string environment;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (entry[0] != L'=') environment += Utf8FromWide(entry) + "\n";
  }
  FreeEnvironmentStringsW(block);
  append(log + ".env", environment);

  const std::string command = args.empty() ? "" : args[0];
  say("fake docker: " + command);
  stoppedFile = log + ".stopped";
  if (command == "stop") append(stoppedFile, "");
  if (among(variable(L"FAKE_DOCKER_HOLD"), command)) {
    noteFile = log + ".signals";
    SetConsoleCtrlHandler(noteEvent, TRUE);
    say("fake docker: " + command + " holds until stopped");
    while (!exists(stoppedFile)) Sleep(50);
    say("fake docker: " + command + " stopped");
    append(log + ".ended", command + "\n");
    return 143;
  }
  if (among(variable(L"FAKE_DOCKER_FAIL"), command)) {
    say("fake docker: " + command + " failed as told", stderr);
    return 7;
  }
  return 0;
}
