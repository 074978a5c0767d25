/*
 * Turns text into forms fit for messages and URLs, and finds the known word closest to a given
 * one. Quote walks its input with Utf8Sequence, which decodes one character and reports its
 * length, so that valid characters can be kept whole and stray bytes escaped. NearestWord lowers
 * both words with LowerAscii and ranks the candidates by EditDistance. Nothing is kept between
 * calls.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kestrix::util {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendEscape(std::string& out, const char* form, unsigned value) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, form, value);
  out += buffer;
}

}  // namespace

// Returns the length in bytes of the character at `i`, or 0 at the end of the text and for
// malformed input; `point` may then hold a partial value, so check the length first. For E2 82 AC
// the lead gives 2, the next byte makes it 2 * 64 + 2 = 130, and the last 130 * 64 + 44 = 8364,
// which is U+20AC.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (i >= text.size()) return 0;
  unsigned char lead = byte(i);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) return point = lead, 1;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses surrogates and overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes
  // must reach.
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t point) {
  if (point > 0x10FFFF) point = 0xFFFD;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    std::size_t length = Utf8Sequence(text, i, point);
    if (length == 0) {
      appendEscape(quoted, "\\x%02x", static_cast<unsigned char>(text[i]));
      // Steps over this one byte only, so a valid character right after it is still recognised.
      ++i;
      continue;
    }
    switch (point) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\a':
        quoted += "\\a";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\v':
        quoted += "\\v";
        break;
      default:
        if (point < 0x20 || point == 0x7F) {
          appendEscape(quoted, "\\x%02x", static_cast<unsigned>(point));
        } else if (point >= 0x80 && point <= 0x9F) {
          // The longer form keeps the character U+0085 distinct from a stray byte 85, which is
          // written with \x above.
          appendEscape(quoted, "\\u%04x", static_cast<unsigned>(point));
        } else {
          quoted.append(text, i, length);
        }
    }
    i += length;
  }
  return quoted + "\"";
}

std::string HexLower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kLowerHex[b >> 4];
    out += kLowerHex[b & 0xF];
  }
  return out;
}

std::string PercentEncode(std::string_view text, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

std::string Join(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

namespace {

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Edits (insertions, deletions, changes, swaps of neighbours) that turn `a`
// into `b`, each part of the text edited at most once.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table are enough: `previous` belongs to one character less of `a`, and
  // `before` to two less, which only a swap looks at.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      // A swap of neighbours counts as one edit: "ab" to "ba" costs before[0] + 1 = 1, where two
      // changes would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Moves the rows on by one and leaves the oldest in `current` to be overwritten. The finished
    // row is thus in `previous`, also when `a` is empty.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

}  // namespace

std::string_view NearestWord(std::string_view word, std::span<const std::string_view> known) {
  // Far longer than any word worth guessing at; the distance takes time and
  // memory in proportion to the lengths.
  constexpr std::size_t kLongest = 64;
  if (word.empty() || word.size() > kLongest) return {};
  const std::string lower = LowerAscii(word);
  std::string_view nearest;
  std::size_t best = SIZE_MAX;
  for (std::string_view candidate : known) {
    const std::size_t longer = std::max(word.size(), candidate.size());
    // A third of the longer word may differ, but at least one edit is allowed: 5 letters allow 1,
    // 9 allow 3.
    const std::size_t allowed = std::max<std::size_t>(1, longer / 3);
    const std::size_t apart =
        word.size() > candidate.size() ? word.size() - candidate.size() : candidate.size() - word.size();
    // One edit changes the length by at most one, so the distance is never below this difference
    // and the costly table can be skipped.
    if (apart > allowed) continue;
    const std::size_t distance = EditDistance(lower, LowerAscii(candidate));
    // Among equally near candidates the first one in `known` wins. The result views that
    // candidate's text, which must outlive it.
    if (distance <= allowed && distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

}  // namespace kestrix::util
