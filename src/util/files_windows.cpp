#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>
// windows.h names ReplaceFileW so; this file defines util::ReplaceFile.
#undef ReplaceFile

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/files.h"
#include "util/read_to_end.h"
#include "util/utf16.h"

namespace kestrix::util {

const char* const kPathSeparators = "/\\";
namespace {

// The C library's error number for a system error, so that callers and
// messages see the same faults as on POSIX ("No such file or directory").
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    default:
      return EINVAL;
  }
}

int lastErrno() { return errnoOf(GetLastError()); }

// The folder part of `path` including its last separator ("/" or "\"), or
// empty for a bare name.
std::string folderOf(const std::string& path) {
  auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The file a symbolic link at `path` leads to, so that replacing it keeps
// the link; `path` itself when it is no link or its target cannot be found.
std::string followLinks(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  wchar_t target[32768];
  const DWORD length = GetFinalPathNameByHandleW(file, target, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  if (length == 0 || length >= 32768) return path;
  return Utf8FromWide(std::wstring_view(target, length));
}

// kTemporaryNameRandom characters that no other call of this run repeats.
std::string uniqueSuffix() {
  static std::atomic<unsigned long long> counter{0};
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned long long seed = (counter++ * 0x9E3779B97F4A7C15ull) ^ GetCurrentProcessId() ^
                            static_cast<unsigned long long>(GetTickCount64()) * 2654435761ull;
  std::string suffix;
  for (std::size_t i = 0; i < kTemporaryNameRandom; ++i) {
    suffix += kAlphabet[seed % (sizeof kAlphabet - 1)];
    seed = seed / (sizeof kAlphabet - 1) + seed * 6364136223846793005ull + 1442695040888963407ull;
  }
  return suffix;
}

// The temporary files of a replace of `target`: TemporaryNamePrefix in its folder.
std::string temporaryPrefix(const std::string& target) {
  const std::string folder = folderOf(target);
  return folder + TemporaryNamePrefix(target.substr(folder.size()));
}

// The access a new file gets for `mode`: one that gives the group and others
// nothing (0600) lets the account alone in, whatever the folder would pass
// on (a project folder often lets every user read); any other, the folder's.
class AccessFor {
 public:
  explicit AccessFor(mode_t mode) {
    if ((mode & 077) != 0) return;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      // Protected: nothing is inherited; the account has full access.
      const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                               nullptr))
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    }
    LocalFree(sid);
    CloseHandle(token);
  }
  ~AccessFor() { LocalFree(descriptor_); }
  AccessFor(const AccessFor&) = delete;
  AccessFor& operator=(const AccessFor&) = delete;

  // Null: the folder's access is inherited.
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ ? &attributes_ : nullptr; }
  // Whether a file made with `mode` could not be given the account-only access.
  bool Failed(mode_t mode) const { return (mode & 077) == 0 && !descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

struct CloseOnExit {
  HANDLE handle;
  ~CloseOnExit() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Writes all of `content` to `file`; 0 or the error number.
int writeAllTo(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = content.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return lastErrno();
    content.remove_prefix(written);
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t size) {
  // The bytes as they are: a descriptor in text mode (the standard output)
  // would turn a child's "\r\n" into "\r\r\n".
  const int mode = _setmode(fd, _O_BINARY);
  int error = 0;
  while (size > 0) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int n = _write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (mode != -1) _setmode(fd, mode);
  return error;
}

Result<std::string, ReadFailure> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  auto fail = [&](const char* op, int err, std::string reason = {}) {
    if (reason.empty()) reason = std::strerror(err);
    return tl::unexpected(ReadFailure{err, reason, std::string(op) + " " + path + ": " + reason});
  };
  // Backup semantics, so that a folder opens too and is told apart.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("open", lastErrno());
  CloseOnExit closer{file};
  // A pipe or a device (CON, NUL) could keep the read going or waiting forever.
  if (GetFileType(file) != FILE_TYPE_DISK) return fail("read", EINVAL, "not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return fail("read", lastErrno());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("read", EISDIR);
  auto tooLarge = [&] { return fail("read", EFBIG, "larger than " + std::to_string(maxBytes) + " bytes"); };
  const auto expected = static_cast<std::size_t>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                                 info.nFileSizeLow);
  if (expected > maxBytes) return tooLarge();
  std::string content;
  int readError = 0;
  const ReadEnd end = ReadToEnd(content, expected, maxBytes, [&](char* data, std::size_t room) {
    DWORD got = 0;
    if (!ReadFile(file, data, room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room), &got, nullptr)) {
      readError = lastErrno();
      return -1LL;
    }
    return static_cast<long long>(got);
  });
  if (end == ReadEnd::Failed) return fail("read", readError);
  if (end == ReadEnd::TooLarge) return tooLarge();
  return content;
}

