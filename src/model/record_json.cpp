#include "model/record_json.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "util/json_member.h"
#include "util/text.h"

namespace kestrix::model {
namespace {

using OrganizationRecord = model::Organization;

// ---- Encoding -------------------------------------------------------------

void appendUnicodeEscape(std::string& out, unsigned code) {
  const char bytes[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  out += "\\u";
  out += util::HexLower(std::string_view(bytes, 2));
}

// Writes "key": value pairs in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter() { out_ += '{'; }
  // The overloads cover the member types of the records, so a field of a new type needs one here
  // and a matching decodeValue.
  void value(std::string_view key, const std::string& text) { raw(key, EncodeJsonString(text)); }
  void value(std::string_view key, std::int64_t number) { raw(key, std::to_string(number)); }
  void value(std::string_view key, std::int32_t number) { raw(key, std::to_string(number)); }
  void value(std::string_view key, bool flag) { raw(key, flag ? "true" : "false"); }
  // Inserts `json` unchanged, so it must already be valid JSON; only the key is escaped here.
  void raw(std::string_view key, const std::string& json) {
    // The opening brace accounts for one byte, so a greater length means a member is already there
    // and a comma is due.
    if (out_.size() > 1) out_ += ',';
    out_ += EncodeJsonString(key);
    out_ += ':';
    out_ += json;
  }
  // Returns a closed copy; out_ itself stays open.
  std::string done() { return out_ + '}'; }

 private:
  std::string out_;
};

// The table of a record's fields.
const auto& fieldsOf(const OAuthToken&) { return kTokenFields; }
// The argument only selects the overload; its contents are not read.
const auto& fieldsOf(const OrganizationRecord&) { return kOrganizationFields; }

// Every field of a record, keys in field order.
template <class Record>
std::string encodeRecord(const Record& record) {
  ObjectWriter writer;
  for (const auto& field : fieldsOf(record)) {
    // The variant holds a pointer to member, so record.*member has the field's own type and the
    // overload of value() is settled per alternative.
    std::visit([&](auto member) { writer.value(field.key, record.*member); }, field.member);
  }
  return writer.done();
}

// ---- Decoding -------------------------------------------------------------

template <class Json>
std::string describe(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::boolean:
      return v.template get<bool>() ? "true" : "false";
    default:
      return "number " + v.dump();
  }
}

std::string joinPath(const std::string& where, std::string_view key) {
  // An empty `where` stands for the document itself: "" and "name" give "name", while "[2]" and
  // "name" give "[2].name".
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

util::Result<> kindError(const std::string& where, const char* expected, const std::string& got) {
  return util::Failed("decode " + (where.empty() ? std::string("document") : where) + ": expected " +
                      expected + ", got " + got);
}

template <class Json>
util::Result<> decodeValue(const Json& v, std::string* out, const std::string& where) {
  if (!v.is_string()) return kindError(where, "a string", describe(v));
  *out = v.template get_ref<const typename Json::string_t&>();
  return {};
}

template <class Json>
util::Result<> decodeValue(const Json& v, bool* out, const std::string& where) {
  if (!v.is_boolean()) return kindError(where, "true or false", describe(v));
  *out = v.template get<bool>();
  return {};
}

// The reader yields integers as signed or unsigned 64-bit values and anything
// with a fraction or exponent as floating point; only a whole number within
// the field's range is taken.
template <class Json, class Whole>
requires std::is_same_v<Whole, std::int32_t> || std::is_same_v<Whole, std::int64_t> util::Result<>
decodeValue(const Json& v, Whole* out, const std::string& where) {
  constexpr auto lo = std::numeric_limits<Whole>::min();
  constexpr auto hi = std::numeric_limits<Whole>::max();
  const char* expected = sizeof(Whole) == 4 ? "a whole number in the signed 32-bit range"
                                            : "a whole number in the signed 64-bit range";
  if (v.is_number_unsigned()) {
    auto n = v.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return kindError(where, expected, describe(v));
    *out = static_cast<Whole>(n);
    return {};
  }
  if (v.is_number_integer()) {
    auto n = v.template get<std::int64_t>();
    if (n < lo || n > hi) return kindError(where, expected, describe(v));
    *out = static_cast<Whole>(n);
    return {};
  }
  return kindError(where, expected, describe(v));
}

// Decodes the members of an object into the record's fields, in document
// order, so a later key for the same field wins; null members leave their
// field alone.
template <class Json, class Record>
util::Result<> decodeFields(const Json& object, Record& record, const std::string& where) {
  const auto& fields = fieldsOf(record);
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::optional<std::size_t> place = util::MatchField(it.key(), fields);
    if (!place || it.value().is_null()) continue;
    const util::RecordField<Record>& field = fields[*place];
    // The member pointer's type selects the decodeValue overload. The path uses the table's
    // spelling of the key, not the document's.
    util::Result<> decoded = std::visit(
        [&](auto member) { return decodeValue(it.value(), &(record.*member), joinPath(where, field.key)); },
        field.member);
    if (!decoded) return decoded;
  }
  return {};
}

template <class Json, class Record>
util::Result<> decodeRecord(const Json& v, Record& record, const std::string& where) {
  // Null counts as success and changes nothing, so defaults or earlier values in the record
  // survive.
  if (v.is_null()) return {};
  if (!v.is_object()) return kindError(where, "an object", describe(v));
  return decodeFields(v, record, where);
}

template <class Json>
util::Result<> decodeConfigValue(const Json& v, KestrixConfig& config) {
  if (v.is_null()) return {};
  if (!v.is_object()) return kindError("", "an object", describe(v));
  // The positions matter: the branches below compare the match with 0 and 1.
  static constexpr std::string_view kKeys[] = {"userToken", "organization"};
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::optional<std::size_t> place = util::MatchMember(it.key(), kKeys);
    // Starts out as success, so a key that matches neither name is passed over.
    util::Result<> e;
    if (place == std::size_t{0}) {
      e = decodeRecord(it.value(), config.UserToken, "userToken");
    } else if (place == std::size_t{1}) {
      e = decodeRecord(it.value(), config.Organization, "organization");
    }
    if (!e) return e;
  }
  return {};
}

