// `kestrix doctor` over a stand-in service, docker and environment: one line
// per check, what each failure says, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "cmd/commands.h"
#include "config/config_file.h"
#include "support/process.h"
#include "support/runtime.h"

namespace kestrix::cmd {
namespace {

// The test runtime's clock: 2020-03-17 06:05:09 UTC.
const std::string kNow = "Tue, 17 Mar 2020 06:05:09 GMT";

const std::string kAllFine =
    "ok   docker answers (docker version)\n"
    "ok   service answers at http://127.0.0.1:9\n"
    "ok   signed in as Ann\n"
    "ok   organization: Team A (org-1)\n"
    "ok   proxy and certificates: HTTPS_PROXY, NO_PROXY\n"
    "ok   clock: within 0 min 0 s of the service's\n";

class DoctorTest : public ::testing::Test {
 public:
  DoctorTest() { Answer(kNow, R"({"result":{"name":"Ann"}})"); }

  // The service answers the application token request with `date` as its
  // Date header, and the user-info request with `userInfo`.
  void Answer(const std::string& date, const std::string& userInfo) {
    http_.Answer([date, userInfo](const api::HttpRequest& request) {
      api::HttpResponse answer = testing::Ok(R"({"successful":true,"object":null})");
      if (request.url.ends_with("/openapi/app-token"))
        answer = testing::Ok(R"({"successful":true,"object":"app-1"})");
      if (request.url.ends_with("/users/info")) answer = testing::Ok(userInfo);
      answer.date = date;
      return answer;
    });
  }

