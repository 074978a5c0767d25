// Every command that talks to the service, run against a service that answers
// with hostile or broken bytes: each run ends with status 1 and a message that
// names what went wrong, in time, without a token, and leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/hostile.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"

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
    {"publish", {"step", "publish", "p"}, kSignedIn, "/openapi/step", Command::Catalogue, kProject},
    {"run", {"step", "run", "p"}, kSignedIn, "/openapi/step/credential/get", Command::Catalogue, kProject},
};

// One hostile answer: where login meets it and a part of the message that
// names what went wrong there (the same for the catalogue commands when login
// meets it on the application token), and the same part for step init.
struct Row {
  const char* name;
  HostileAnswer answer;
  std::string loginPath, loginReason;
  std::optional<std::string> initReason;  // served on the first template download; none: the row does not apply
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
  auto redirect = [](const std::string& to) { return HostileAnswer{HttpAnswer(302, "", {"Location: " + to})}; };
  return {
      // The transfer itself.
      {"Content-Length longer than the body", {HttpAnswer(200, R"({"successful":true)", {"Content-Length: 500"})},
       kToken, "broken off after 18 bytes: transfer closed", "transfer closed"},
      {"reset after the head", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"succ", Then::Reset}, kToken,
       "broken off", "reset"},
      {"reset before an answer", {"", Then::Reset}, kToken, "", ""},
      {"closed before an answer", {"", Then::Close}, kToken, "Empty reply", "Empty reply"},
      {"a status line only", {"HTTP/1.1 200 OK\r\n"}, kToken, kNoHead, kNoHead},
      {"a header block that never ends", {"HTTP/1.1 200 OK\r\nX-A: 1\r\n"}, kToken, kNoHead, kNoHead},
      {"a header block held open", {"HTTP/1.1 200 OK\r\nX-A: 1\r\n", Then::Hold}, kToken, kLate, kLate},
      {"a silent server", {"", Then::Hold}, kToken, kLate, kLate},
      {"one byte a second", {longHead, Then::Drip, 1, std::chrono::milliseconds(1000)}, kToken, kLate, kLate},
      {"a 1 MB header", {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n{}"}, kToken,
       kBigHead, kBigHead},
      {"20,000 headers", {manyHeaders + "\r\n{}"}, kToken, kBigHead, kBigHead},
      {"an answer over the size limit", {longHead, Then::Drip, 1 << 20, std::chrono::milliseconds(1)}, kToken,
       "larger than 64 MiB", "larger than 64 MiB"},
      {"a redirect loop", redirect("?again"), kToken, "redirects", "redirects"},
      {"a redirect to file://", redirect("file:///etc/passwd"), kToken, "file", "file"},
      {"a redirect to ftp://", redirect("ftp://127.0.0.1/x"), kToken, "ftp", "ftp"},
      {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, kToken, "", ""},
      {"broken chunked encoding", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, kToken, "", ""},
      {"gzip that is not", {HttpAnswer(200, "not gzip at all", {"Content-Encoding: gzip"})}, kToken, "", ""},
      {"a negative Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}"}, kToken, "", ""},
      {"an HTML page with status 500",
       {HttpAnswer(500, "<html><body>Internal error</body></html>", {"Content-Type: text/html"})}, kToken,
       "HTTP status 500, content type \"text/html\"", "status 500"},
      {"status 999", Json("x", 999), kToken, "HTTP status 999", "status 999"},
      // The bytes of an answer that arrived whole.
      {"truncated JSON", Json(R"({"successful":true,"object":"app-SECRET-4)"), kToken, kUnreadable, std::nullopt},
      {"an empty body", Json(""), kToken, kUnreadable, std::nullopt},
      {"wrong types in the envelope", Json(R"({"successful":"yes","object":1})"), kToken, "type must be boolean", std::nullopt},
      {"an array for the envelope", Json("[1,2]"), kToken, "type must be object", std::nullopt},
      {"bytes that are not UTF-8", Json("{\"successful\":true,\"object\":\"\xff\xfe-SECRET-5\"}"), kToken,
       kUnreadable, std::nullopt},
      {"a NUL byte", Json(std::string("{\"successful\":true,\"object\":\"a\0-SECRET-6\"}", 42)), kToken,
       kUnreadable, std::nullopt},
      {"nesting 100,000 deep", Json(std::string(100000, '[')), kToken, kUnreadable, std::nullopt},
      {"a number out of range", Json(R"({"successful":true,"object":1e99999})"), kToken, kUnreadable, std::nullopt},
      {"a token with control characters", Json(R"({"successful":true,"object":"app-SECRET-7\u0001"})"), kToken,
       kBadToken, std::nullopt},
      {"a token that would split its header", Json(R"({"successful":true,"object":"t-SECRET-8\r\nX-Evil: 1"})"),
       kToken, kBadToken, std::nullopt},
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
  if (command.config) WriteFile(home / ".kestrix.json", command.config);
  for (const auto& [path, content] : command.project) {
    fs::create_directories(fs::path(work / path).parent_path());
    WriteFile(work / path, content);
  }
  FakeDocker docker;

  ProcessOptions options = WithDocker({}, docker);
  options.cwd = work.path();
  options.env["HOME"] = home.path();
  options.env["KESTRIX_SANDBOX_URL"] = server.Url();
  options.env["KESTRIX_SANDBOX_TIME_LIMIT"] = "2";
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
  for (const auto& [path, content] : command.project) expected.push_back(path);
  std::vector<std::string> left = FilesBelow(work.path());
  std::sort(expected.begin(), expected.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
}

class HostileService : public ::testing::TestWithParam<Command> {};

TEST_P(HostileService, EndsClearlyInTimeAndLeavesNothing) {
  const Command& command = GetParam();
  const std::vector<Row> rows = Rows();
  ASSERT_GE(rows.size(), 30u);
  int ran = 0;
  for (const Row& row : rows) {
    const bool atToken = row.loginPath == kToken;
    if (command.kind == Command::Login) {
      RunAgainst(command, row, row.loginPath, row.loginReason);
    } else if (command.kind == Command::Account && atToken) {
      RunAgainst(command, row, command.path, row.loginReason);
    } else if (command.kind == Command::Catalogue && atToken && row.loginReason != kBadToken) {
      RunAgainst(command, row, command.path, row.loginReason);
    } else if (command.kind == Command::Store && row.initReason) {
      RunAgainst(command, row, command.path, *row.initReason);
    } else {
      continue;
    }
    ++ran;
  }
  EXPECT_GE(ran, 20);
}

INSTANTIATE_TEST_SUITE_P(EveryServiceCommand, HostileService, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::testing
