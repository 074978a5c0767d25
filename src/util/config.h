#pragma once
// The per-user configuration file, ~/.kestrix.json, and the JSON form of its
// records (also the form of the token exchange and organization list answers).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/config.h"
#include "util/fatal.h"

namespace kestrix::util {

// The home directory as found once at start. `error` says why there is none.
struct Home {
  std::string dir;
  std::string error;
};

// HOME when it is set and not empty (`homeVariable`, null when unset), else
// the account's entry; never fatal.
Home FindHome(const char* homeVariable);

// The home directory; fatal with the reason when none is known.
std::string homeDirectory(const Home& home);

// Where the per-user configuration lives; every read and save goes through it.
struct ConfigStore {
  Home home;
};

// The home directory followed by "/.kestrix.json"; fatal when no home is known.
std::string configFilePath(const ConfigStore& store);

// Reads and decodes the file into `config`. Returns the first error met
// (opening, not found included; reading; decoding). A file that is not a
// regular file or is larger than 1 MiB cannot be read.
Error ReadConfigs(const ConfigStore& store, model::KestrixConfig& config);

// Writes the whole record as the file's content, 0600, replacing it atomically:
// on failure the old file stays whole.
Error SaveConfigs(const ConfigStore& store, const model::KestrixConfig& config);

// The whole stored record; empty when there is no file, fatal when the file
// cannot be read or decoded.
model::KestrixConfig StoredConfig(const ConfigStore& store);

// The stored user token / organization; empty when there is no file, fatal when
// the file cannot be read or decoded.
model::OAuthToken UserToken(const ConfigStore& store);
model::Organization Organization(const ConfigStore& store);

// The file's exact bytes for a record: keys in field order, every key written,
// no whitespace, texts escaped by EncodeJsonString.
std::string EncodeConfig(const model::KestrixConfig& config);
std::string EncodeToken(const model::OAuthToken& token);
std::string EncodeOrganization(const model::Organization& organization);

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
Error DecodeConfig(const std::string& text, model::KestrixConfig& config);
Error DecodeToken(const std::string& text, model::OAuthToken& token);
Error DecodeOrganization(const std::string& text, model::Organization& organization);
// A JSON array of organizations (null gives an empty list).
Error DecodeOrganizations(const std::string& text, std::vector<model::Organization>& list);

// (Literal text goes to the text forms.)
inline Error DecodeConfig(const char* text, model::KestrixConfig& config) {
  return DecodeConfig(std::string(text), config);
}
inline Error DecodeToken(const char* text, model::OAuthToken& token) {
  return DecodeToken(std::string(text), token);
}
inline Error DecodeOrganization(const char* text, model::Organization& organization) {
  return DecodeOrganization(std::string(text), organization);
}
inline Error DecodeOrganizations(const char* text, std::vector<model::Organization>& list) {
  return DecodeOrganizations(std::string(text), list);
}

Error DecodeConfig(const nlohmann::json& value, model::KestrixConfig& config);
Error DecodeToken(const nlohmann::json& value, model::OAuthToken& token);
Error DecodeOrganization(const nlohmann::json& value, model::Organization& organization);
Error DecodeOrganizations(const nlohmann::json& value, std::vector<model::Organization>& list);

}  // namespace kestrix::util
