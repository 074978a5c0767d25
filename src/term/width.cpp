#include "term/width.h"

#include <algorithm>
#include <array>
#include <string>

#include "term/width_tables.h"
#include "util/text.h"

namespace kestrix::term {
namespace {

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;
constexpr char ESC = '\x1b';

// Controls, format characters, surrogates and non-characters draw nothing. The
// mathematical brackets U+27E6..U+27ED and U+2985..U+2986 count nothing too, so
// that tables holding them keep the column widths users already know.
constexpr CodeRange NO_WIDTH_RANGES[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x070F, 0x070F}, {0x180B, 0x180E},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x206A, 0x206F}, {0x27E6, 0x27ED}, {0x2985, 0x2986},
    {0xD800, 0xDFFF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},
};

constexpr CodeRange PRIVATE_USE_RANGES[] = {{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}};

bool inRanges(char32_t c, std::span<const CodeRange> sortedRanges) {
  auto it = std::partition_point(sortedRanges.begin(), sortedRanges.end(),
                                 [c](const CodeRange& r) { return r.last < c; });
  return it != sortedRanges.end() && it->first <= c;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Position after the ";"-joined numbers of 1 to 3 digits that start at `pos`,
// or npos when a number is empty or longer.
std::size_t skipNumberList(std::string_view text, std::size_t pos) {
  for (;;) {
    std::size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    if (pos == start || pos - start > 3) return std::string_view::npos;
    if (pos >= text.size() || text[pos] != ';') return pos;
    ++pos;
  }
}

// The character set part of a locale name ("ja_JP.eucJP@x" gives "eucJP"),
// lower case, without "-" and "_", so spellings of one set compare equal.
std::string normalizedCharset(std::string_view locale) {
  std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return "";
  std::string_view charset = locale.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  std::string out;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

constexpr std::array<std::string_view, 15> EAST_ASIAN_CHARSETS = {
    "shiftjis", "sjis", "cp932", "gbk",  "gb2312",    "gb18030", "cp936", "euccn",
    "euckr",    "uhc",  "cp949", "big5", "big5hkscs", "cp950",   "eucjp"};

bool isPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

std::size_t measure(std::string_view text, bool eastAsian, bool skipColourSequences) {
  std::size_t width = 0;
  while (!text.empty()) {
    // Printable ASCII, nearly all of most texts, is a column a byte.
    std::size_t plain = 0;
    while (plain < text.size() && isPrintableAscii(text[plain])) ++plain;
    width += plain;
    text.remove_prefix(plain);
    if (text.empty()) break;
    if (std::size_t sequence = skipColourSequences ? ColourSequenceLength(text) : 0) {
      text.remove_prefix(sequence);
      continue;
    }
    Utf8Char ch = DecodeUtf8(text);
    width += ch.valid ? CharWidth(ch.code, eastAsian) : 1;
    text.remove_prefix(ch.length);
  }
  return width;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {0, 0, false};
  char32_t code = 0;
  std::size_t length = util::Utf8Sequence(text, 0, code);
  if (length == 0) return {static_cast<unsigned char>(text[0]), 1, false};
  return {code, length, true};
}

int CharWidth(char32_t c, bool eastAsian) {
  if (c >= 0x20 && c < 0x7F) return 1;  // most text: no table holds printable ASCII
  if (c > LAST_CODE_POINT || inRanges(c, NO_WIDTH_RANGES) || inRanges(c, COMBINING_MARKS)) return 0;
  if (eastAsian && (inRanges(c, EAST_ASIAN_AMBIGUOUS) || inRanges(c, PRIVATE_USE_RANGES))) return 2;
  if (inRanges(c, EAST_ASIAN_WIDE)) return 2;
  return 1;
}

std::size_t DisplayWidth(std::string_view text, bool eastAsian) { return measure(text, eastAsian, false); }

std::size_t ColourSequenceLength(std::string_view text) {
  if (text.size() < 3 || text[0] != ESC || text[1] != '[') return 0;
  std::size_t pos = 2;
  if (isDigit(text[pos])) pos = skipNumberList(text, pos);
  if (pos >= text.size()) return 0;
  char last = text[pos];
  return (last == 'm' || last == 'K' || last == '|') ? pos + 1 : 0;
}

std::size_t VisibleWidth(std::string_view text, bool eastAsian) { return measure(text, eastAsian, true); }

bool EastAsianMode(std::string_view forced, std::string_view lcAll, std::string_view lcCtype,
                   std::string_view lang) {
  if (!forced.empty()) return forced == "1";
  std::string_view locale = !lcAll.empty() ? lcAll : !lcCtype.empty() ? lcCtype : lang;
  std::string charset = normalizedCharset(locale);
  return std::find(EAST_ASIAN_CHARSETS.begin(), EAST_ASIAN_CHARSETS.end(), charset) !=
         EAST_ASIAN_CHARSETS.end();
}

}  // namespace kestrix::term
