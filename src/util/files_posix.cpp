#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/files.h"
#include "util/read_to_end.h"

namespace kestrix::util {

const char* const kPathSeparators = "/";
namespace {

// The folder part of `path` including its last "/", or empty for a bare name.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links at `path` so that replacing the file keeps the link
// (a configuration file kept in a dotfile repository stays where it lives).
std::string followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    path = next.starts_with('/') ? next : folderOf(path) + next;
  }
  return path;
}

// A save takes far less; an older temporary file was left by a run that died.
constexpr std::chrono::seconds kTemporaryFileLifetime{60};

// TemporaryNamePrefix in the folder of `target`: the temporary files of a replace.
std::string temporaryPrefix(const std::string& target) {
  auto slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folderOf(target) + TemporaryNamePrefix(base);
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor left non-blocking by someone else (a terminal, a CI
      // runner) is waited on rather than given up.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Result<std::string, ReadFailure> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  auto fail = [&](const char* op, int err, std::string reason = {}) {
    if (reason.empty()) reason = std::strerror(err);
    return tl::unexpected(ReadFailure{err, reason, std::string(op) + " " + path + ": " + reason});
  };
  // Without O_NONBLOCK opening a FIFO would wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("open", errno);
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) return fail("read", errno);
  if (S_ISDIR(info.st_mode)) return fail("read", EISDIR);
  // A pipe or a device (a link to /dev/zero) could keep the read going forever.
  if (!S_ISREG(info.st_mode)) return fail("read", EINVAL, "not a regular file");
  auto tooLarge = [&] { return fail("read", EFBIG, "larger than " + std::to_string(maxBytes) + " bytes"); };
  const auto expected = static_cast<std::size_t>(info.st_size);
  if (expected > maxBytes) return tooLarge();
  std::string content;
  const ReadEnd end = ReadToEnd(content, expected, maxBytes, [fd](char* data, std::size_t room) {
    ssize_t got = 0;
    do {
      got = read(fd, data, room);
    } while (got < 0 && errno == EINTR);
    return static_cast<long long>(got);
  });
  if (end == ReadEnd::Failed) return fail("read", errno);
  if (end == ReadEnd::TooLarge) return tooLarge();
  return content;
}

Result<int> OpenOutputFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failed(SystemError("open", path, errno));
  return fd;
}

void CloseFile(int fd) { close(fd); }

Result<> WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Failed(SystemError("open", path, errno));
  if (int err = WriteAll(fd, content.data(), content.size())) {
    close(fd);
    return Failed(SystemError("write", path, err));
  }
  if (close(fd) != 0) return Failed(SystemError("close", path, errno));
  return {};
}

Result<std::string> MakeTemporaryFolder(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return Failed(SystemError("create", path, errno));
  return path;
}

Result<> MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) {
    // mkdir's mode is narrowed by the umask, never widened; set it exactly.
    if (chmod(path.c_str(), 0700) != 0) return Failed(SystemError("chmod", path, errno));
    return {};
  }
  if (errno != EEXIST) return Failed(SystemError("create", path, errno));
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Failed(SystemError("stat", path, errno));
  if (!S_ISDIR(info.st_mode)) return Failed(SystemError("create", path, ENOTDIR));
  return {};
}

Result<> ReplaceFile(const std::string& path, std::string_view content, mode_t mode, bool keepMode,
                     AtLink links) {
  const std::string target = links == AtLink::Follow ? followLinks(path) : path;
  struct stat existing {};
  bool exists = stat(target.c_str(), &existing) == 0;
  if (keepMode && exists) mode = existing.st_mode & 07777;

  std::string temp = temporaryPrefix(target) + std::string(kTemporaryNameRandom, 'X');
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failed(SystemError("create", temp, errno));

  auto fail = [&](const char* op, int err) -> Result<> {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return Failed(SystemError(op, temp, err));
  };
  // mkostemp's 0600 is narrowed by the umask; set the wanted bits exactly.
  if (fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (keepMode && exists && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
    // Only a privileged run can keep another owner; an unprivileged one keeps
    // the file as its own, which is what a fresh write would give too.
    [[maybe_unused]] int ignored = fchown(fd, existing.st_uid, existing.st_gid);
  }
  if (int err = WriteAll(fd, content.data(), content.size())) return fail("write", err);
  if (fsync(fd) != 0) return fail("sync", errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail("close", errno);
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return Failed("rename " + temp + " " + target + ": " + std::strerror(err));
  }
  // Make the rename itself durable; the content is already whole either way.
  std::string folder = folderOf(target);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

Result<bool> NarrowToOwner(const std::string& path, AtLink links) {
  const int noFollow = links == AtLink::Follow ? 0 : O_NOFOLLOW;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow);
  if (fd < 0) return errno == ENOENT ? Result<bool>(false) : Failed(SystemError("open", path, errno));
  struct stat info {};
  int failed = 0;
  bool narrowed = false;
  if (fstat(fd, &info) != 0) {
    failed = errno;
  } else if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
    narrowed = fchmod(fd, 0600) == 0;
    if (!narrowed) failed = errno;
  }
  close(fd);
  if (failed != 0) return Failed(SystemError("chmod", path, failed));
  return narrowed;
}

namespace {

PathKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return PathKind::File;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  return PathKind::Other;
}

}  // namespace

Result<PathKind, int> KindAt(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return tl::unexpected(errno);
  return kindOf(info);
}

Result<PathKind, int> KindFollowing(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return tl::unexpected(errno);
  return kindOf(info);
}

int MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int RenameOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<> CreateIfMissing(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Failed(SystemError("open", path, errno));
  close(fd);
  return {};
}

Result<> KeepPermissionsOf(const std::string& from, const std::string& to) {
  struct stat existing {};
  if (lstat(from.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return {};
  if (chmod(to.c_str(), existing.st_mode & 07777) != 0) return Failed(SystemError("chmod", to, errno));
  return {};
}

void RemoveStaleTemporaries(const std::string& path, AtLink links) {
  const std::string prefix = temporaryPrefix(links == AtLink::Follow ? followLinks(path) : path);
  const std::string folder = folderOf(prefix);
  const std::string namePrefix = prefix.substr(folder.size());
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != namePrefix.size() + kTemporaryNameRandom || !name.starts_with(namePrefix)) continue;
    const std::string candidate = folder + name;
    struct stat info {};
    if (lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    if (now - changed > kTemporaryFileLifetime) unlink(candidate.c_str());
  }
  closedir(dir);
}

}  // namespace kestrix::util
