/*
 * Turns the stored configuration with its token and organization into JSON and back, and keeps it
 * in one file in the home directory. Encoding goes through ObjectWriter, so members come out in
 * the order added. Decoding runs from text through parse to a JSON value, then through
 * decodeRecord and decodeFields, where the tables of fieldsOf name the members and point into the
 * record being filled. An Error without a value means success. ReadConfigs hands failures back;
 * UserToken and Organization read the file anew on each call and pass failures other than a
 * missing file to Fatal.
 */
#include "util/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <variant>

#include "util/files.h"

namespace kestrix::util {
namespace {

using model::KestrixConfig;
using model::OAuthToken;
using OrganizationRecord = model::Organization;

// ---- Encoding -------------------------------------------------------------

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when the bytes
// there are not one (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short).
std::size_t utf8Length(std::string_view s, std::size_t i) {
  // Past the end this yields 0x100, which lies outside every range tested below, so a sequence cut
  // short fails like a wrong byte and nothing is read beyond the text.
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
  };
  auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) { return b >= lo && b <= hi; };
  unsigned b0 = at(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
    // encode a surrogate: ED A0 80 would be U+D800 and gives 0.
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
}

// Writes "key": value pairs in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter() { out_ += '{'; }
  ObjectWriter& text(const char* key, const std::string& value) {
    return member(key, EncodeJsonString(value));
  }
  ObjectWriter& integer(const char* key, std::int64_t value) {
    return member(key, std::to_string(value));
  }
  ObjectWriter& boolean(const char* key, bool value) { return member(key, value ? "true" : "false"); }
  // The text goes in unquoted and unchecked, so it must already be one complete JSON value, such
  // as the result of EncodeToken.
  ObjectWriter& raw(const char* key, const std::string& json) { return member(key, json); }
  std::string done() { return out_ + '}'; }

 private:
  ObjectWriter& member(const char* key, const std::string& json) {
    if (out_.size() > 1) out_ += ',';
    out_ += EncodeJsonString(key);
    out_ += ':';
    out_ += json;
    return *this;
  }
  std::string out_;
};

// ---- Decoding -------------------------------------------------------------

// A record field as the decoder sees it.
struct Field {
  const char* key;
  // Points into the record being decoded, which must outlive the Field; the pointer's type selects
  // the decodeValue overload and so the kind of JSON value accepted.
  std::variant<std::string*, std::int32_t*, bool*> target;
};

std::vector<Field> fieldsOf(OAuthToken& t) {
  return {{"access_token", &t.AccessToken},
          {"expires_in", &t.ExpiresIn},
          {"refresh_token", &t.RefreshToken},
          {"token_type", &t.TokenType},
          {"user_id", &t.UserId}};
}

std::vector<Field> fieldsOf(OrganizationRecord& o) {
  return {{"error", &o.Error},
          {"message", &o.Message},
          {"id", &o.Id},
          {"creatorId", &o.CreatorId},
          {"name", &o.Name},
          {"logo", &o.Logo},
          {"location", &o.Location},
          {"category", &o.Category},
          {"description", &o.Description},
          {"website", &o.Website},
          {"background", &o.Background},
          {"contactPhone", &o.ContactPhone},
          {"desiredMemberCount", &o.DesiredMemberCount},
          {"isDeleted", &o.IsDeleted},
          {"py", &o.Py},
          {"pinyin", &o.Pinyin},
          {"isPublic", &o.IsPublic},
          {"defaultRoleId", &o.DefaultRoleId},
          {"defaultOrgRoleId", &o.DefaultOrgRoleId},
          {"okrProgressMode", &o.OkrProgressMode},
          {"defaultTeamId", &o.DefaultTeamId},
          {"openId", &o.OpenId},
          {"source", &o.Source}};
}

