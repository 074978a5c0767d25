/*
 * Finds the home directory in the account database under the real user id, without looking at
 * HOME, and returns a reason when the entry is missing or names none.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/account_home.h"

namespace kestrix::util {

const char* const kHomeVariable = "HOME";

Result<std::string> AccountHomeDirectory() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles until it reaches 1 MiB; after that
    // ERANGE is reported.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    const std::string failed = "cannot determine the home directory: ";
    if (rc != 0) return Failed(failed + std::strerror(rc));
    if (!found) return Failed(failed + "no account entry for user id " + std::to_string(getuid()));
    if (!found->pw_dir || !*found->pw_dir) {
      return Failed(failed + "the account entry for user id " + std::to_string(getuid()) + " names none");
    }
    return std::string(found->pw_dir);
  }
}

}  // namespace kestrix::util
