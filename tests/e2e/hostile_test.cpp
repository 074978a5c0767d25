// Every command that talks to the service, run against a service that answers
// with hostile or broken bytes: each run ends with status 1 and a message that
// names what went wrong, in time, without a token, and leaves no file behind.
#include "support/hostile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"
#include "support/terminal.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;
using Then = HostileAnswer::Then;

constexpr char kStoredConfig[] =
    R"({"userToken":{"access_token":"user-SECRET-1","expires_in":3600,"refresh_token":"refresh-SECRET-2",)"
    R"("token_type":"bearer","user_id":"u"}})";

HostileAnswer Json(const std::string& body, int status = 200) {
  return {HttpAnswer(status, body, {"Content-Type: application/json"})};
}

// A well-behaved service for every request the hostile answer does not take.
std::map<std::string, HostileAnswer> GoodService() {
  return {
      {"/openapi/app-token", Json(R"({"successful":true,"object":"app-SECRET-3"})")},
      {"/qms/user/v1/oauth/users/info", Json(R"({"result":{"_user_id":"u","name":"Ann","username":"ann"}})")},
      {"/openapi/orgs", Json(R"({"successful":true,"object":[{"id":"o1","name":"Acme"}]})")},
  };
}

constexpr char kSignedIn[] =
    R"({"userToken":{"access_token":"user-SECRET-1","expires_in":3600,"refresh_token":"refresh-SECRET-2",)"
    R"("token_type":"bearer","user_id":"u"},"organization":{"id":"o1","name":"Acme"}})";

// A project whose local run fetches one credential and asks for nothing.
const std::map<std::string, std::string> kProject = {
    {"p/step.yaml",
     "name: p\nsign: p\nimage: steps/p:1.0\n"
     "certificates:\n  - scope: organization\n    type: docker_registry\n    certificate: reg\n"},
    {"p/Dockerfile", "FROM scratch\n"},
    {"p/params.env", "WORK_SPACE=''\n"},
};

// A command, what it runs with, and the request of it that meets the hostile answer.
struct Command {
  const char* name;
  std::vector<std::string> args;
  const char* config;  // the stored sign-in, or none
  std::string path;    // of the request that gets the hostile answer
  enum Kind {
    Login,      // meets each row where the row says
    Account,    // asks who the stored token belongs to, and nothing more
    Store,      // downloads from the template store
    Catalogue,  // goes through the catalogue request routine
  } kind;
  std::map<std::string, std::string> project = {};  // files in the working folder
  std::vector<std::string> mayLeave = {};           // further files the command is meant to leave
};

// Test names show the command alone, not the bytes of the whole record.
void PrintTo(const Command& command, std::ostream* os) { *os << command.name; }

const std::string kToken = "/openapi/app-token";

const Command kCommands[] = {
    {"login", {"login"}, kStoredConfig, kToken, Command::Login},
    {"status", {"status"}, kSignedIn, kToken, Command::Account},
    {"init", {"step", "init", "echo"}, nullptr, "/template/step.yaml", Command::Store},
    {"list", {"step", "list"}, kSignedIn, "/openapi/step?", Command::Catalogue},
    {"search", {"step", "search"}, kSignedIn, "/openapi/step/public/list", Command::Catalogue},
    {"version", {"step", "version", "s1"}, kSignedIn, "/openapi/step/s1/version", Command::Catalogue},
    {"get", {"step", "get", "s1"}, kSignedIn, "/openapi/step/s1?", Command::Catalogue},
    {"public", {"step", "public", "s1"}, kSignedIn, "/openapi/step/s1?", Command::Catalogue},
    {"add", {"step", "add", "s1"}, kSignedIn, "/openapi/step/public/add", Command::Catalogue},
    {"remove", {"step", "remove", "s1"}, kSignedIn, "/openapi/step/s1", Command::Catalogue},
    // The build before the request keeps params.env out of its context.
    {"publish",
     {"step", "publish", "p"},
     kSignedIn,
     "/openapi/step",
     Command::Catalogue,
     kProject,
     {".dockerignore"}},
    {"run", {"step", "run", "p"}, kSignedIn, "/openapi/step/credential/get", Command::Catalogue, kProject},
};

// One hostile answer: where login meets it and a part of the message that
// names what went wrong there (the same for the catalogue commands when login
// meets it on the application token), and the same part for step init.
struct Row {
  const char* name;
  HostileAnswer answer;
  std::string loginPath, loginReason;
  std::optional<std::string>
      initReason;  // served on the first template download; none: the row does not apply
};