// The key with letter case folded away: ASCII letters in lower case, and the
// four non-ASCII letters whose case partner is an ASCII letter (dotted and
// dotless I, long s, Kelvin sign) as that letter.
std::string foldKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto b = static_cast<unsigned char>(key[i]);
    // Gives 0 past the end, so a key that stops inside a multi-byte letter matches none of the
    // three cases.
    auto next = [&](std::size_t k) { return i + k < key.size() ? static_cast<unsigned char>(key[i + k]) : 0; };
    if (b == 0xC4 && (next(1) == 0xB0 || next(1) == 0xB1)) {
      out += 'i';
      i += 1;
    } else if (b == 0xC5 && next(1) == 0xBF) {
      out += 's';
      i += 1;
    } else if (b == 0xE2 && next(1) == 0x84 && next(2) == 0xAA) {
      out += 'k';
      i += 2;
    } else {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    }
  }
  return out;
}

// A string is described by kind alone, so its content, which may be a token, stays out of the
// error text. Callers deal with null beforehand, since the default case would call it a number.
template <class Json>
std::string describe(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::boolean: return v.template get<bool>() ? "true" : "false";
    default: return "number " + v.dump();
  }
}

std::string joinPath(const std::string& where, const char* key) {
  return where.empty() ? key : where + "." + key;
}

Error kindError(const std::string& where, const char* expected, const std::string& got) {
  return "decode " + (where.empty() ? std::string("document") : where) + ": expected " + expected +
         ", got " + got;
}

template <class Json>
Error decodeValue(const Json& v, std::string* out, const std::string& where) {
  if (!v.is_string()) return kindError(where, "a string", describe(v));
  *out = v.template get_ref<const typename Json::string_t&>();
  return std::nullopt;
}

template <class Json>
Error decodeValue(const Json& v, bool* out, const std::string& where) {
  if (!v.is_boolean()) return kindError(where, "true or false", describe(v));
  *out = v.template get<bool>();
  return std::nullopt;
}

// The reader yields integers as signed or unsigned 64-bit values and anything
// with a fraction or exponent as floating point; only a whole number within
// the 32-bit range is taken.
template <class Json>
Error decodeValue(const Json& v, std::int32_t* out, const std::string& where) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  const char* expected = "a whole number in the signed 32-bit range";
  // This test has to come first: is_number_integer is true for unsigned values too, and reading
  // 18446744073709551615 as a signed number would give -1, which passes the range check below.
  if (v.is_number_unsigned()) {
    auto n = v.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return kindError(where, expected, describe(v));
    *out = static_cast<std::int32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.template get<std::int64_t>();
    if (n < lo || n > hi) return kindError(where, expected, describe(v));
    *out = static_cast<std::int32_t>(n);
    return std::nullopt;
  }
  // Floating-point values end here even when they are whole, so 3600.0 and 3.6e3 are refused, as
  // are strings such as "3600".
  return kindError(where, expected, describe(v));
}

// Decodes the members of an object into the fields, in document order, so a
// later key for the same field wins; null members leave their field alone.
template <class Json>
Error decodeFields(const Json& object, std::vector<Field> fields, const std::string& where) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Field* match = nullptr;
    for (const auto& f : fields) {
      if (key == f.key) {
        match = &f;
        break;
      }
    }
    if (!match) {
      std::string folded = foldKey(key);
      for (const auto& f : fields) {
        if (folded == foldKey(f.key)) {
          match = &f;
          break;
        }
      }
    }
    if (!match || it.value().is_null()) continue;
    // The value goes straight into the record, so when a later member fails, the fields before it
    // have already changed. The path uses the field's own key, not the document's spelling.
    Error e = std::visit([&](auto* target) { return decodeValue(it.value(), target, joinPath(where, match->key)); },
                         match->target);
    if (e) return e;
  }
  return std::nullopt;
}

// A null leaves the record as it was, and so do members missing from the object: decoding writes
// over what the caller passes in and does not reset it.
template <class Json, class Record>
Error decodeRecord(const Json& v, Record& record, const std::string& where) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return kindError(where, "an object", describe(v));
  return decodeFields(v, fieldsOf(record), where);
}

