#pragma once
// The JSON form of the records of the configuration file, which is also the
// form of the token exchange's and the organization list's answers.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/config.h"
#include "util/failure.h"

namespace kestrix::model {

// The file's exact bytes for a record: keys in field order, every key written,
// no whitespace, texts escaped by EncodeJsonString.
std::string EncodeConfig(const KestrixConfig& config);
std::string EncodeToken(const OAuthToken& token);
std::string EncodeOrganization(const Organization& organization);

// A JSON string literal, quotes included: \" \\ \n \r \t; other control
// characters, <, >, &, U+2028 and U+2029 as \u00xx; each byte of invalid UTF-8
// as \ufffd; everything else as is.
std::string EncodeJsonString(std::string_view text);

// Decoders. Keys match a field exactly or else without regard to case; unknown
// keys are ignored; null leaves a field as it is; a document of null leaves the
// record as it is. A syntax error, trailing content, a wrong kind of value or an
// ExpiresIn that is not a whole signed 32-bit number is an error (the record may
// then be partly filled). The text forms parse first (a syntax error gives the
// reader's text without the echo of the bytes it stopped at, which may be a
// secret); the json forms decode an already parsed value.
util::Result<> DecodeConfig(const std::string& text, KestrixConfig& config);
util::Result<> DecodeToken(const std::string& text, OAuthToken& token);
util::Result<> DecodeOrganization(const std::string& text, Organization& organization);
// A JSON array of organizations (null gives an empty list).
util::Result<> DecodeOrganizations(const std::string& text, std::vector<Organization>& list);

// `text` parsed for the decoders above, keeping the members' document order,
// so that the last of two keys that name one field wins as it would in a
// streaming read. Values nested below the levels the records use are dropped
// as they are read: an ordered document copies its members as it grows, and a
// copy or a free of deep nesting would recurse through it. The failure is the
// reader's text, which quotes the bytes it stopped at.
util::Result<nlohmann::ordered_json> ParseRecordJson(const std::string& text);

// (Literal text goes to the text forms.)
inline util::Result<> DecodeConfig(const char* text, KestrixConfig& config) {
  return DecodeConfig(std::string(text), config);
}
inline util::Result<> DecodeToken(const char* text, OAuthToken& token) {
  return DecodeToken(std::string(text), token);
}
inline util::Result<> DecodeOrganization(const char* text, Organization& organization) {
  return DecodeOrganization(std::string(text), organization);
}
inline util::Result<> DecodeOrganizations(const char* text, std::vector<Organization>& list) {
  return DecodeOrganizations(std::string(text), list);
}

// For the readers of service answers, which meet a record's members as
// reading events and decode each record once its object ends:
// The fields of `record` from `members`, the members of one JSON object in
// their order, each an object or an array standing as an empty one of its
// kind; `where` names the object in a failure ("" for the whole document,
// "[2]" for a list's third record).
util::Result<> DecodeFields(const nlohmann::ordered_json& members, OAuthToken& token,
                            const std::string& where);
util::Result<> DecodeFields(const nlohmann::ordered_json& members, Organization& organization,
                            const std::string& where);
// The decoders' failure for `value` where a record (an object) or a list (an
// array) stands; none for null or the right kind. A container stands as an
// empty one of its kind.
util::Result<> CheckRecordKind(const nlohmann::json& value, const std::string& where);
util::Result<> CheckListKind(const nlohmann::json& value);
// The JSON reader's text of a syntax error as the text forms above give it.
std::string WithoutEcho(std::string readerError);

util::Result<> DecodeConfig(const nlohmann::json& value, KestrixConfig& config);
util::Result<> DecodeToken(const nlohmann::json& value, OAuthToken& token);
util::Result<> DecodeOrganization(const nlohmann::json& value, Organization& organization);
util::Result<> DecodeOrganizations(const nlohmann::json& value, std::vector<Organization>& list);

}  // namespace kestrix::model
