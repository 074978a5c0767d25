#pragma once
// Replacing a whole file so that readers see either the old or the new bytes.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/failure.h"

namespace kestrix::util {

// What ReplaceFile does with a symbolic link at the path.
enum class AtLink {
  Follow,   // the link's target is replaced and the link stays
  Replace,  // the link itself is replaced by the new file
};

// Writes `content` to a fresh owner-only file ".<name>.tmp-XXXXXX" in the same
// folder as `path`, flushes it to disk, gives it `mode` (or, when `keepMode`
// and `path` exists, the existing file's permission) and renames it over
// `path`. A symbolic link at `path` is followed unless `links` says otherwise.
// On any failure the old file stays whole, the temporary file is removed and
// the error names the failed operation and the system's text. On Windows a
// `mode` without group and other bits (0600) gives the file an access list
// of the account alone; any other mode, and `keepMode`, the folder's access.
Result<> ReplaceFile(const std::string& path, std::string_view content, mode_t mode, bool keepMode,
                     AtLink links = AtLink::Follow);

// The temporary files of ReplaceFile for a file named `name` are named this
// prefix (".<name>.tmp-") and kTemporaryNameRandom random characters.
std::string TemporaryNamePrefix(const std::string& name);
inline constexpr std::size_t kTemporaryNameRandom = 6;  // what mkostemp fills in

// Removes the temporary files that ReplaceFile(path, ..., links) makes and
// that a run killed while saving left behind: ours, regular and last changed
// more than a minute ago (a younger one may belong to a save under way).
// Best effort: nothing is reported.
void RemoveStaleTemporaries(const std::string& path, AtLink links = AtLink::Follow);

// What a failed read of a whole file reports.
struct ReadFailure {
  int errnum =
      0;  // the system's error number; EINVAL for a file that is not regular, EFBIG for one too large
  std::string reason;  // the system's text, "not a regular file" or "larger than N bytes"
  std::string text;    // "<op> <path>: <reason>"
};

// The bytes of the whole regular file at `path`, at most `maxBytes` of them.
// It never blocks on a FIFO and never reads a device: anything but a regular
// file fails with "not a regular file" (a folder with the system's "Is a
// directory").
Result<std::string, ReadFailure> ReadWholeFile(const std::string& path, std::size_t maxBytes = std::size_t(1)
                                                                                               << 30);

// Writes `content` as the whole file at `path`, in place: created with `mode`
// less the umask, or truncated keeping its mode. Returns "<op> <path>: <text>".
Result<> WriteWholeFile(const std::string& path, std::string_view content, mode_t mode);

// The characters that end a folder's name in a path: "/", and on Windows "\\" too.
extern const char* const kPathSeparators;

// Opens `path` for writing, created or emptied, readable by the owner alone
// (0600; on Windows the access its folder gives), kept from child programs;
// the descriptor, which the caller closes with CloseFile.
Result<int> OpenOutputFile(const std::string& path);
void CloseFile(int fd);

// Writes all of `data` to `fd`, retrying interrupted and partial writes and
// waiting on a non-blocking descriptor; 0 or the system's error number.
int WriteAll(int fd, const char* data, std::size_t size);

// Creates a fresh folder "<prefix>XXXXXX" (the X's made unique) that only the
// owner may enter, 0700 whatever the umask, and gives its path. The failure is
// "create <prefix>XXXXXX: <system text>".
Result<std::string> MakeTemporaryFolder(const std::string& prefix);

// Creates the folder `path` owner-only (0700 whatever the umask) when it is
// missing; an existing one, or a link to one, is left as it is. The failure is
// "<op> <path>: <system text>", also for something else than a folder there.
Result<> MakePrivateFolder(const std::string& path);

// Narrows a regular file at `path` that other accounts may read to its
// owner alone (0600) and says whether it did; nothing there is no failure. A
// symbolic link at `path` is followed unless `links` says otherwise (then it
// fails to open). The failure is "<op> <path>: <system text>". On Windows
// nothing is narrowed: the files saved 0600 are the account's alone from
// the start (ReplaceFile, CreateIfMissing), and others have their folder's.
Result<bool> NarrowToOwner(const std::string& path, AtLink links);

// What can be at a path.
enum class PathKind { File, Folder, Link, Other };

// What is at `path`, a symbolic link there not followed; the failure is the
// system's error number (ENOENT: nothing is there).
Result<PathKind, int> KindAt(const std::string& path);

// What is at `path` or, for a symbolic link, at its end.
Result<PathKind, int> KindFollowing(const std::string& path);

// Creates the folder `path` with the default permissions (0777 less the
// umask; on Windows the access of its parent). 0 or the system's error number.
int MakeFolder(const std::string& path);

// Renames `from` to `to`, replacing a file there in one step. 0 or the
// system's error number.
int RenameOver(const std::string& from, const std::string& to);

// Creates the file `path` empty, with `mode` less the umask (on Windows the
// access ReplaceFile gives for `mode`), unless it
// exists: then it is left as it is. The failure is "open <path>: <system text>".
Result<> CreateIfMissing(const std::string& path, mode_t mode);

// Gives the file `to` the permission bits of the regular file `from`, when
// there is one (on Windows files keep their folder's access: nothing is
// done). The failure is "chmod <to>: <system text>".
Result<> KeepPermissionsOf(const std::string& from, const std::string& to);

// The path that the UTF-8 text `text` names, and the UTF-8 text of `path`:
// on POSIX the same bytes; on Windows, whose paths are UTF-16, converted
// (a narrow string would be read in the system's code page).
std::filesystem::path PathOf(std::string_view text);
std::string TextOf(const std::filesystem::path& path);

// "<op> <path>: <system text for err>".
std::string SystemError(const std::string& op, const std::string& path, int err);

}  // namespace kestrix::util
