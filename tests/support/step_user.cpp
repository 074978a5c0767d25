/*
 * Builds what a test needs to run the tool as a signed-in user, and reads back what happened. A
 * home folder and a fake docker supply environment variables, WithDocker merges them into one set
 * of process options, and the started programs leave logs. The parsers here turn those logs,
 * printed tables and /proc into values that a test can compare.
 */
#include "support/step_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFakeDockerScript = std::string(KESTRIX_TEST_DATA_DIR) + "/fake-docker.sh";

// An unfinished last line counts too, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Strips only spaces: "  ab " gives the text from index 2 with length 3 + 1 - 2 = 2.
std::string Trimmed(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

}  // namespace

// `org` goes into the JSON as it is, so it must hold no quote or backslash.
std::string SignedInConfig(const std::string& org) {
  return std::string(R"({"userToken":{"access_token":")") + kUserToken +
         R"(","expires_in":86400,"refresh_token":"","token_type":"bearer","user_id":"e2e"},)"
         R"("organization":{"id":")" +
         org + R"(","name":"Signed-in organization"}})";
}

SignedInHome::SignedInHome(const std::string& org) {
  WriteConfigFile(dir_ / ".kestrix.json", SignedInConfig(org));
}

ProcessOptions SignedInHome::options(const std::string& input) const {
  ProcessOptions o;
  o.env = {{"HOME", path()}, {"KESTRIX_EAST_ASIAN", "0"}};
  o.input = input;
  return o;
}

FakeDocker::FakeDocker() : FakeDocker(kFakeDockerScript, "docker") {}

FakeDocker::FakeDocker(const std::string& program, const std::string& name) {
  // A link, not a copy: a copy is open for writing while it is made, and a
  // child forked meanwhile by a test on another thread would hold it so, which
  // makes starting it fail with "Text file busy".
  fs::create_symlink(program, dir_ / name);
}

std::map<std::string, std::string> FakeDocker::env(const std::string& failing) const {
  // Without a PATH the usual system folders still follow the fake.
  const char* path = std::getenv("PATH");
  return {{"PATH", dir_.path() + ":" + (path ? path : "/usr/bin:/bin")},
          {"FAKE_DOCKER_LOG", dir_ / "calls"},
          {"FAKE_DOCKER_FAIL", failing}};
}

std::vector<std::vector<std::string>> FakeDocker::Calls() const {
  std::vector<std::vector<std::string>> calls;
  if (!fs::exists(dir_ / "calls")) return calls;
  for (const std::string& line : Lines(ReadFile(dir_ / "calls"))) {
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends with a NUL, so "build\0.\0" gives {"build", "."} and an empty argument
    // stays as an empty string.
    for (auto end = line.find('\0'); end != std::string::npos; end = line.find('\0', start)) {
      args.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    calls.push_back(args);
  }
  return calls;
}

std::string FakeDocker::Environments() const {
  return fs::exists(dir_ / "calls.env") ? ReadFile(dir_ / "calls.env") : std::string();
}

ProcessOptions WithDocker(ProcessOptions options, const FakeDocker& docker, const std::string& failing) {
  // Docker's variables win over the same names in `options`, PATH among them.
  for (const auto& [name, value] : docker.env(failing)) options.env[name] = value;
  return options;
}

std::vector<std::string> RequestLog(const std::string& logPath) {
  static const std::string prefix = "kestrix-sandbox: ";
  std::vector<std::string> requests;
  if (!fs::exists(logPath)) return requests;
  // Other lines in the log are passed over; "kestrix-sandbox: GET /a 200" yields "GET /a 200".
  for (const std::string& line : Lines(ReadFile(logPath)))
    if (line.rfind(prefix, 0) == 0 && line.find(" /") != std::string::npos)
      requests.push_back(line.substr(prefix.size()));
  return requests;
}

std::vector<std::string> RowCells(const std::string& table, const std::string& first) {
  for (const std::string& line : Lines(table)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    // A cell counts only when a double tab follows it; the text behind the last one is dropped, so
    // a header line without a closing double tab loses its last column.
    for (auto end = line.find("\t\t"); end != std::string::npos; end = line.find("\t\t", start)) {
      cells.push_back(Trimmed(line.substr(start, end - start)));
      start = end + 2;
    }
    if (!cells.empty() && cells.front() == first) return cells;
  }
  return {};
}

pid_t ToolChild() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = ReadFile(entry.path() / "stat");
    // A stat line reads like "12 (kestrix) S 7 ...". The name may itself hold a parenthesis, so
    // the last one ends it, and the state begins two characters later.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || !Contains(stat, "(kestrix)")) continue;
    std::istringstream rest(stat.substr(nameEnd + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) return std::stoi(entry.path().filename().string());
  }
  return 0;
}

}  // namespace kestrix::testing
