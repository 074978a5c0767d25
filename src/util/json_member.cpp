/*
 * Folds a key in one pass over its UTF-8 bytes, so that MatchMember can compare folded keys by
 * plain equality.
 */
#include "util/json_member.h"

namespace kestrix::util {

std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto b = static_cast<unsigned char>(key[i]);
    auto next = [&](std::size_t k) {
      // Zero past the end matches no sequence below, so a letter cut short is copied byte by byte.
      return i + k < key.size() ? static_cast<unsigned char>(key[i + k]) : 0;
    };
    if (b == 0xC4 && (next(1) == 0xB0 || next(1) == 0xB1)) {
      out += 'i';
      i += 1;
    } else if (b == 0xC5 && next(1) == 0xBF) {
      out += 's';
      i += 1;
    } else if (b == 0xE2 && next(1) == 0x84 && next(2) == 0xAA) {
      out += 'k';
      // Two, not three: the loop's own ++i steps over the third byte.
      i += 2;
    } else {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    }
  }
  return out;
}

}  // namespace kestrix::util
