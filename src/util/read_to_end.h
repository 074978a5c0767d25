#pragma once
// What reading a whole file does the same on every platform: the text grown
// as the file turns out longer than it said, up to a bound.
#include <algorithm>
#include <cstddef>
#include <string>

namespace kestrix::util {

enum class ReadEnd { Whole, TooLarge, Failed };

// Reads a file that said it holds `expected` bytes (at most `maxBytes`) to its
// end into `content`, straight into the final place; copes with a file that
// grew or reports no size. `readSome(data, room)` gives the bytes it read,
// 0 at the end, or a negative number when it failed (its caller keeps why).
template <typename ReadSome>
ReadEnd ReadToEnd(std::string& content, std::size_t expected, std::size_t maxBytes, ReadSome readSome) {
  content.assign(expected + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > maxBytes) return ReadEnd::TooLarge;
      content.resize(
          std::min(content.size() + std::max<std::size_t>(content.size(), 64 * 1024), maxBytes + 1));
    }
    const long long got = readSome(content.data() + filled, content.size() - filled);
    if (got == 0) break;
    if (got < 0) return ReadEnd::Failed;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxBytes) return ReadEnd::TooLarge;
  content.resize(filled);
  return ReadEnd::Whole;
}

}  // namespace kestrix::util