// Each section is decoded into the record already in config. When two spellings of one section are
// present, such as "userToken" and "UserToken", their fields merge. Other keys leave e empty and
// are passed over.
template <class Json>
Error decodeConfigValue(const Json& v, KestrixConfig& config) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return kindError("", "an object", describe(v));
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string folded = foldKey(it.key());
    Error e;
    if (it.key() == "userToken" || folded == "usertoken") {
      e = decodeRecord(it.value(), config.UserToken, "userToken");
    } else if (it.key() == "organization" || folded == "organization") {
      e = decodeRecord(it.value(), config.Organization, "organization");
    }
    if (e) return e;
  }
  return std::nullopt;
}

// The list is replaced, not extended, and null gives an empty one. A null element adds a record
// with its initial values. When an element fails, the list keeps the records before it.
template <class Json>
Error decodeList(const Json& v, std::vector<OrganizationRecord>& list) {
  list.clear();
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return kindError("", "an array", describe(v));
  for (std::size_t i = 0; i < v.size(); ++i) {
    OrganizationRecord o;
    std::string path = "[";
    path += std::to_string(i);
    path += ']';
    if (Error e = decodeRecord(v[i], o, path)) return e;
    list.push_back(std::move(o));
  }
  return std::nullopt;
}

// Parses keeping the members' document order, so the last of two keys that
// name one field wins as it would in a streaming read.
Error parse(const std::string& text, nlohmann::ordered_json& value) {
  try {
    value = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The echo of the token the reader stopped in may be part of a secret.
    std::string text = e.what();
    auto echo = text.find("; last read: ");
    if (echo != std::string::npos) {
      auto rest = text.find("; expected ", echo + 1);
      text.erase(echo, rest == std::string::npos ? std::string::npos : rest - echo);
    }
    return text;
  }
  return std::nullopt;
}

// Reads the file; `errnum` is set to the system's error number of a failed
// open or read, and stays 0 for a decoding failure.
Error readConfigs(KestrixConfig& config, int& errnum) {
  errnum = 0;
  std::string content;
  if (Error e = ReadWholeFile(configFilePath(), content, &errnum)) return e;
  return DecodeConfig(content, config);
}

KestrixConfig storedConfig() {
  KestrixConfig config;
  int errnum = 0;
  if (Error e = readConfigs(config, errnum)) {
    // A missing file counts as a configuration that was never saved. A damaged file leaves errnum
    // at 0 and goes to Fatal, so it is not mistaken for an empty one.
    if (errnum == ENOENT) return KestrixConfig{};
    Fatal(*e);
  }
  return config;
}

}  // namespace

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
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    std::size_t n = utf8Length(s, i);
    if (n == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON embedded in scripts.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The two characters are E2 80 A8 and E2 80 A9. The mask drops the lowest bit to match both,
      // and the difference of 0 or 1 picks the code.
      appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) - 0xA8));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string EncodeToken(const OAuthToken& t) {
  return ObjectWriter()
      .text("access_token", t.AccessToken)
      .integer("expires_in", t.ExpiresIn)
      .text("refresh_token", t.RefreshToken)
      .text("token_type", t.TokenType)
      .text("user_id", t.UserId)
      .done();
}

