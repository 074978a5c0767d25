/*
 * Gets the arguments and the environment through the wide Windows calls and converts them to
 * UTF-8. Memory the system allocates for a list is copied into strings first, then released with
 * the call that belongs to it.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "util/system_environment.h"
#include "util/utf16.h"

namespace kestrix::util {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the wide words the narrow ones are all there is.
  if (!words) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(words[i]));
  LocalFree(words);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::wstring wideName = WideFromUtf8(name);
  std::wstring value(256, L'\0');
  // Repeats until the value fits, as it may grow between two calls.
  for (;;) {
    // Length 0 means an unset variable or an empty one, and only the last error tells them apart,
    // so an older error must be cleared first.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return Utf8FromWide(value);
    }
    value.resize(length);  // the size needed, its terminator included
  }
}

bool SameVariableName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  // The block holds zero-terminated entries one after another, and an empty entry ends it.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(Utf8FromWide(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace kestrix::util
