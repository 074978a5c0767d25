/*
 * Fills the buffer with one BCryptGenRandom call; the null algorithm handle is what the flag for
 * the system's preferred generator requires.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <string>

#include "util/random_bytes.h"

namespace kestrix::util {

Result<> FillRandom(unsigned char* bytes, std::size_t size) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0)
    return Failed("the system's random generator failed (status " + std::to_string(status) + ")");
  return {};
}

}  // namespace kestrix::util
