#include "step/scaffold.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "step/test_cases.h"
#include "util/files.h"
#include "util/text.h"

namespace kestrix::step {

namespace {

std::string osError(const std::string& operation, const std::string& path, int error) {
  return operation + " " + path + ": " + std::strerror(error);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isAsciiNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// Non-ASCII characters YAML keeps as they are inside a plain value: not the C1
// controls (U+0085 among them), not the line and paragraph separators and not
// the two non-characters YAML refuses to read.
bool isNameCodePoint(char32_t point) {
  if (point >= 0x80 && point <= 0x9F) return false;
  return point != 0x2028 && point != 0x2029 && point != 0xFFFE && point != 0xFFFF;
}

// The name is written into step.yaml and a Dockerfile as raw text and becomes a
// folder name: only characters that cannot change how either reads are let in.
bool allowedNameCharacters(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      if (!isAsciiNameCharacter(name[i])) return false;
      ++i;
      continue;
    }
    char32_t point = 0;
    std::size_t length = util::Utf8Sequence(name, i, point);
    if (length == 0 || !isNameCodePoint(point)) return false;
    i += length;
  }
  return true;
}

}  // namespace

util::Result<> CheckStepName(const std::string& stepName) {
  if (stepName.empty()) return {};
  const std::string invalid = "Invalid step name " + util::Quote(stepName) + ": ";
  if (!allowedNameCharacters(stepName))
    return util::Failed(
        invalid + "a step name holds only ASCII letters and digits, \"-\", \"_\", \".\" and non-ASCII " +
        "characters other than control characters and line breaks");
  // A leading "." could name the current or the parent folder or hide the
  // project; a leading "-" or "_" reads as an option or a reserved word.
  if (std::string_view("-_.").find(stepName.front()) != std::string_view::npos)
    return util::Failed(invalid + "a step name must not start with \"-\", \"_\" or \".\"");
  if (stepName == "template") return util::Failed(invalid + "\"template\" is the folder step init works in");
  // The name is written into step.yaml as a plain value, which YAML would read as no value.
  if (stepName == "null" || stepName == "Null" || stepName == "NULL")
    return util::Failed(invalid + "step.yaml would read it as an empty value");
  return {};
}

util::Result<void, util::Failure> replace(const std::string& fileName, const std::string& from,
                                          const std::string& to) {
  auto read = util::ReadWholeFile(fileName);
  if (!read) return util::FailedPlain(read.error().text);
  std::string& content = *read;
  if (!from.empty()) {
    std::string result;
    result.reserve(content.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = content.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      result.append(content, pos, hit - pos);
      result += to;
    }
    result.append(content, pos, std::string::npos);
    content = std::move(result);
  }
  if (auto result = util::WriteWholeFile(fileName, content, 0666); !result)
    return util::FailedPlain(result.error());
  return {};
}

util::Result<> overrideStepDir(const std::string& stepName) {
  std::error_code ec;
  std::filesystem::remove_all(util::PathOf(stepName), ec);
  if (ec) return util::Failed("remove " + stepName + ": " + ec.message());
  if (int err = util::RenameOver("template", stepName))
    return util::Failed(osError("rename template", stepName, err));
  return {};
}

util::Result<> confirmAndOverride(const std::string& stepName, std::istream& in, std::ostream& out) {
  out << stepName << " already exist, override? [Y/N]" << std::flush;
  std::string claim;
  std::string line;
  if (std::getline(in, line)) {
    std::size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end > begin) claim = line.substr(begin, end - begin);
  }
  if (claim == "Y" || claim == "y") return overrideStepDir(stepName);
  // Kept, the downloaded folder would block every later step init NAME.
  std::error_code ec;
  std::filesystem::remove_all("template", ec);
  if (ec) return util::Failed("remove template: " + ec.message());
  return {};
}

