#pragma once
// Replacing a whole file so that readers see either the old or the new bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/fatal.h"

namespace kestrix::util {

// Writes `content` to a fresh owner-only file in the same folder as `path`,
// flushes it to disk, gives it `mode` (or, when `keepMode` and `path` exists,
// the existing file's permission) and renames it over `path`. A symbolic link
// at `path` is followed, so the link's target is replaced. On any failure the
// old file stays whole, the temporary file is removed and the error names the
// failed operation and the system's text.
Error ReplaceFile(const std::string& path, std::string_view content, mode_t mode, bool keepMode);

// Reads the whole file into `content`. On failure returns "<op> <path>: <text>"
// and, when `errnum` is given, stores the system's error number there.
Error ReadWholeFile(const std::string& path, std::string& content, int* errnum = nullptr);

// Writes all of `data` to `fd`, retrying interrupted and partial writes and
// waiting on a non-blocking descriptor; 0 or the system's error number.
int WriteAll(int fd, const char* data, std::size_t size);

// "<op> <path>: <system text for err>".
std::string SystemError(const std::string& op, const std::string& path, int err);

}  // namespace kestrix::util
