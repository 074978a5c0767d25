#pragma once
// The tool's own modules, opened on first use instead of loading with every
// start. Each is looked for beside the program, then in ../lib/kestrix from
// the program's folder, where an install puts them.
#include <string>

namespace kestrix::util {

// Opens module file `file` and returns its symbol `entry`. On failure returns
// nullptr with `failure` set: the loader's text for every place tried, joined
// by "; ", or "<path> has no <entry>".
void* OpenModuleEntry(const std::string& file, const char* entry, std::string& failure);

}  // namespace kestrix::util