util::Result<> CheckNoTemplateFolder(const std::string& curPath) {
  const std::string path = curPath.empty() ? "template" : curPath + "/template";
  if (util::Result<util::PathKind, int> kind = util::KindAt(path); !kind && kind.error() == ENOENT) return {};
  return util::Failed(path +
                      " already exists: step init NAME downloads into a folder of that name and moves it to "
                      "NAME; rename or remove it first, or run step init elsewhere");
}

util::Result<> IgnoreParamsFile(const std::string& folder) {
  const std::string path = folder + "/.gitignore";
  auto read = util::ReadWholeFile(path);
  if (!read && read.error().errnum != ENOENT) return util::Failed(read.error().text);
  std::string content = std::move(read).value_or(std::string());
  std::vector<std::string_view> present;
  for (std::size_t start = 0; start <= content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('/')) line.remove_prefix(1);
    present.push_back(line);
    start = end + 1;
  }
  // The file holds the credentials a local run fetched, and so does the
  // temporary file of a rewrite that was killed.
  std::string added;
  for (std::string_view wanted : {"params.env", ".params.env.tmp-*"}) {
    if (std::find(present.begin(), present.end(), wanted) == present.end())
      added += std::string(wanted) + "\n";
  }
  if (added.empty()) return {};
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  return util::WriteWholeFile(path, content + added, 0666);
}

namespace {

// The move of "template" to stepName, asked first when the name is taken.
util::Result<> moveTemplate(const std::string& stepName, std::istream& in, std::ostream& out) {
  util::Result<util::PathKind, int> kind = util::KindAt(stepName);
  if (kind) return confirmAndOverride(stepName, in, out);
  if (kind.error() == ENOENT) return overrideStepDir(stepName);
  // Any other failure of the test leaves the substituted template where it is.
  return {};
}

}  // namespace

util::Result<void, util::Failure> renameStep(const std::string& stepName, std::istream& in,
                                             std::ostream& out) {
  if (auto replaced = replace("template/Dockerfile", "template", stepName); !replaced) return replaced;
  if (auto replaced = replace("template/step.yaml", "template", stepName); !replaced) return replaced;
  if (auto ignored = IgnoreParamsFile("template"); !ignored)
    return tl::unexpected(util::Failure{ignored.error()});
  if (auto moved = moveTemplate(stepName, in, out); !moved)
    return tl::unexpected(util::Failure{moved.error()});
  return {};
}

const std::string_view kTemplateTestCase =
    R"(# The step's own test cases: `kestrix step test <project folder>` runs each
# case in the step's container as `kestrix step run` would, and checks what it
# expects. Every file tests/*.yaml holds one case or a list of them:
#
#   name         what the case is called in the results
#   inputs       answers to the items of step.yaml; an item left out gets its value
#   credentials  what the certificates would give, NAME: value; ${NAME} takes a
#                value from the environment, e.g. REGISTRY_PASSWORD: ${REGISTRY_PASSWORD}
#   pipeline     names a pipeline sets, e.g. BUILD_NUMBER: "7"
#   code         a folder (relative to this file) copied fresh as the code folder
#   expect       status (the exit status, 0 when left out); output and files
#                ("path": ...) with contains, matches (regular expressions)
#                and lacks; within, a time limit (500ms, 30s, 2m)
- name: greets every target
  inputs:
    GREETING: Hello
    REPEAT: "2"
    TARGETS: world, moon
  expect:
    status: 0
    output:
      contains: ["Hello, moon"]
      matches: ["^Hello, world$"]
      lacks: ["ERROR"]
    within: 2m
)";

util::Result<> AddTemplateTests(const std::string& folder) {
  const std::string tests = folder + "/" + kTestsFolderName;
  std::error_code ec;
  std::filesystem::create_directory(tests, ec);
  if (ec) return util::Failed("create " + tests + ": " + ec.message());
  const std::string path = tests + "/basic.yaml";
  // One that is there (a link included) is the author's own.
  if (util::KindAt(path)) return {};
  return util::WriteWholeFile(path, kTemplateTestCase, 0666);
}

}  // namespace kestrix::step