// A member added here also needs its entry in fieldsOf, with the same key and a matching type, or
// it is not read back. Only isPublic is a boolean; desiredMemberCount and isDeleted travel as
// strings.
std::string EncodeOrganization(const OrganizationRecord& o) {
  return ObjectWriter()
      .text("error", o.Error)
      .text("message", o.Message)
      .text("id", o.Id)
      .text("creatorId", o.CreatorId)
      .text("name", o.Name)
      .text("logo", o.Logo)
      .text("location", o.Location)
      .text("category", o.Category)
      .text("description", o.Description)
      .text("website", o.Website)
      .text("background", o.Background)
      .text("contactPhone", o.ContactPhone)
      .text("desiredMemberCount", o.DesiredMemberCount)
      .text("isDeleted", o.IsDeleted)
      .text("py", o.Py)
      .text("pinyin", o.Pinyin)
      .boolean("isPublic", o.IsPublic)
      .text("defaultRoleId", o.DefaultRoleId)
      .text("defaultOrgRoleId", o.DefaultOrgRoleId)
      .text("okrProgressMode", o.OkrProgressMode)
      .text("defaultTeamId", o.DefaultTeamId)
      .text("openId", o.OpenId)
      .text("source", o.Source)
      .done();
}

std::string EncodeConfig(const KestrixConfig& config) {
  return ObjectWriter()
      .raw("userToken", EncodeToken(config.UserToken))
      .raw("organization", EncodeOrganization(config.Organization))
      .done();
}

// A syntax error leaves config untouched, while a value of the wrong kind can leave it partly
// filled.
Error DecodeConfig(const std::string& text, KestrixConfig& config) {
  nlohmann::ordered_json value;
  if (Error e = parse(text, value)) return e;
  return decodeConfigValue(value, config);
}

Error DecodeToken(const std::string& text, OAuthToken& token) {
  nlohmann::ordered_json value;
  if (Error e = parse(text, value)) return e;
  return decodeRecord(value, token, "");
}

Error DecodeOrganization(const std::string& text, OrganizationRecord& organization) {
  nlohmann::ordered_json value;
  if (Error e = parse(text, value)) return e;
  return decodeRecord(value, organization, "");
}

Error DecodeOrganizations(const std::string& text, std::vector<OrganizationRecord>& list) {
  nlohmann::ordered_json value;
  if (Error e = parse(text, value)) return e;
  return decodeList(value, list);
}

// An nlohmann::json keeps its members sorted by key, so here the order is not the document's: of
// "ID" and "id" the second wins, lower-case letters sorting after upper-case.
Error DecodeConfig(const nlohmann::json& value, KestrixConfig& config) {
  return decodeConfigValue(value, config);
}

Error DecodeToken(const nlohmann::json& value, OAuthToken& token) { return decodeRecord(value, token, ""); }

Error DecodeOrganization(const nlohmann::json& value, OrganizationRecord& organization) {
  return decodeRecord(value, organization, "");
}

Error DecodeOrganizations(const nlohmann::json& value, std::vector<OrganizationRecord>& list) {
  return decodeList(value, list);
}

// HOME decides when it is set and not empty; otherwise the account database's entry for the real
// user id does. An empty HOME counts as unset, since it would put the file in the root directory.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE says the entry did not fit. From 16384 the buffer doubles up to 1048576 bytes, and at
    // that size ERANGE goes to Fatal below.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) Fatal(std::string("cannot determine the home directory: ") + std::strerror(rc));
    if (!found) {
      Fatal("cannot determine the home directory: no account entry for user id " + std::to_string(getuid()));
    }
    if (!found->pw_dir || !*found->pw_dir) {
      Fatal("cannot determine the home directory: the account entry for user id " + std::to_string(getuid()) +
            " names none");
    }
    return found->pw_dir;
  }
}

std::string configFilePath() { return homeDirectory() + "/.kestrix.json"; }

Error ReadConfigs(KestrixConfig& config) {
  int errnum = 0;
  return readConfigs(config, errnum);
}

// Writes the whole configuration, so a caller changing one section has to read the other first or
// lose it. Mode 0600 lets only the owner read and write the file, which holds the access and
// refresh tokens.
Error SaveConfigs(const KestrixConfig& config) {
  return ReplaceFile(configFilePath(), EncodeConfig(config), 0600, false);
}

model::OAuthToken UserToken() { return storedConfig().UserToken; }

model::Organization Organization() { return storedConfig().Organization; }

}  // namespace kestrix::util
