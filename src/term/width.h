#pragma once
// How many terminal columns UTF-8 text takes. Every routine here accepts any
// bytes: it never reads past the text, and malformed UTF-8 has a defined width.
#include <cstddef>
#include <string_view>

namespace kestrix::term {

// One character read from the front of UTF-8 text.
struct Utf8Char {
  char32_t code;       // the code point; the byte itself when !valid
  std::size_t length;  // bytes it takes, at least 1 unless the text is empty
  bool valid;          // false for a byte that starts no well-formed sequence
};

// The first character of `text`. Overlong forms, surrogates, values above
// U+10FFFF and cut-off sequences are not valid: the first byte alone is taken.
// Empty text gives {0, 0, false}.
Utf8Char DecodeUtf8(std::string_view text);

// Columns of one code point: 0, 1 or 2. `eastAsian` widens the Ambiguous
// class and private use to 2; characters of no width stay 0 in either mode.
int CharWidth(char32_t c, bool eastAsian);

// Sum of the widths of the characters of `text`. A byte that starts no valid
// UTF-8 sequence counts 1 column in either mode, as the one replacement mark a
// terminal draws for it.
std::size_t DisplayWidth(std::string_view text, bool eastAsian);

// Byte length of the terminal colour sequence at the start of `text`, 0 when it
// starts with none: ESC "[", optional numbers of 1 to 3 digits joined by ";",
// then "m", "K" or "|".
std::size_t ColourSequenceLength(std::string_view text);

// DisplayWidth in which colour sequences count nothing.
std::size_t VisibleWidth(std::string_view text, bool eastAsian);

// Whether widths follow East Asian conventions. `forced` is the value of
// KESTRIX_EAST_ASIAN (empty when unset): "1" turns the mode on, anything else
// non-empty off. Otherwise the mode is on when the locale named by the first
// non-empty of `lcAll`, `lcCtype`, `lang` uses a legacy East Asian character
// set (Shift_JIS, GBK, GB18030, EUC-KR, Big5, EUC-JP and their kin).
bool EastAsianMode(std::string_view forced, std::string_view lcAll, std::string_view lcCtype,
                   std::string_view lang);

}  // namespace kestrix::term
