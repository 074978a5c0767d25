#include "step/build_context.h"

#include <cerrno>

#include "step/image.h"
#include "step/params_file.h"
#include "util/files.h"

namespace kestrix::step {
namespace {

// Far beyond any real ignore file.
constexpr std::size_t kMaxIgnoreFileBytes = std::size_t(16) << 20;

// `line` as docker reads a pattern: without surrounding blanks.
std::string patternOf(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Those of `wanted` that `content` lacks after its last re-including line.
std::vector<std::string> missingLines(const std::string& content, const std::vector<std::string>& wanted) {
  std::vector<std::string> missing = wanted;
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string pattern = patternOf(content.substr(start, end - start));
    start = end + 1;
    if (pattern.starts_with("!")) missing = wanted;
    std::erase(missing, pattern);
  }
  return missing;
}

}  // namespace

std::string IgnoreFileOf(const std::string& folder) {
  const std::string context = BuildContext(folder);
  return context == "." ? ".dockerignore" : context + "/.dockerignore";
}

std::vector<std::string> ParamsIgnoreLines() {
  const std::string name = kParamsFileName;
  return {"**/" + name,
          "**/" + util::TemporaryNamePrefix(name) + std::string(util::kTemporaryNameRandom, '?')};
}

util::Result<bool> KeepParamsOutOfContext(const std::string& path) {
  std::string content;
  if (auto read = util::ReadWholeFile(path, kMaxIgnoreFileBytes)) {
    content = std::move(*read);
  } else if (read.error().errnum != ENOENT) {
    return util::Failed(read.error().text);
  }
  const std::vector<std::string> missing = missingLines(content, ParamsIgnoreLines());
  if (missing.empty()) return false;
  std::string added = !content.empty() && content.back() != '\n' ? "\n" : "";
  for (const std::string& line : missing) added += line + "\n";
  if (auto written = util::ReplaceFile(path, content + added, 0644, true); !written) {
    return util::Failed(written.error());
  }
  return true;
}

}  // namespace kestrix::step
