#include "step/params_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "util/failure.h"
#include "util/files.h"
#include "util/text.h"

namespace kestrix::step {
namespace {

const char* const ENV_FILE = kParamsFileName;
// Far beyond any real parameter file; a larger one is not read.
constexpr std::size_t kMaxEnvBytes = std::size_t(16) << 20;

std::string envPath(const std::string& folder) { return folder + ENV_FILE; }

// Values are single lines: a console that ends lines with CR LF leaves a CR
// that would otherwise be stored.
std::string oneLine(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Entry names come from descriptors and from the service; a name that could
// split or merge lines must never reach the file.
util::Result<> checkNames(const EnvEntries& entries, const std::string& folder) {
  for (const auto& [name, value] : entries) {
    if (name.empty() || name.find_first_of("=\r\n") != std::string::npos) {
      return util::Failed("cannot write the entry " + util::Quote(name) + " to " + envPath(folder) +
                          ": a name must not be empty or hold \"=\", a carriage return or a line feed");
    }
  }
  return {};
}

// A cloned project can carry a params.env that links elsewhere; read or
// written through, the link's target would receive the credentials.
util::Result<> refuseLink(const std::string& folder) {
  if (util::KindAt(envPath(folder)) == util::PathKind::Link) {
    return util::Failed(
        envPath(folder) +
        " is not a regular file but a symbolic link: the parameter file holds credentials and is "
        "never read or written through a link; put a regular file in its place");
  }
  return {};
}

// The key of a line: the text before its first "=", none without one.
std::optional<std::string_view> keyOf(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return line.substr(0, eq);
}

// `content` without its lines for a key that one of the `lines` holds; every
// other byte as it was.
std::string withoutKeysOf(const std::string& content, std::string_view lines) {
  std::vector<std::string_view> keys;
  for (std::string_view rest = lines; !rest.empty();) {
    const auto end = std::min(rest.find('\n'), rest.size());
    if (auto key = keyOf(rest.substr(0, end))) keys.push_back(*key);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  std::string kept;
  kept.reserve(content.size());
  for (std::size_t start = 0; start < content.size();) {
    const std::size_t end = std::min(content.find('\n', start), content.size());
    const std::string_view line(content.data() + start, end - start);
    const auto key = keyOf(line);
    if (!key || std::find(keys.begin(), keys.end(), *key) == keys.end()) {
      kept.append(content, start, std::min(end + 1, content.size()) - start);
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace

util::Result<std::vector<std::string>> readEnvMockFile(const std::string& folder) {
  if (auto refused = refuseLink(folder); !refused) return util::Failed(refused.error());
  auto read = util::ReadWholeFile(envPath(folder), kMaxEnvBytes);
  if (!read) {
    if (read.error().errnum != ENOENT) {
      // Read as empty, a folder, pipe or device in its place would have its
      // entries asked for again on every run, and silently.
      return util::Failed(read.error().text +
                          "; the parameter file must be a regular file of at most 16 MiB");
    }
    if (auto created = createEnvMockFile(folder); !created) return util::Failed(created.error());
  }
  const std::string content = std::move(read).value_or(std::string());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = content.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(content.substr(start));
  return lines;
}

util::Result<> createEnvMockFile(const std::string& folder) {
  // No truncation: if the file appeared meanwhile, its entries are kept.
  return util::CreateIfMissing(envPath(folder), 0600);
}

util::Result<> writeEnvMockFile(const std::string& line, const std::string& folder) {
  if (auto refused = refuseLink(folder); !refused) return refused;
  const std::string path = envPath(folder);
  auto read = util::ReadWholeFile(path, kMaxEnvBytes);
  if (!read && read.error().errnum != ENOENT) return util::Failed(read.error().text);
  const std::string content = withoutKeysOf(std::move(read).value_or(std::string()), line) + line + "\n";
  // The whole new file beside the old one, then renamed over it: a full disk
  // leaves the old file whole rather than a cut-off line that the next run
  // would read as part of another entry.
  util::Result<> replaced = util::ReplaceFile(path, content, 0600, false, util::AtLink::Replace);
  util::RemoveStaleTemporaries(path, util::AtLink::Replace);
  return replaced;
}

util::Result<> MakeParamsFilePrivate(const std::string& folder) {
  if (auto refused = refuseLink(folder); !refused) return refused;
  const std::string path = envPath(folder);
  // Not through a link that appeared since the check.
  if (util::Result<bool> narrowed = util::NarrowToOwner(path, util::AtLink::Replace); !narrowed)
    return util::Failed(narrowed.error());
  return {};
}

util::Result<> overWriteEnvMockFile(const std::string& content, const std::string& folder) {
  if (auto refused = refuseLink(folder); !refused) return refused;
  const std::string path = envPath(folder);
  // Owner-only whatever the old file's mode; a link appearing meanwhile is
  // replaced, not followed.
  util::Result<> replaced = util::ReplaceFile(path, content + "\n", 0600, false, util::AtLink::Replace);
  // A run killed while rewriting leaves its temporary file, credentials and all.
  util::RemoveStaleTemporaries(path, util::AtLink::Replace);
  return replaced;
}

util::Result<bool> ContainEnv(const std::string& key, const std::string& folder) {
  util::Result<std::vector<std::string>> lines = readEnvMockFile(folder);
  if (!lines) return util::Failed(lines.error());
  for (const auto& line : *lines) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') return true;
  }
  return false;
}

util::Result<EnvEntries> ReadEnv(const std::string& folder) {
  util::Result<std::vector<std::string>> lines = readEnvMockFile(folder);
  if (!lines) return util::Failed(lines.error());
  EnvEntries entries;
  for (const auto& line : *lines) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

util::Result<> AddEnv(const EnvEntries& entries, const std::string& folder) {
  if (auto named = checkNames(entries, folder); !named) return named;
  if (entries.empty()) return {};
  std::string lines;
  for (const auto& [key, value] : entries) {
    if (!lines.empty()) lines += '\n';
    lines += key + "='" + oneLine(value) + "'";
  }
  return writeEnvMockFile(lines, folder);
}

util::Result<> UpdateEnv(const EnvEntries& entries, const std::string& folder) {
  if (auto named = checkNames(entries, folder); !named) return named;
  std::string content;
  for (const auto& [key, value] : entries) content += key + "=" + oneLine(value) + "\n";
  return overWriteEnvMockFile(content, folder);
}

std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return value.substr(1, value.size() - 2);
  return value;
}

util::Result<std::string> GetWorkSpace(const std::string& folder) {
  static const std::string prefix = "WORK_SPACE=";
  util::Result<std::vector<std::string>> lines = readEnvMockFile(folder);
  if (!lines) return util::Failed(lines.error());
  for (const auto& line : *lines) {
    if (!line.starts_with(prefix)) continue;
    return Unquoted(line.substr(prefix.size()));
  }
  return "";
}

}  // namespace kestrix::step
