// The parameter file: entries written by the rewrite read back as written
// (line breaks dropped from values); names the writers refuse fail.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common.h"
#include "step/params_file.h"

using kestrix::fuzz::Require;

namespace {

// Entries from the input: NUL separates name from value, and one entry from the next.
kestrix::step::EnvEntries EntriesOf(const std::string& text) {
  kestrix::step::EnvEntries entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nameEnd = text.find('\0', pos);
    if (nameEnd == std::string::npos) break;
    std::size_t valueEnd = text.find('\0', nameEnd + 1);
    if (valueEnd == std::string::npos) valueEnd = text.size();
    entries[text.substr(pos, nameEnd - pos)] = text.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    pos = valueEnd + 1;
  }
  return entries;
}

std::string WithoutLineBreaks(std::string value) {
  std::erase(value, '\n');
  std::erase(value, '\r');
  return value;
}

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-fuzz-params-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "a scratch folder");
    return pattern + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrix::step::EnvEntries entries = EntriesOf(kestrix::fuzz::Text(data, size));
  if (!kestrix::step::UpdateEnv(entries, Folder())) return 0;  // a name the file cannot hold
  kestrix::step::EnvEntries expected;
  for (const auto& [name, value] : entries) expected[name] = WithoutLineBreaks(value);
  Require(kestrix::step::ReadEnv(Folder()) == expected, "the rewritten entries read back");
  return 0;
}
