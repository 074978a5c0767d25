#include "config/config_file.h"

#include <cerrno>
#include <cstring>

#include "model/record_json.h"
#include "util/account_home.h"
#include "util/files.h"

namespace kestrix::config {
namespace {

using model::KestrixConfig;

// Far beyond any real configuration; a larger file is not one of ours.
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;

// Why the file could not be read.
enum class ReadFault {
  None,
  Missing,     // there is no file
  Unreadable,  // no home directory, or the file cannot be opened or read
  NotDecoded,  // its text is no configuration
};

// What to do about a file that is no configuration.
const char* const kReplaceByLogin = "; sign in again with \"kestrix login\", which replaces it";

// Narrows a file that other accounts may read to 0600, saying so. Best
// effort: a file that cannot be opened is reported by the read that follows.
void narrowToOwner(const ConfigStore& store, const std::string& path) {
  if (util::NarrowToOwner(path, util::AtLink::Follow).value_or(false) && store.warn) {
    store.warn(path + " could be read by other accounts; it is now readable by you alone (0600)");
  }
}

ReadFault readConfigs(const ConfigStore& store, KestrixConfig& config, std::string& why) {
  util::Result<std::string> path = configFilePath(store);
  if (!path) {
    why = path.error();
    return ReadFault::Unreadable;
  }
  narrowToOwner(store, *path);
  auto content = util::ReadWholeFile(*path, kMaxConfigBytes);
  if (!content) {
    why = content.error().text;
    if (content.error().errnum == ENOENT) return ReadFault::Missing;
    why += content.error().errnum == EACCES
               ? "; make it yours and readable by you (chmod 600 " + *path + ")"
               : std::string("; remove it and sign in again with \"kestrix login\"");
    return ReadFault::Unreadable;
  }
  if (auto decoded = model::DecodeConfig(*content, config); !decoded) {
    why = *path + " is not a Kestrix configuration (" + decoded.error() + ")";
    return ReadFault::NotDecoded;
  }
  return ReadFault::None;
}

}  // namespace

Home FindHome(const char* homeVariable) {
  if (homeVariable && *homeVariable) return {homeVariable, {}};
  util::Result<std::string> account = util::AccountHomeDirectory();
  if (!account) return {{}, account.error()};
  return {*account, {}};
}

util::Result<std::string> HomeDirectory(const Home& home) {
  if (home.dir.empty())
    return util::Failed(home.error.empty() ? "cannot determine the home directory" : home.error);
  return home.dir;
}

util::Result<std::string> configFilePath(const ConfigStore& store) {
  util::Result<std::string> home = HomeDirectory(store.home);
  if (!home) return home;
  return *home + "/.kestrix.json";
}

util::Result<> ReadConfigs(const ConfigStore& store, KestrixConfig& config) {
  std::string why;
  switch (readConfigs(store, config, why)) {
    case ReadFault::None:
      return {};
    case ReadFault::NotDecoded:
      return util::Failed(why + kReplaceByLogin);
    default:
      return util::Failed(why);
  }
}

util::Result<> SaveConfigs(const ConfigStore& store, const KestrixConfig& config) {
  util::Result<std::string> path = configFilePath(store);
  if (!path) return util::Failed(path.error());
  util::Result<> saved = util::ReplaceFile(*path, model::EncodeConfig(config), 0600, false);
  // A run killed while saving leaves its temporary file, token and all.
  util::RemoveStaleTemporaries(*path);
  return saved;
}

util::Result<KestrixConfig> StoredConfig(const ConfigStore& store) {
  KestrixConfig config;
  std::string why;
  switch (readConfigs(store, config, why)) {
    case ReadFault::None:
      return config;
    case ReadFault::Missing:
      return KestrixConfig{};
    case ReadFault::NotDecoded:
      return util::Failed(why + kReplaceByLogin);
    default:
      return util::Failed(why);
  }
}

util::Result<ReplaceableConfig> StoredConfigToReplace(const ConfigStore& store) {
  ReplaceableConfig stored;
  std::string why;
  switch (readConfigs(store, stored.config, why)) {
    case ReadFault::None:
      return stored;
    case ReadFault::Missing:
      return ReplaceableConfig{};
    case ReadFault::NotDecoded:
      stored.config = {};
      stored.notDecoded = why + "; it is replaced";
      return stored;
    default:
      return util::Failed(why);
  }
}

}  // namespace kestrix::config
