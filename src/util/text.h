#pragma once
// Text helpers shared by every package: UTF-8 sequences, quoting for messages,
// and hexadecimal and percent encodings.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::util {

// The length of the well-formed UTF-8 sequence at `text[i]` (1 to 4) with its
// code point in `point`, or 0 when the bytes there are not one: a stray
// continuation byte, an overlong form, a surrogate, a value beyond U+10FFFF or
// a sequence cut short.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& point);

// Appends `point` encoded as UTF-8 (a value beyond U+10FFFF as U+FFFD).
void AppendUtf8(std::string& out, char32_t point);

// `text` in double quotes for a message: \" \\ \a \b \f \n \r \t \v, other
// control characters as \xNN (C1 controls as \u00NN), every byte that is not
// part of well-formed UTF-8 as \xNN; all else as is.
std::string Quote(std::string_view text);

// Lower-case hexadecimal digits of every byte, two per byte.
std::string HexLower(std::string_view bytes);

// Percent-encodes `text`: ASCII letters, digits and - _ . ~ stay, every other
// byte becomes "%XX" (upper case); with `spaceAsPlus` a space becomes "+", as
// in a form-encoded query.
std::string PercentEncode(std::string_view text, bool spaceAsPlus);

// The word of `known` that `word` was most likely meant to be: the same but for
// the case of ASCII letters, or a few letters apart (added, removed, changed or
// two neighbours swapped; at most one such edit for every three letters).
// Empty when no word is that near; the first of equally near words wins.
std::string_view NearestWord(std::string_view word, std::span<const std::string_view> known);

// `words` one after the other with `separator` between each two.
std::string Join(const std::vector<std::string>& words, std::string_view separator);

}  // namespace kestrix::util
