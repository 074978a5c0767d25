#pragma once
// Random bytes from the system's cryptographic source.
#include <cstddef>

#include "util/failure.h"

namespace kestrix::util {

// Fills `size` bytes at `bytes`: getrandom on Linux, the system's preferred
// generator (BCryptGenRandom) on Windows. The failure is the system's text.
Result<> FillRandom(unsigned char* bytes, std::size_t size);

}  // namespace kestrix::util
