#pragma once
// The per-user configuration file, ~/.kestrix.json.
#include <string>

#include "model/config.h"
#include "util/fatal.h"

namespace kestrix::util {

// The home directory followed by "/.kestrix.json"; fatal when no home is known.
std::string configFilePath();

// Reads and decodes the file into `config`. Returns the first error met
// (opening, not found included; reading; decoding).
Error ReadConfigs(model::KestrixConfig& config);

// Writes the whole record as the file's content, 0600, replacing it atomically.
Error SaveConfigs(const model::KestrixConfig& config);

// The stored user token / organization; empty when there is no file, fatal when
// the file cannot be read or decoded.
model::OAuthToken UserToken();
model::Organization Organization();

}  // namespace kestrix::util
