#pragma once
// The step project's parameter file, folder + "params.env": one KEY=value entry
// per line. `folder` is empty (the working directory) or ends in "/".
#include <map>
#include <string>
#include <vector>

#include "util/failure.h"

namespace kestrix::step {

using EnvEntries = std::map<std::string, std::string>;

// The file's name in its folder.
inline constexpr const char* kParamsFileName = "params.env";

// The file's lines split at every line feed (n line feeds give n + 1 pieces).
// A missing file is created empty first; one that cannot be read (not a
// regular file, over 16 MiB, no permission) fails, naming the file, and so
// does a symbolic link in the file's place, whatever it points to.
util::Result<std::vector<std::string>> readEnvMockFile(const std::string& folder);

// Creates the file empty, 0600; the failure is the system's text.
util::Result<> createEnvMockFile(const std::string& folder);

// Appends `line` (one or more lines) and a line feed, dropping the file's
// earlier lines for the keys it holds, so that the appended value is the one
// every reader finds; by writing the whole new file beside the old one and
// renaming it over it, as a 0600 file whatever the old one's
// permission: a failure (a full disk) leaves the old file whole. Fails with
// the system's text, when the old file cannot be read (not a regular file,
// over 16 MiB) and on a symbolic link in its place.
util::Result<> writeEnvMockFile(const std::string& line, const std::string& folder);

// Narrows an existing file that group or others may read or write to 0600;
// nothing when there is none. Fails on a symbolic link in its place and with
// the system's text.
util::Result<> MakeParamsFilePrivate(const std::string& folder);

// Replaces the file's content with `content` and a line feed, atomically, as
// a 0600 file whatever the old one's permission; fails when it cannot and on
// a symbolic link in the file's place. Temporary files that earlier rewrites
// left (more than a minute old) are removed.
util::Result<> overWriteEnvMockFile(const std::string& content, const std::string& folder);

// True when some line begins with key + "=" (exact, case-sensitive); the
// failure of readEnvMockFile.
util::Result<bool> ContainEnv(const std::string& key, const std::string& folder);

// Every entry in the file; a later line for the same key wins. The failure of
// readEnvMockFile.
util::Result<EnvEntries> ReadEnv(const std::string& folder);

// Appends each entry as KEY='value' (carriage returns and line feeds removed
// from the value), all in one writeEnvMockFile: either every line is added or
// none, and a line the file held for one of the keys is gone. Fails, before writing anything, on a key that
// is empty or holds "=", a carriage return or a line feed. No entries: nothing is written or created.
util::Result<> AddEnv(const EnvEntries& entries, const std::string& folder);

// Rewrites the whole file as KEY=value lines sorted by key and a final empty
// line (carriage returns and line feeds removed from values). Fails, before
// writing anything, on a key that is empty or holds "=", CR or LF.
util::Result<> UpdateEnv(const EnvEntries& entries, const std::string& folder);

// An entry's value as meant: without the single quotes the append wraps
// answers in, when it is wrapped in them (a hand-written value may lack them).
std::string Unquoted(const std::string& value);

// The value of the first WORK_SPACE line, without its single quotes when it is
// wrapped in them; empty when there is none. The failure of readEnvMockFile.
util::Result<std::string> GetWorkSpace(const std::string& folder);

}  // namespace kestrix::step
