#pragma once
// The per-user configuration file, ~/.kestrix.json.
#include <functional>
#include <string>

#include "model/config.h"
#include "util/failure.h"

namespace kestrix::config {

// The home directory as found once at start. `error` says why there is none.
struct Home {
  std::string dir;
  std::string error;
};

// HOME when it is set and not empty (`homeVariable`, null when unset), else
// the account's entry; never fatal.
Home FindHome(const char* homeVariable);

// The home directory; the failure gives the reason when none is known.
util::Result<std::string> HomeDirectory(const Home& home);

// Where the per-user configuration lives; every read and save goes through it.
struct ConfigStore {
  Home home;
  // Shows a warning about the file (a logger line on standard error); unset: none is shown.
  std::function<void(const std::string&)> warn;
};

// The home directory followed by "/.kestrix.json"; the failure of
// HomeDirectory when no home is known.
util::Result<std::string> configFilePath(const ConfigStore& store);

// Reads and decodes the file into `config`. Returns the first error met (no
// home directory; opening, not found included; reading; decoding), naming the
// file and saying what to do. A file that is not a regular file or is larger
// than 1 MiB cannot be read. A file that other accounts may read is first
// narrowed to 0600, with a warning.
util::Result<> ReadConfigs(const ConfigStore& store, model::KestrixConfig& config);

// Writes the whole record as the file's content, 0600, replacing it atomically:
// on failure (no home directory among them) the old file stays whole. Temporary files that earlier saves left
// (more than a minute old) are removed.
util::Result<> SaveConfigs(const ConfigStore& store, const model::KestrixConfig& config);

// The whole stored record; empty when there is no file. The failure is the
// first error met when no home is known or the file cannot be read or decoded.
util::Result<model::KestrixConfig> StoredConfig(const ConfigStore& store);

// The stored record for a command that writes the file anew (login, logout):
// as StoredConfig, except that a file whose text is no configuration counts as
// empty, and `notDecoded` then says so, naming the file.
struct ReplaceableConfig {
  model::KestrixConfig config;
  std::string notDecoded;
};
util::Result<ReplaceableConfig> StoredConfigToReplace(const ConfigStore& store);

}  // namespace kestrix::config
