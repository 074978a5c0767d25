#include "config/config_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/record_json.h"
#include "util/files.h"

namespace kestrix::config {
namespace {

using model::KestrixConfig;

// Far beyond any real configuration; a larger file is not one of ours.
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;

// Reads the file; `errnum` is set to the system's error number of a failed
// open or read, and stays 0 for a decoding failure.
util::Result<> readConfigs(const ConfigStore& store, KestrixConfig& config, int& errnum) {
  errnum = 0;
  util::Result<std::string> path = configFilePath(store);
  if (!path) return util::Failed(path.error());
  auto content = util::ReadWholeFile(*path, kMaxConfigBytes);
  if (!content) {
    errnum = content.error().errnum;
    return util::Failed(content.error().text);
  }
  return model::DecodeConfig(*content, config);
}

}  // namespace

Home FindHome(const char* homeVariable) {
  if (homeVariable && *homeVariable) return {homeVariable, {}};
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    const std::string failed = "cannot determine the home directory: ";
    if (rc != 0) return {{}, failed + std::strerror(rc)};
    if (!found) return {{}, failed + "no account entry for user id " + std::to_string(getuid())};
    if (!found->pw_dir || !*found->pw_dir) {
      return {{}, failed + "the account entry for user id " + std::to_string(getuid()) + " names none"};
    }
    return {found->pw_dir, {}};
  }
}

util::Result<std::string> HomeDirectory(const Home& home) {
  if (home.dir.empty()) return util::Failed(home.error.empty() ? "cannot determine the home directory" : home.error);
  return home.dir;
}

util::Result<std::string> configFilePath(const ConfigStore& store) {
  util::Result<std::string> home = HomeDirectory(store.home);
  if (!home) return home;
  return *home + "/.kestrix.json";
}

util::Result<> ReadConfigs(const ConfigStore& store, KestrixConfig& config) {
  int errnum = 0;
  return readConfigs(store, config, errnum);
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
  int errnum = 0;
  if (auto result = readConfigs(store, config, errnum); !result) {
    if (errnum == ENOENT) return KestrixConfig{};
    return util::Failed(result.error());
  }
  return config;
}

}  // namespace kestrix::config