const std::string kOrgs = "/openapi/orgs";
const std::string kUnreadable = "cannot read the answer";
const std::string kLate = "did not arrive in time";
const std::string kBigHead = "header block is too large";
const std::string kNoHead = "the answer ended before its header block did";
const std::string kBadToken = "holds control characters";

std::vector<Row> Rows() {
  const std::string longHead = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 20000; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  auto redirect = [](const std::string& to) {
    return HostileAnswer{HttpAnswer(302, "", {"Location: " + to})};
  };
  return {
      // The transfer itself.
      {"Content-Length longer than the body",
       {HttpAnswer(200, R"({"successful":true)", {"Content-Length: 500"})},
       kToken,
       "broken off after 18 bytes: transfer closed",
       "transfer closed"},
      {"reset after the head",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"succ", Then::Reset},
       kToken,
       "broken off",
       "reset"},
      {"reset before an answer", {"", Then::Reset}, kToken, "", ""},
      {"closed before an answer", {"", Then::Close}, kToken, "Empty reply", "Empty reply"},
      {"a status line only", {"HTTP/1.1 200 OK\r\n"}, kToken, kNoHead, kNoHead},
      {"a header block that never ends", {"HTTP/1.1 200 OK\r\nX-A: 1\r\n"}, kToken, kNoHead, kNoHead},
      {"a header block held open", {"HTTP/1.1 200 OK\r\nX-A: 1\r\n", Then::Hold}, kToken, kLate, kLate},
      {"a silent server", {"", Then::Hold}, kToken, kLate, kLate},
      {"one byte a second", {longHead, Then::Drip, 1, std::chrono::milliseconds(1000)}, kToken, kLate, kLate},
      {"a 1 MB header",
       {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n{}"},
       kToken,
       kBigHead,
       kBigHead},
      {"20,000 headers", {manyHeaders + "\r\n{}"}, kToken, kBigHead, kBigHead},
      {"an answer over the size limit",
       {longHead, Then::Drip, 1 << 20, std::chrono::milliseconds(1)},
       kToken,
       "larger than 64 MiB",
       "larger than 64 MiB"},
      {"a redirect loop", redirect("?again"), kToken, "redirects", "redirects"},
      {"a redirect to file://", redirect("file:///etc/passwd"), kToken, "file", "file"},
      {"a redirect to ftp://", redirect("ftp://127.0.0.1/x"), kToken, "ftp", "ftp"},
      {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, kToken, "", ""},
      {"broken chunked encoding",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
       kToken,
       "",
       ""},
      {"gzip that is not", {HttpAnswer(200, "not gzip at all", {"Content-Encoding: gzip"})}, kToken, "", ""},
      {"a negative Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}"}, kToken, "", ""},
      {"an HTML page with status 500",
       {HttpAnswer(500, "<html><body>Internal error</body></html>", {"Content-Type: text/html"})},
       kToken,
       "HTTP status 500, content type \"text/html\"",
       "status 500"},
      {"status 999", Json("x", 999), kToken, "HTTP status 999", "status 999"},
      // The bytes of an answer that arrived whole.
      {"truncated JSON", Json(R"({"successful":true,"object":"app-SECRET-4)"), kToken, kUnreadable,
       std::nullopt},
      {"an empty body", Json(""), kToken, kUnreadable, std::nullopt},
      {"wrong types in the envelope", Json(R"({"successful":"yes","object":1})"), kToken,
       "type must be boolean", std::nullopt},
      {"an array for the envelope", Json("[1,2]"), kToken, "type must be object", std::nullopt},
      {"bytes that are not UTF-8", Json("{\"successful\":true,\"object\":\"\xff\xfe-SECRET-5\"}"), kToken,
       kUnreadable, std::nullopt},
      {"a NUL byte", Json(std::string("{\"successful\":true,\"object\":\"a\0-SECRET-6\"}", 42)), kToken,
       kUnreadable, std::nullopt},
      {"nesting 100,000 deep", Json(std::string(100000, '[')), kToken, kUnreadable, std::nullopt},
      {"a number out of range", Json(R"({"successful":true,"object":1e99999})"), kToken, kUnreadable,
       std::nullopt},
      {"a token with control characters", Json(R"({"successful":true,"object":"app-SECRET-7\u0001"})"),
       kToken, kBadToken, std::nullopt},
      {"a token that would split its header",
       Json(R"({"successful":true,"object":"t-SECRET-8\r\nX-Evil: 1"})"), kToken, kBadToken, std::nullopt},
      {"the right envelope, a payload of the wrong kind", Json(R"({"successful":true,"object":{"id":"o1"}})"),
       kOrgs, kUnreadable, std::nullopt},
      {"the right envelope, fields of the wrong types",
       Json(R"({"successful":true,"object":[{"id":5,"name":true}]})"), kOrgs, kUnreadable, std::nullopt},
  };
}