  // Runs doctor with a signed-in home, proxy variables set, and `change` applied first.
  std::pair<int, std::string> Doctor(const std::function<void(testing::TestRuntime&)>& change = {}) {
    testing::TestRuntime runtime(http_.Client());
    model::KestrixConfig stored;
    stored.UserToken.AccessToken = "user-secret-token";
    stored.Organization.Id = "org-1";
    stored.Organization.Name = "Team A";
    EXPECT_TRUE(config::SaveConfigs(runtime.runtime().config, stored));
    runtime.runtime().network = {{"HTTPS_PROXY", "http://proxy-user:proxy-secret@proxy:3128"},
                                 {"NO_PROXY", "localhost"}};
    if (change) change(runtime);
    int status = 0;
    try {
      EXPECT_TRUE(cmd::Doctor(runtime.Context()));
    } catch (const util::ExitRequest& request) {
      EXPECT_EQ(request.shown, util::Shown::Nothing);
      status = request.status;
    }
    EXPECT_TRUE(runtime.Opened().empty()) << "doctor never opens a browser";
    EXPECT_EQ(runtime.Ran(), (std::vector<std::vector<std::string>>{{"docker", "version"}}));
    const std::string out = runtime.Out() + runtime.Err();
    for (const char* secret : {"user-secret-token", "proxy-secret", "proxy-user", "app-1"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << secret << " shown in:\n" << out;
    }
    return {status, runtime.Out()};
  }

  testing::FakeHttp http_;
};

// The line at `index` (from 0) of `text`.
std::string Line(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(DoctorTest, EverythingFine) {
  auto [status, out] = Doctor();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, kAllFine);

  // Without variables, and with the service's clock a little off.
  Answer("Tue, 17 Mar 2020 06:00:10 GMT", R"({"result":{"name":"Ann"}})");
  auto [quietStatus, quiet] = Doctor([](testing::TestRuntime& runtime) { runtime.runtime().network = {}; });
  EXPECT_EQ(quietStatus, 0);
  EXPECT_EQ(Line(quiet, 4),
            "ok   proxy and certificates: no variables set (direct connections, the system's certificates)");
  EXPECT_EQ(Line(quiet, 5), "ok   clock: within 4 min 59 s of the service's");
}

TEST_F(DoctorTest, EachFailureHasItsLineAndStatusOne) {
  struct Case {
    const char* what;
    std::function<void(DoctorTest&, testing::TestRuntime&)> change;
    std::size_t line;
    std::string expected;
  } cases[] = {
      {"docker missing",
       [](DoctorTest&, testing::TestRuntime& runtime) {
         runtime.OnRun([](const std::vector<std::string>&) {
           return testing::ProgramFailed("start \"docker\": executable file not found in PATH");
         });
       },
       0,
       "FAIL docker: `docker version` failed: start \"docker\": executable file not found in PATH; install "
       "Docker (or "
       "an engine that answers as docker), start it, and put docker on PATH"},
      {"service refuses",
       [](DoctorTest& test, testing::TestRuntime&) {
         test.http_.AnswerBody(R"({"successful":false,"errorCode":"DOWN","errorMsg":"maintenance"})");
       },
       1,
       "FAIL service: http://127.0.0.1:9 refused the application token request: [DOWN] maintenance; check "
       "the "
       "network connection and the proxy settings, or try again later"},
      {"token refused",
       [](DoctorTest& test, testing::TestRuntime&) { test.Answer(kNow, R"({"result":null})"); }, 2,
       "FAIL sign-in: the stored sign-in is no longer accepted; run 'kestrix login'"},
      {"nothing stored",
       [](DoctorTest&, testing::TestRuntime& runtime) { std::remove(runtime.ConfigPath().c_str()); }, 2,
       "FAIL sign-in: no sign-in is stored; run 'kestrix login'"},
      {"no organization",
       [](DoctorTest&, testing::TestRuntime& runtime) {
         model::KestrixConfig stored;
         stored.UserToken.AccessToken = "user-secret-token";
         ASSERT_TRUE(config::SaveConfigs(runtime.runtime().config, stored));
       },
       3, "FAIL organization: none chosen; run 'kestrix login' to choose one"},
      {"certificate file missing",
       [](DoctorTest&, testing::TestRuntime& runtime) {
         runtime.runtime().network = {{"SSL_CERT_FILE", "/nonexistent/ca.pem"}, {"SSL_CERT_DIR", "/"}};
       },
       4,
       "FAIL proxy and certificates: SSL_CERT_FILE, SSL_CERT_DIR; SSL_CERT_FILE names no file; correct or "
       "unset the "
       "variable"},
      {"clock ahead",
       [](DoctorTest& test, testing::TestRuntime&) {
         test.Answer("Tue, 17 Mar 2020 05:59:08 GMT", R"({"result":{"name":"Ann"}})");
       },
       5,
       "FAIL clock: this machine's clock is 6 min 1 s ahead of the service's; set it right (for example turn "
       "on "
       "network time synchronisation)"},
      {"clock behind",
       [](DoctorTest& test, testing::TestRuntime&) {
         test.Answer("Wed, 18 Mar 2020 06:05:09 GMT", R"({"result":{"name":"Ann"}})");
       },
       5,
       "FAIL clock: this machine's clock is 1440 min 0 s behind the service's; set it right (for example "
       "turn on "
       "network time synchronisation)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(kNow, R"({"result":{"name":"Ann"}})");
    auto [status, out] = Doctor([&](testing::TestRuntime& runtime) { c.change(*this, runtime); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Line(out, c.line), c.expected) << out;
    // The other checks still run and stand on their own lines.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  }
}

TEST_F(DoctorTest, AServiceThatDoesNotAnswerLeavesTheSignInAndClockUnchecked) {
  http_.Answer([](const api::HttpRequest&) {
    api::HttpResponse failed;
    failed.error = "Couldn't connect to server";
    return failed;
  });
  auto [status, out] = Doctor();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out,
            "ok   docker answers (docker version)\n"
            "FAIL service: http://127.0.0.1:9 does not answer: Couldn't connect to server; check the network "
            "connection and the proxy settings, or try again later\n"
            "FAIL sign-in: not checked, the service does not answer (see above)\n"
            "ok   organization: Team A (org-1)\n"
            "ok   proxy and certificates: HTTPS_PROXY, NO_PROXY\n"
            "FAIL clock: not compared, the service does not answer (see above)\n");
}

TEST_F(DoctorTest, ATokenFromTheEnvironmentIsTheOneChecked) {
  // The service knows the environment's token and lists two organizations.
  auto answer = [](const std::string& userInfo) {
    return [userInfo](const api::HttpRequest& request) {
      api::HttpResponse response = testing::Ok(R"({"successful":true,"object":"app-1"})");
      if (request.url.ends_with("/users/info")) response = testing::Ok(userInfo);
      if (request.url.ends_with("/openapi/orgs")) {
        response = testing::Ok(
            R"({"successful":true,"object":[{"id":"org-1","name":"Team A"},{"id":"org-2","name":"Team B"}]})");
      }
      response.date = kNow;
      return response;
    };
  };
  auto fromEnvironment = [](testing::TestRuntime& runtime) {
    runtime.runtime().signInSettings.token = "env-secret-token";
    runtime.runtime().signInSettings.organization = "Team B";
  };

  http_.Answer(answer(R"({"result":{"name":"Ann"}})"));
  auto [status, out] = Doctor(fromEnvironment);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Line(out, 2), "ok   signed in as Ann (token from KESTRIX_TOKEN)");
  EXPECT_EQ(Line(out, 3), "ok   organization: Team B (org-2)");  // KESTRIX_ORG, not the stored one
  EXPECT_EQ(out.find("env-secret-token"), std::string::npos);

  http_.Answer(answer(R"({"result":null})"));
  auto [refusedStatus, refused] = Doctor(fromEnvironment);
  EXPECT_EQ(refusedStatus, 1);
  EXPECT_EQ(
      Line(refused, 2),
      "FAIL sign-in: the token in KESTRIX_TOKEN is not accepted by the service; set KESTRIX_TOKEN to a token "
      "that 'kestrix token' prints after 'kestrix login'");
  EXPECT_EQ(Line(refused, 3), "FAIL organization: not checked, the token is not accepted (see above)");
}

TEST_F(DoctorTest, ADateThatIsMissingOrDoesNotReadIsNotCompared) {
  for (const auto& [date, line] : std::vector<std::pair<std::string, std::string>>{
           {"", "ok   clock: not compared, the service's answer carries no Date"},
           {"Tue, 17 Mar 2020 06:05:09 UTC",
            "ok   clock: not compared, the service's Date does not read as a date"},
           {"Tue, 31 Feb 2020 06:05:09 GMT",
            "ok   clock: not compared, the service's Date does not read as a date"},
           {"yesterday", "ok   clock: not compared, the service's Date does not read as a date"}}) {
    SCOPED_TRACE(date);
    Answer(date, R"({"result":{"name":"Ann"}})");
    auto [status, out] = Doctor();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Line(out, 5), line);
  }
}

}  // namespace
}  // namespace kestrix::cmd
