#pragma once
// The step project's parameter file, folder + "params.env": one KEY=value entry
// per line. `folder` is empty (the working directory) or ends in "/".
#include <map>
#include <string>
#include <vector>

namespace kestrix::step {

using EnvEntries = std::map<std::string, std::string>;

// The file's lines split at every line feed (n line feeds give n + 1 pieces).
// A missing file is created empty first; one that cannot be read (not a
// regular file, over 16 MiB, no permission) is fatal, naming the file, and so
// is a symbolic link in the file's place, whatever it points to.
std::vector<std::string> readEnvMockFile(const std::string& folder);

// Creates the file empty, 0600; fatal with the system's text on failure.
void createEnvMockFile(const std::string& folder);

// Appends `line` and a line feed, creating the file 0600 when missing and
// narrowing an existing one to 0600; fatal with the system's text when the
// file cannot be opened or written, and on a symbolic link in its place.
void writeEnvMockFile(const std::string& line, const std::string& folder);

// Replaces the file's content with `content` and a line feed, atomically, as
// a 0600 file whatever the old one's permission; fatal on failure and on a
// symbolic link in the file's place. Temporary files that earlier rewrites
// left (more than a minute old) are removed.
void overWriteEnvMockFile(const std::string& content, const std::string& folder);

// True when some line begins with key + "=" (exact, case-sensitive).
bool ContainEnv(const std::string& key, const std::string& folder);

// Every entry in the file; a later line for the same key wins.
EnvEntries ReadEnv(const std::string& folder);

// Appends each entry as KEY='value' (carriage returns and line feeds removed
// from the value). Fatal, before writing anything, on a key that is empty or
// holds "=", a carriage return or a line feed.
void AddEnv(const EnvEntries& entries, const std::string& folder);

// Rewrites the whole file as KEY=value lines sorted by key and a final empty
// line (carriage returns and line feeds removed from values). Fatal, before
// writing anything, on a key that is empty or holds "=", CR or LF.
void UpdateEnv(const EnvEntries& entries, const std::string& folder);

// An entry's value as meant: without the single quotes the append wraps
// answers in, when it is wrapped in them (a hand-written value may lack them).
std::string Unquoted(const std::string& value);

// The value of the first WORK_SPACE line, without its single quotes when it is
// wrapped in them; empty when there is none.
std::string GetWorkSpace(const std::string& folder);

}  // namespace kestrix::step
