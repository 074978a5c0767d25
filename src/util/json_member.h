#pragma once
// How the members of a JSON object find the fields of a record, for every
// record the tool decodes (stored files and service answers alike): each record
// has one table of its fields, which its decoders and its encoder share.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrix::util {

// One field of `Record` and its member's key, in a table of the record's
// fields in their order.
template <class Record>
struct RecordField {
  std::string_view key;
  std::variant<std::string Record::*, std::int32_t Record::*, std::int64_t Record::*, bool Record::*> member;
};

// `key` with letter case folded away: ASCII letters in lower case, and the four
// non-ASCII letters whose case partner is an ASCII letter (dotted and dotless
// I, long s, Kelvin sign) as that letter.
std::string FoldKey(std::string_view key);

// The place in `entries` of the one whose key (`keyOf(entry)`) a member named
// `name` fills: a key equal to it, else one equal to it without regard to
// letter case; none when no key matches. Decoders walk the members in document
// order, so a later member for the same field replaces an earlier one.
template <class Entries, class KeyOf = std::identity>
std::optional<std::size_t> MatchMember(std::string_view name, const Entries& entries, KeyOf keyOf = {}) {
  std::size_t place = 0;
  for (const auto& entry : entries) {
    if (std::string_view(std::invoke(keyOf, entry)) == name) return place;
    ++place;
  }
  const std::string folded = FoldKey(name);
  place = 0;
  for (const auto& entry : entries) {
    if (FoldKey(std::invoke(keyOf, entry)) == folded) return place;
    ++place;
  }
  return std::nullopt;
}

// The place of the field of `fields` that a member named `name` fills.
template <class Fields>
std::optional<std::size_t> MatchField(std::string_view name, const Fields& fields) {
  return MatchMember(name, fields, [](const auto& field) { return field.key; });
}

// `text` into `record`'s field when it holds text; false, leaving the record
// as it was, for a field of another kind.
template <class Record>
bool SetTextField(Record& record, const RecordField<Record>& field, std::string_view text) {
  const auto* member = std::get_if<std::string Record::*>(&field.member);
  if (member == nullptr) return false;
  record.** member = text;
  return true;
}

// `value` into `record`'s field when it holds a whole number whose range
// `value` lies in; anything else leaves the record as it was.
template <class Record>
void SetWholeNumberField(Record& record, const RecordField<Record>& field, std::int64_t value) {
  if (const auto* member = std::get_if<std::int64_t Record::*>(&field.member)) {
    record.** member = value;
  } else if (const auto* narrow = std::get_if<std::int32_t Record::*>(&field.member)) {
    if (value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
      record.** narrow = static_cast<std::int32_t>(value);
    }
  }
}

}  // namespace kestrix::util
