/*
 * Reads the arguments and the environment straight from the C runtime and copies them into
 * strings, so the results do not change when the environment later does.
 */
#include <cstdlib>

#include "util/system_environment.h"

extern char** environ;

namespace kestrix::util {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return value;
}

bool SameVariableName(std::string_view a, std::string_view b) { return a == b; }

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  // The array has no count; a null pointer ends it.
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace kestrix::util