// Regular files below `folder`, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), folder));
  }
  return files;
}

// Runs `command` with `row`'s answer served on `path`.
void RunAgainst(const Command& command, const Row& row, const std::string& path, const std::string& reason) {
  SCOPED_TRACE(std::string(command.name) + ": " + row.name);
  auto routes = GoodService();
  routes[path] = row.answer;
  HostileServer server(Json(R"({"successful":true,"object":null})"), routes);
  TempDir home, work;
  if (command.config) WriteConfigFile(home / ".kestrix.json", command.config);
  for (const auto& [file, content] : command.project) {
    fs::create_directories(fs::path(work / file).parent_path());
    WriteFile(work / file, content);
  }
  FakeDocker docker;

  ProcessOptions options = WithDocker({}, docker);
  options.cwd = work.path();
  options.env["HOME"] = home.path();
  options.env["KESTRIX_SANDBOX_URL"] = server.Url();
  // A row that holds the answer back waits out the limit: the least there is.
  options.env["KESTRIX_SANDBOX_TIME_LIMIT"] = reason == kLate ? "1" : "2";
  options.env["BROWSER"] = "false";
  options.timeout = std::chrono::seconds(30);
  ProcessResult result = RunTool(command.args, options);

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const std::string message = WithoutLogPrefix(result.err);
  EXPECT_TRUE(Contains(message, path.substr(0, path.find('?')))) << message;
  EXPECT_TRUE(Contains(message, reason)) << message;
  EXPECT_FALSE(Contains(result.out + result.err, "SECRET")) << result.out << result.err;
  // The stored sign-in stays as it was; nothing else is left but what the command is meant to leave.
  if (command.config) {
    EXPECT_EQ(ReadFile(home / ".kestrix.json"), command.config);
  }
  EXPECT_EQ(FilesBelow(home.path()).size(), command.config ? 1u : 0u);
  std::vector<std::string> expected = command.mayLeave;
  for (const auto& [file, content] : command.project) expected.push_back(file);
  std::vector<std::string> left = FilesBelow(work.path());
  std::sort(expected.begin(), expected.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
}

class HostileService : public ::testing::TestWithParam<Command> {};

// Where `command` meets `row`'s answer and what its message names there;
// nothing when the row does not apply to the command.
struct Meeting {
  std::string path, reason;
};
std::optional<Meeting> MeetingOf(const Command& command, const Row& row) {
  const bool atToken = row.loginPath == kToken;
  if (command.kind == Command::Login) return Meeting{row.loginPath, row.loginReason};
  if (command.kind == Command::Account && atToken) return Meeting{command.path, row.loginReason};
  if (command.kind == Command::Catalogue && atToken && row.loginReason != kBadToken)
    return Meeting{command.path, row.loginReason};
  if (command.kind == Command::Store && row.initReason) return Meeting{command.path, *row.initReason};
  return std::nullopt;
}

TEST_P(HostileService, EndsClearlyInTimeAndLeavesNothing) {
  const Command& command = GetParam();
  const std::vector<Row> rows = Rows();
  ASSERT_GE(rows.size(), 30u);
  int ran = 0;
  // The rows that wait out the time limit run beside the others, each with
  // a server, HOME and working folder of its own.
  std::vector<std::future<void>> waiting;
  for (const Row& row : rows) {
    const std::optional<Meeting> meeting = MeetingOf(command, row);
    if (!meeting) continue;
    if (meeting->reason == kLate) {
      waiting.push_back(std::async(std::launch::async, [&command, &row, meeting] {
        RunAgainst(command, row, meeting->path, meeting->reason);
      }));
    } else {
      RunAgainst(command, row, meeting->path, meeting->reason);
    }
    ++ran;
  }
  for (auto& rowRun : waiting) rowRun.get();
  EXPECT_GE(ran, 20);
}

INSTANTIATE_TEST_SUITE_P(EveryServiceCommand, HostileService, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& param) {
                           return std::string(param.param.name);
                         });

