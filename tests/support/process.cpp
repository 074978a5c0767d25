/*
 * Holds the helpers with which tests make files and judge a program's output. TempDir ties a
 * folder to an object's lifetime, and the file helpers treat contents as raw bytes. The log
 * helpers rest on HasLogPrefix: FatalLine finds the last line with the prefix and passes the text
 * from there to WithoutLogPrefix. A text of the wrong form marks the test as failed, but the
 * helper still returns, so the caller goes on.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/failure.h"
#include "util/files.h"

namespace kestrix::testing {

TempDir::TempDir() {
  util::Result<std::string> made =
      util::MakeTemporaryFolder((std::filesystem::temp_directory_path() / "kestrix-test-").string());
  if (!made) throw std::runtime_error(made.error());
  path_ = *made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened gives an empty text, just as an empty file does.
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void WriteConfigFile(const std::string& path, const std::string& content) {
  WriteFile(path, content);
  // Replaces the mode the file was created with, leaving 0600.
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

mode_t ModeOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  EXPECT_FALSE(error) << path << ": " << error.message();
  return static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
}

std::string FatalText(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::ExitRequest& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.shown, util::Shown::LogLine);
    return e.text;
  }
  ADD_FAILURE() << "no fatal end";
  return "";
}

namespace {

// True when `line` begins with "YYYY/MM/DD hh:mm:ss ".
bool HasLogPrefix(const std::string& line) {
  // A d stands for a digit, any other character for itself: "1234-56" fails at index 4, where a
  // slash must stand.
  static const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::string FatalLine(const std::string& err) {
  std::size_t start = 0;
  std::size_t line = 0;
  while (line < err.size()) {
    const std::size_t end = err.find('\n', line);
    // With P as the prefix, the lines "P a", "P b" and "c" leave start at the second, so the
    // result is "b" and "c".
    if (HasLogPrefix(err.substr(line, end - line))) start = line;
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return WithoutLogPrefix(err.substr(start));
}

std::string WithoutLogPrefix(const std::string& err) {
  static const std::size_t prefixLength = 20;
  std::istringstream lines(err);
  std::string line, out;
  bool first = true;
  while (std::getline(lines, line)) {
    if (HasLogPrefix(line)) {
      line.erase(0, prefixLength);
    } else if (first) {
      // Only the first line must carry the prefix; a later line without it is kept whole, as the
      // continuation of a message.
      ADD_FAILURE() << "no logger prefix in: " << line;
    }
    first = false;
    out += line + "\n";
  }
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsLowerHex(const std::string& text, std::size_t length) {
  if (text.empty() || (length != 0 && text.size() != length)) return false;
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string ContainerName(const std::vector<std::string>& call, const std::string& sign) {
  const auto option = std::find(call.begin(), call.end(), "--name");
  if (option == call.end() || option + 1 == call.end()) {
    ADD_FAILURE() << "no --name in the docker run call";
    return "";
  }
  const std::string name = *(option + 1);
  const std::string prefix = "kestrix-run-" + sign + "-";
  // The prefix is tested first because substr would throw on a name shorter than it.
  EXPECT_TRUE(name.starts_with(prefix) && IsLowerHex(name.substr(prefix.size()), 6)) << name;
  return name;
}

}  // namespace kestrix::testing