template <class Json>
util::Result<> decodeList(const Json& v, std::vector<OrganizationRecord>& list) {
  // Cleared before the null test, so old entries never survive a null document.
  list.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return kindError("", "an array", describe(v));
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A fresh record for each element keeps fields from leaking into the next one. A null element
    // is still added, as a record of defaults.
    OrganizationRecord o;
    std::string path = "[";
    path += std::to_string(i);
    path += ']';
    if (auto result = decodeRecord(v[i], o, path); !result) return result;
    list.push_back(std::move(o));
  }
  return {};
}

util::Result<> parse(const std::string& text, nlohmann::ordered_json& value) {
  util::Result<nlohmann::ordered_json> parsed = ParseRecordJson(text);
  if (!parsed) return util::Failed(WithoutEcho(parsed.error()));
  value = std::move(*parsed);
  return {};
}

}  // namespace

std::string WithoutEcho(std::string readerError) {
  // The echo of the token the reader stopped in may be part of a secret.
  auto echo = readerError.find("; last read: ");
  if (echo != std::string::npos) {
    auto rest = readerError.find("; expected ", echo + 1);
    readerError.erase(echo, rest == std::string::npos ? std::string::npos : rest - echo);
  }
  return readerError;
}

util::Result<> DecodeFields(const nlohmann::ordered_json& members, OAuthToken& token,
                            const std::string& where) {
  return decodeFields(members, token, where);
}

util::Result<> DecodeFields(const nlohmann::ordered_json& members, OrganizationRecord& organization,
                            const std::string& where) {
  return decodeFields(members, organization, where);
}

util::Result<> CheckRecordKind(const nlohmann::json& value, const std::string& where) {
  if (value.is_null() || value.is_object()) return {};
  return kindError(where, "an object", describe(value));
}

util::Result<> CheckListKind(const nlohmann::json& value) {
  if (value.is_null() || value.is_array()) return {};
  return kindError("", "an array", describe(value));
}

util::Result<nlohmann::ordered_json> ParseRecordJson(const std::string& text) {
  // No record reaches below the third level (a list's or an object's record
  // and its fields).
  constexpr int kRecordDepth = 3;
  try {
    return nlohmann::ordered_json::parse(text, [](int depth, nlohmann::ordered_json::parse_event_t,
                                                  nlohmann::ordered_json&) { return depth < kRecordDepth; });
  } catch (const nlohmann::json::exception& e) {
    return util::Failed(std::string(e.what()));
  }
}

std::string EncodeJsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Copy the run of bytes that need no escape in one go.
    std::size_t plain = i;
    while (plain < s.size()) {
      auto b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') break;
      ++plain;
    }
    out.append(s.substr(i, plain - i));
    i = plain;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          appendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    char32_t point = 0;
    std::size_t n = util::Utf8Sequence(s, i, point);
    if (n == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON embedded in scripts.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) - 0xA8));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string EncodeToken(const OAuthToken& t) { return encodeRecord(t); }

std::string EncodeOrganization(const OrganizationRecord& o) { return encodeRecord(o); }

std::string EncodeConfig(const KestrixConfig& config) {
  ObjectWriter writer;
  // Uses raw() because the nested record is already JSON; value() would quote it as a string.
  writer.raw("userToken", EncodeToken(config.UserToken));
  writer.raw("organization", EncodeOrganization(config.Organization));
  return writer.done();
}

util::Result<> DecodeConfig(const std::string& text, KestrixConfig& config) {
  nlohmann::ordered_json value;
  // Returning here leaves the record untouched on a syntax error; a failure in the next step may
  // come after some fields are set.
  if (auto result = parse(text, value); !result) return result;
  return decodeConfigValue(value, config);
}

util::Result<> DecodeToken(const std::string& text, OAuthToken& token) {
  nlohmann::ordered_json value;
  if (auto result = parse(text, value); !result) return result;
  return decodeRecord(value, token, "");
}

util::Result<> DecodeOrganization(const std::string& text, OrganizationRecord& organization) {
  nlohmann::ordered_json value;
  if (auto result = parse(text, value); !result) return result;
  return decodeRecord(value, organization, "");
}

util::Result<> DecodeOrganizations(const std::string& text, std::vector<OrganizationRecord>& list) {
  nlohmann::ordered_json value;
  if (auto result = parse(text, value); !result) return result;
  return decodeList(value, list);
}

// A plain nlohmann::json keeps its members sorted by key, not in document order. With both "NAME"
// and "name" present, "name" is visited last and wins, wherever it stood in the text.
util::Result<> DecodeConfig(const nlohmann::json& value, KestrixConfig& config) {
  return decodeConfigValue(value, config);
}

util::Result<> DecodeToken(const nlohmann::json& value, OAuthToken& token) {
  return decodeRecord(value, token, "");
}

util::Result<> DecodeOrganization(const nlohmann::json& value, OrganizationRecord& organization) {
  return decodeRecord(value, organization, "");
}

util::Result<> DecodeOrganizations(const nlohmann::json& value, std::vector<OrganizationRecord>& list) {
  return decodeList(value, list);
}

}  // namespace kestrix::model