// Descriptors that once crashed the reader, or whose reading could cost
// without bound: each command that reads step.yaml ends with status 1 and the
// message the row names, in time, within 1 GiB of memory.
struct HostileDescriptor {
  const char* name;
  std::function<std::string()> yaml;  // made when the row runs: some are large
  std::string message;                // the start of the fatal (last) line, after the logger's prefix
  bool validOnly = false;  // a large file, read once (the commands share the reader), plain build only
};

void PrintTo(const HostileDescriptor& row, std::ostream* os) { *os << row.name; }

const std::string kHead = "name: n\nsign: s\nimage: i\n";

std::string Laughs() {
  std::string laughs = "a0: &a0 [lol]\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  return laughs + kHead + "items:\n  - {label: L, name: n, template: {x: *a9}}\n";
}

std::string DoublingMerges() {
  std::string merges = "m0: &m0 {k0: 0}\n";
  for (int i = 1; i < 3000; ++i) {
    merges += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) +
              ", k" + std::to_string(i) + ": 0}\n";
  }
  return merges;
}

std::string DeepBlocks() {
  std::string blocks;
  for (std::size_t i = 0; i < 1500; ++i) blocks += std::string(i, ' ') + "k:\n";
  return blocks;
}

// 60 MB: items written the short way, the last one wrong.
std::string SixtyMegabytesOfItems() {
  std::string items = kHead + "items: [";
  items.reserve(61u << 20);
  while (items.size() < 60u << 20) items += "{label: L, name: n, type: input}, ";
  return items + "{label: L, name: bad1, type: input}]\n";
}

// 6 MB of list entries that are nothing: 3 million empty items, each a
// whole record once decoded.
std::string EmptyItems() {
  std::string empties = kHead + "items:\n";
  empties.reserve(empties.size() + (std::size_t(6) << 20));
  for (std::size_t i = 0; i < 3000000; ++i) empties += "-\n";
  return empties;
}

std::function<std::string()> Text(std::string text) {
  return [text] { return text; };
}

std::vector<HostileDescriptor> HostileDescriptors() {
  const std::string tooDeep = "error: line 1, column 1006: the document nests deeper than 1000 levels";
  const std::string expands = "error: the document expands far beyond its own size through its aliases";
  return {
      {"an explicit key with a tab", Text("? a:\t?"),
       "error: line 1, column 6: mapping keys are not allowed in this context"},
      {"an explicit key with a tab, then a key", Text("? a:\t? b"), "error: line 1, column 6: "},
      {"a longer explicit key with a tab", Text("? lam:/i:    \t? n"), "error: line 1, column 15: "},
      {"flow nesting a million deep", Text("name: " + std::string(1 << 20, '[')), tooDeep},
      {"block nesting 1,500 deep", DeepBlocks,
       "error: line 1001, column 1001: the document nests deeper than 1000 levels"},
      {"a billion laughs", Laughs, expands},
      {"merges that double", DoublingMerges, expands},
      {"a NUL byte", Text(std::string("name: a\0b\n", 10)),
       "error: line 1, column 8: control characters are not allowed (#0)"},
      {"two byte-order marks", Text("\xef\xbb\xbf\xef\xbb\xbfname: n\n"),
       "error: line 1, column 1: a second byte-order mark (#FEFF)"},
      {"UTF-16", Text(std::string("\xff\xfen\0:\0 \0n\0", 10)), "p/step.yaml is UTF-16; save it as UTF-8"},
      {"UTF-32 without a mark", Text(std::string("n\0\0\0:\0\0\0", 8)),
       "p/step.yaml is UTF-32; save it as UTF-8"},
      {"a byte-order mark and CR LF",
       Text("\xef\xbb\xbfname: n\r\nsign: s\r\nimage: i\r\nitems:\r\n  - {label: L, name: n1}\r\n"),
       "Invalid item name n1"},
      {"CR alone ends each line", Text("name: n\rsign: s\r\rimage: ''\r"), "Step image is blank!"},
      {"60 MB of items", SixtyMegabytesOfItems, "Invalid item name bad1", true},
      {"3 million empty items", EmptyItems,
       "error: the descriptor's values would take more than 480 MiB of memory", true},
  };
}

