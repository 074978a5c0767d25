/*
 * Fills the buffer by calling getrandom until every byte is there, since one call may return fewer
 * bytes than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/random_bytes.h"

namespace kestrix::util {

Result<> FillRandom(unsigned char* bytes, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    ssize_t n = getrandom(bytes + have, size - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(std::strerror(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kestrix::util
