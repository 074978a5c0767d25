#pragma once
// How the members of a JSON object find the fields of a record, for every
// record the tool decodes (stored files and service answers alike).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::util {

// `key` with letter case folded away: ASCII letters in lower case, and the four
// non-ASCII letters whose case partner is an ASCII letter (dotted and dotless
// I, long s, Kelvin sign) as that letter.
std::string FoldKey(std::string_view key);

// The place in `keys` of the field that a member named `name` fills: a key
// equal to it, else one equal to it without regard to letter case; none when
// no key matches. Decoders walk the members in document order, so a later
// member for the same field replaces an earlier one.
std::optional<std::size_t> MatchMember(std::string_view name, std::span<const std::string_view> keys);

}  // namespace kestrix::util