class HostileDescriptorTest : public ::testing::TestWithParam<HostileDescriptor> {};

TEST_P(HostileDescriptorTest, EveryCommandThatReadsItEndsClearly) {
  const HostileDescriptor& row = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizer the large files cost ten times the time, and its own
  // memory hides the reader's.
  if (row.validOnly) GTEST_SKIP() << "a large file, read in the plain build";
#endif
  HostileServer server(Json(R"({"successful":true,"object":null})"), GoodService());
  TempDir home, work;
  WriteConfigFile(home / ".kestrix.json", kSignedIn);
  fs::create_directories(work / "p");
  WriteFile(work / "p/step.yaml", row.yaml());
  WriteFile(work / "p/Dockerfile", "FROM scratch\n");
  FakeDocker docker;
  ProcessOptions options = WithDocker({}, docker);
  options.cwd = work.path();
  options.env["HOME"] = home.path();
  options.env["KESTRIX_SANDBOX_URL"] = server.Url();
  options.env["BROWSER"] = "false";
  options.timeout = std::chrono::seconds(60);
  std::vector<std::vector<std::string>> commands = {{"step", "valid", "p"}};
  if (!row.validOnly) {
    commands.push_back({"step", "run", "p"});
    commands.push_back({"step", "publish", "p"});
    commands.push_back({"step", "diff", "p"});
  }
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    ProcessResult result = RunTool(args, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1) << result.err.substr(0, 300);
    EXPECT_EQ(FatalLine(result.err).rfind(row.message, 0), 0u) << result.err.substr(0, 300);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own memory is not the reader's
    EXPECT_LT(result.peakKiB, 1L << 20) << "peak memory in KiB";
#endif
  }
  for (const std::string& path : server.Paths()) {
    EXPECT_EQ(path.rfind("/openapi/step", 0), std::string::npos) << "the descriptor is read before " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReadingCommand, HostileDescriptorTest,
                         ::testing::ValuesIn(HostileDescriptors()),
                         [](const ::testing::TestParamInfo<HostileDescriptor>& param) {
                           std::string name;
                           for (char c : std::string(param.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// Texts from the service that would drive a terminal, as a terminal shows them.
TEST(HostileTexts, ATerminalShowsEveryControlAndDirectionChangeAsText) {
  struct Case {
    const char* what;
    std::string sent, shown;
  } cases[] = {
      {"erase the line", "\x1b[2K", "^[[2K"},
      {"colour", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
      {"window title", "\x1b]0;owned\x07", "^[]0;owned^G"},
      {"clipboard", "\x1b]52;c;ZXZpbA==\x07", "^[]52;c;ZXZpbA==^G"},
      {"C1 control sequence",
       "\xc2\x9b"
       "2J",
       "M-^[2J"},
      {"backspace and carriage return", "ab\x08\x08\rcd", "ab^H^H^Mcd"},
      {"right-to-left override", "abc\u202Edef", "abc<U+202E>def"},
      {"isolate", "x\u2066y\u2069", "x<U+2066>y<U+2069>"},
  };
  std::string steps = "[";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    steps += std::string(i ? "," : "") + R"({"sign":"s)" + std::to_string(i) + R"(","name":)" +
             nlohmann::json(cases[i].sent).dump() + R"(,"status":"ONLINE","access":"PRIVATE"})";
  }
  auto routes = GoodService();
  routes["/openapi/step"] = Json(R"({"successful":true,"object":)" + steps + "]}");
  HostileServer server(Json(R"({"successful":true,"object":null})"), routes);
  TempDir home, work;
  WriteConfigFile(home / ".kestrix.json", kSignedIn);
  ProcessOptions options;
  options.cwd = work.path();
  options.env = {{"HOME", home.path()}, {"KESTRIX_SANDBOX_URL", server.Url()}};
  const TerminalResult shown = RunToolOnTerminal({"step", "list"}, options, {});
  ASSERT_EQ(shown.status, 0) << shown.screen;
  for (const Case& c : cases) EXPECT_TRUE(Contains(shown.screen, c.shown)) << c.what << "\n" << shown.screen;
  EXPECT_FALSE(Contains(shown.screen, "\x1b")) << shown.screen;
  EXPECT_FALSE(Contains(shown.screen, "\xc2\x9b")) << shown.screen;
  EXPECT_FALSE(Contains(shown.screen, "\u202E")) << shown.screen;
}

}  // namespace
}  // namespace kestrix::testing
