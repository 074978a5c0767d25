/*
 * Downloads the files of a new step project into two folders below the working directory.
 * GetObjects creates the folders and hands each file to getFile, which fetches the whole body into
 * memory, checks the status and only then opens the target. Every path is built on CurPath, whose
 * value is fixed at its first call. Errors do not travel back to the caller: they end the process
 * where they occur.
 */
#include "store/vaxo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "api/http.h"
#include "util/fatal.h"

namespace kestrix::store {

namespace {

// Adds a "/" only where one is needed: "" and "x" give "x", "/" gives "/x", "/a" gives "/a/x".
std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

[[noreturn]] void failWithErrno(const std::string& operation, const std::string& path) {
  util::Fatal(operation + " " + path + ": " + std::strerror(errno));
}

// Writes all of `body` into `filepath`; fatal with the system's text on any failure.
void writeWholeFile(const std::string& filepath, const std::string& body) {
  int fd = ::open(filepath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) failWithErrno("open", filepath);
  std::size_t done = 0;
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      // Interrupted before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      // close may change errno, and the message must name the write error.
      int saved = errno;
      ::close(fd);
      errno = saved;
      failWithErrno("write", filepath);
    }
    // A write may take less than it was offered: if 4 of 10 bytes went out, the next round offers
    // the 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) failWithErrno("close", filepath);
}

}  // namespace

const std::string& CurPath() {
  // Initialised once, so a later change of directory does not move the targets.
  static const std::string path = [] {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
  }();
  return path;
}

void getFile(const std::string& filepath, const std::string& url) {
  api::HttpResponse response = api::PlainGet(url);
  if (!response.ok()) util::Fatal(response.error);
  // An error page saved under the file's name would pass for the file itself.
  if (response.status < 200 || response.status > 299)
    util::Fatal("cannot download " + url + ": the store answered with status " +
                std::to_string(response.status));
  writeWholeFile(filepath, response.body);
}

void GetObjects() {
  const std::string stepDir = joinPath(CurPath(), ".step");
  const std::string templateDir = joinPath(CurPath(), "template");
  // Left unreported: the first file created in a missing folder fails with the clearer text.
  std::error_code ignored;
  std::filesystem::create_directories(stepDir, ignored);
  std::filesystem::create_directories(templateDir, ignored);

  const std::string base(BaseUrl);
  for (std::string_view name : TemplateFiles)
    getFile(joinPath(templateDir, name), base + "/template/" + std::string(name));
  for (std::string_view name : StepFiles)
    getFile(joinPath(stepDir, name), base + "/.step/" + std::string(name));
}

}  // namespace kestrix::store