Result<int> OpenOutputFile(const std::string& path) {
  const int fd = _wopen(WideFromUtf8(path).c_str(),
                        _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return Failed(SystemError("open", path, errno));
  return fd;
}

void CloseFile(int fd) { _close(fd); }

Result<> WriteWholeFile(const std::string& path, std::string_view content, mode_t) {
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(SystemError("open", path, lastErrno()));
  const int err = writeAllTo(file, content);
  const bool closed = CloseHandle(file) != 0;
  if (err != 0) return Failed(SystemError("write", path, err));
  if (!closed) return Failed(SystemError("close", path, lastErrno()));
  return {};
}

Result<std::string> MakeTemporaryFolder(const std::string& prefix) {
  for (int attempt = 0;; ++attempt) {
    const std::string path = prefix + uniqueSuffix();
    if (CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr)) return path;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS || attempt >= 100) {
      return Failed(SystemError("create", prefix + "XXXXXX", errnoOf(error)));
    }
  }
}

// A new folder takes the access of the folder it is made in; in the
// account's profile that is the account's alone.
Result<> MakePrivateFolder(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) return Failed(SystemError("create", path, errnoOf(error)));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(SystemError("stat", path, lastErrno()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failed(SystemError("create", path, ENOTDIR));
  return {};
}

// The temporary file, renamed over `path`, has the access AccessFor(mode)
// gives: the account's alone for 0600, else the folder's.
Result<> ReplaceFile(const std::string& path, std::string_view content, mode_t mode, bool keepMode,
                     AtLink links) {
  const std::string target = links == AtLink::Follow ? followLinks(path) : path;
  // A kept mode is the folder's access, as the old file had it.
  if (keepMode) mode = 0644;
  AccessFor access(mode);
  if (access.Failed(mode)) return Failed(SystemError("create", temporaryPrefix(target) + "XXXXXX", EACCES));
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = temporaryPrefix(target) + uniqueSuffix();
    file = CreateFileW(WideFromUtf8(temp).c_str(), GENERIC_WRITE, 0, access.Attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) {
      return Failed(SystemError("create", temporaryPrefix(target) + "XXXXXX", lastErrno()));
    }
  }
  auto fail = [&](const char* op, int err) -> Result<> {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(WideFromUtf8(temp).c_str());
    return Failed(SystemError(op, temp, err));
  };
  if (int err = writeAllTo(file, content)) return fail("write", err);
  if (!FlushFileBuffers(file)) return fail("sync", lastErrno());
  const bool closed = CloseHandle(file) != 0;
  file = INVALID_HANDLE_VALUE;
  if (!closed) return fail("close", lastErrno());
  // One step: readers see the old file or the new one, never a part of either.
  if (!MoveFileExW(WideFromUtf8(temp).c_str(), WideFromUtf8(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int err = lastErrno();
    DeleteFileW(WideFromUtf8(temp).c_str());
    return Failed("rename " + temp + " " + target + ": " + std::strerror(err));
  }
  return {};
}

Result<bool> NarrowToOwner(const std::string&, AtLink) { return false; }

Result<PathKind, int> KindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return tl::unexpected(lastErrno());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  return (attributes & FILE_ATTRIBUTE_DEVICE) ? PathKind::Other : PathKind::File;
}

Result<PathKind, int> KindFollowing(const std::string& path) {
  HANDLE file =
      CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(lastErrno());
  CloseOnExit closer{file};
  if (GetFileType(file) != FILE_TYPE_DISK) return PathKind::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return tl::unexpected(lastErrno());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

int MakeFolder(const std::string& path) {
  return CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr) ? 0 : lastErrno();
}

int RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : lastErrno();
}

Result<> CreateIfMissing(const std::string& path, mode_t mode) {
  AccessFor access(mode);
  if (access.Failed(mode)) return Failed(SystemError("open", path, EACCES));
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            access.Attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(SystemError("open", path, lastErrno()));
  CloseHandle(file);
  return {};
}

Result<> KeepPermissionsOf(const std::string&, const std::string&) { return {}; }

void RemoveStaleTemporaries(const std::string& path, AtLink links) {
  const std::string prefix = temporaryPrefix(links == AtLink::Follow ? followLinks(path) : path);
  const std::string folder = folderOf(prefix);
  const std::string namePrefix = prefix.substr(folder.size());
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(WideFromUtf8(prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME nowTime{};
  GetSystemTimeAsFileTime(&nowTime);
  auto ticks = [](const FILETIME& t) {  // 100 ns since 1601
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const unsigned long long lifetime = 60ull * 10'000'000ull;
  do {
    const std::string name = Utf8FromWide(found.cFileName);
    if (name.size() != namePrefix.size() + kTemporaryNameRandom || !name.starts_with(namePrefix)) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (ticks(nowTime) > ticks(found.ftLastWriteTime) + lifetime)
      DeleteFileW(WideFromUtf8(folder + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace kestrix::util
