#pragma once
// The home directory of the account the program runs as, from the system's
// own record of the account rather than from the environment.
#include <string>

#include "util/failure.h"

namespace kestrix::util {

// POSIX: the account database's entry for the real user id (getpwuid_r).
// Windows: the account's profile folder (GetUserProfileDirectoryW), as
// C:\Users\<name>. The failure says why none is known.
Result<std::string> AccountHomeDirectory();

// The environment variable that names the home directory when set: HOME on
// POSIX, USERPROFILE on Windows.
extern const char* const kHomeVariable;

}  // namespace kestrix::util
