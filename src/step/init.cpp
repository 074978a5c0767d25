#include "step/init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "step/step.h"
#include "store/vaxo.h"

namespace kestrix::step {

std::string claim;

namespace {

std::string osError(const std::string& operation, const std::string& path, int error) {
  return operation + " " + path + ": " + std::strerror(error);
}

// The whole file, or the system's text in `error`.
bool readWholeFile(const std::string& path, std::string& content, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = osError("open", path, errno);
    return false;
  }
  content.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = osError("read", path, errno);
      ::close(fd);
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Rewrites the file with `content`; an existing file keeps its mode.
bool writeWholeFile(const std::string& path, const std::string& content, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = osError("open", path, errno);
    return false;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = osError("write", path, errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    error = osError("close", path, errno);
    return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

util::Error checkStepName(const std::string& stepName) {
  if (stepName.find('/') != std::string::npos || stepName.find('\\') != std::string::npos)
    return "Invalid step name " + stepName + ": a step name must not contain \"/\" or \"\\\"";
  if (stepName == "." || stepName == "..")
    return "Invalid step name " + stepName + ": it names the current or the parent folder";
  if (stepName == "template" || stepName == ".step")
    return "Invalid step name " + stepName +
           ": \"template\" and \".step\" are the folders step init works in";
  return std::nullopt;
}

void replace(const std::string& fileName, const std::string& from, const std::string& to) {
  std::string content, error;
  if (!readWholeFile(fileName, content, error)) util::FailPlain(error);
  if (!from.empty()) {
    std::string result;
    result.reserve(content.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = content.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      result.append(content, pos, hit - pos);
      result += to;
    }
    result.append(content, pos, std::string::npos);
    content = std::move(result);
  }
  if (!writeWholeFile(fileName, content, error)) util::FailPlain(error);
}

void overrideStepDir(const std::string& stepName) {
  std::error_code ec;
  std::filesystem::remove_all(stepName, ec);
  if (ec) util::Fatal("remove " + stepName + ": " + ec.message());
  if (std::rename("template", stepName.c_str()) != 0)
    util::Fatal(osError("rename template", stepName, errno));
}

void confirmAndOverride(const std::string& stepName, std::istream& in, std::ostream& out) {
  out << stepName << " already exist, override? [Y/N]" << std::flush;
  std::string line;
  if (std::getline(in, line)) {
    std::size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end > begin) claim = line.substr(begin, end - begin);
  }
  if (claim == "Y" || claim == "y") overrideStepDir(stepName);
}

void renameStep(const std::string& stepName, std::istream& in, std::ostream& out) {
  replace("template/Dockerfile", "template", stepName);
  replace("template/step.yaml", "template", stepName);
  struct stat info {};
  if (::lstat(stepName.c_str(), &info) == 0) {
    confirmAndOverride(stepName, in, out);
  } else if (errno == ENOENT) {
    overrideStepDir(stepName);
  }
  // Any other failure of the test leaves the substituted template where it is.
}

util::Error Init(const cli::Context& context) {
  const std::string stepName = context.FirstArg();
  // Checked before any download: such names would make the override remove or
  // move folders outside the project, or the very folder it works in.
  if (util::Error unsafe = checkStepName(stepName)) util::Fatal(*unsafe);
  store::GetObjects();
  if (!stepName.empty()) renameStep(stepName);
  return std::nullopt;
}

}  // namespace kestrix::step
