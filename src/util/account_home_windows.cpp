/*
 * Asks Windows for the profile folder of the account behind the process's token and returns it as
 * UTF-8, or the reason there is none.
 */
#include <windows.h>
// After windows.h, which they need.
#include <userenv.h>

#include "util/account_home.h"
#include "util/utf16.h"

namespace kestrix::util {

const char* const kHomeVariable = "USERPROFILE";

Result<std::string> AccountHomeDirectory() {
  const std::string failed = "cannot determine the home directory: ";
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Failed(failed + "cannot open the process's token (error " + std::to_string(GetLastError()) + ")");
  }
  DWORD size = 0;
  // With no buffer this call only sets size, counting the terminator.
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring folder(size, L'\0');
  const BOOL found = size > 0 && GetUserProfileDirectoryW(token, folder.data(), &size);
  // Read before CloseHandle, which may overwrite it, so the message names the lookup's own error.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!found)
    return Failed(failed + "the account has no profile folder (error " + std::to_string(error) + ")");
  folder.resize(size > 0 ? size - 1 : 0);  // without its terminator
  if (folder.empty()) return Failed(failed + "the account's profile folder has no name");
  return Utf8FromWide(folder);
}

}  // namespace kestrix::util
