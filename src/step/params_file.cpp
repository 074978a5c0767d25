#include "step/params_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/failure.h"
#include "util/files.h"
#include "util/text.h"

namespace kestrix::step {
namespace {

const char* const ENV_FILE = "params.env";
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
void checkNames(const EnvEntries& entries, const std::string& folder) {
  for (const auto& [name, value] : entries) {
    if (name.empty() || name.find_first_of("=\r\n") != std::string::npos) {
      util::Fatal("cannot write the entry " + util::Quote(name) + " to " + envPath(folder) +
            ": a name must not be empty or hold \"=\", a carriage return or a line feed");
    }
  }
}

// A cloned project can carry a params.env that links elsewhere; read or
// written through, the link's target would receive the credentials.
void refuseLink(const std::string& folder) {
  struct stat info {};
  if (lstat(envPath(folder).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    util::Fatal(envPath(folder) +
                " is not a regular file but a symbolic link: the parameter file holds credentials and is never "
                "read or written through a link; put a regular file in its place");
  }
}

}  // namespace

std::vector<std::string> readEnvMockFile(const std::string& folder) {
  refuseLink(folder);
  auto read = util::ReadWholeFile(envPath(folder), kMaxEnvBytes);
  if (!read) {
    if (read.error().errnum != ENOENT) {
      // Read as empty, a folder, pipe or device in its place would have its
      // entries asked for again on every run, and silently.
      util::Fatal(read.error().text + "; the parameter file must be a regular file of at most 16 MiB");
    }
    createEnvMockFile(folder);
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

void createEnvMockFile(const std::string& folder) {
  // No truncation: if the file appeared meanwhile, its entries are kept.
  int fd = open(envPath(folder).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) util::Fatal(util::SystemError("open", envPath(folder), errno));
  close(fd);
}

void writeEnvMockFile(const std::string& line, const std::string& folder) {
  refuseLink(folder);
  const std::string path = envPath(folder);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) util::Fatal(util::SystemError("open", path, errno));
  std::string data = line + "\n";
  // Owner-only, also for a file that was made wider by hand.
  if (fchmod(fd, 0600) != 0) {
    int err = errno;
    close(fd);
    util::Fatal(util::SystemError("chmod", path, err));
  }
  if (int err = util::WriteAll(fd, data.data(), data.size())) {
    close(fd);
    util::Fatal(util::SystemError("write", path, err));
  }
  if (close(fd) != 0) util::Fatal(util::SystemError("close", path, errno));
}

void overWriteEnvMockFile(const std::string& content, const std::string& folder) {
  refuseLink(folder);
  const std::string path = envPath(folder);
  // Owner-only whatever the old file's mode; a link appearing meanwhile is
  // replaced, not followed.
  util::Result<> replaced = util::ReplaceFile(path, content + "\n", 0600, false, util::AtLink::Replace);
  // A run killed while rewriting leaves its temporary file, credentials and all.
  util::RemoveStaleTemporaries(path, util::AtLink::Replace);
  if (!replaced) util::Fatal(replaced.error());
}

bool ContainEnv(const std::string& key, const std::string& folder) {
  for (const auto& line : readEnvMockFile(folder)) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') return true;
  }
  return false;
}

EnvEntries ReadEnv(const std::string& folder) {
  EnvEntries entries;
  for (const auto& line : readEnvMockFile(folder)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

void AddEnv(const EnvEntries& entries, const std::string& folder) {
  checkNames(entries, folder);
  for (const auto& [key, value] : entries) writeEnvMockFile(key + "='" + oneLine(value) + "'", folder);
}

void UpdateEnv(const EnvEntries& entries, const std::string& folder) {
  checkNames(entries, folder);
  std::string content;
  for (const auto& [key, value] : entries) content += key + "=" + oneLine(value) + "\n";
  overWriteEnvMockFile(content, folder);
}

std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  return value;
}

std::string GetWorkSpace(const std::string& folder) {
  static const std::string prefix = "WORK_SPACE=";
  for (const auto& line : readEnvMockFile(folder)) {
    if (!line.starts_with(prefix)) continue;
    return Unquoted(line.substr(prefix.size()));
  }
  return "";
}

}  // namespace kestrix::step
