#pragma once
// The tool's own modules, opened on first use instead of loading with every
// start. Each is looked for beside the program, then in ../lib/kestrix from
// the program's folder, where an install puts them.
#include <string>

namespace kestrix::util {

// A module's entry point, or why it could not be had.
struct ModuleEntry {
  void* symbol = nullptr;
  // Without a symbol: the loader's text for every place tried, joined by
  // "; ", or "<path> has no <entry>".
  std::string failure;
};

// Opens module file `file` and looks up its symbol `entry`. Callers keep the
// result in a function-local static, so the module is opened once per process.
ModuleEntry OpenModuleEntry(const std::string& file, const char* entry);

}  // namespace kestrix::util
