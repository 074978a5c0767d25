// The gate: what it asks the service, when it opens the browser, what the
// callback leaves in the configuration file, and how it ends.
#include "interceptor/gate.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "support/process.h"
#include "support/result.h"
#include "support/runtime.h"
#include "support/sandbox.h"

namespace kestrix::interceptor {
namespace {

using testing::ReadFile;

// A service that accepts the user token `accepted` (as user "Ann") and trades
// every authorization code for the token `issued`.
class Gate : public ::testing::Test {
 protected:
  Gate() : runtime_(http_.Client()) {
    http_.Answer([this](const api::HttpRequest& request) {
      const std::string path = request.url.substr(request.url.find("/", 8));
      if (path == "/openapi/app-token") return testing::Ok(R"({"successful":true,"object":"app-1"})");
      if (path == "/qms/user/v1/oauth/token") {
        if (exchangeAnswer) return *exchangeAnswer;
        return testing::Ok(R"({"access_token":")" + issued +
                           R"(","expires_in":86400,"token_type":"bearer"})");
      }
      if (path == "/qms/user/v1/oauth/users/info" && !userInfoAnswer.ok()) return userInfoAnswer;
      if (path == "/openapi/orgs") {
        return testing::Ok(
            R"({"successful":true,"object":[{"id":"org-1","name":"First"},{"id":"org-2","name":"Second"}]})");
      }
      if (path == "/qms/user/v1/oauth/users/info" && request.jsonBody &&
          (*request.jsonBody)["access_token"] == accepted) {
        return testing::Ok(R"({"result":{"_user_id":"u1","name":"Ann","username":"ann"}})");
      }
      return testing::Ok(R"({"result":{}})");
    });
    runtime_.runtime().callbackPort = testing::FreeLoopbackPort();
  }

  void StoreToken(const std::string& token) {
    model::KestrixConfig config;
    config.UserToken.AccessToken = token;
    config.Organization.Id = "org-1";
    ASSERT_TRUE(config::SaveConfigs(runtime_.runtime().config, config));
  }

  // The browser follows the authorize page at once: it calls back with a code
  // and the state of the URL it was given.
  void BrowserCallsBack() {
    runtime_.OnOpen([this](const std::string& url) -> util::Result<> {
      std::string state = url.substr(url.find("&state=") + 7);
      int port = runtime_.runtime().callbackPort;
      CallBackLater([port, state] {
        httplib::Client client("127.0.0.1", port);
        client.Get(("/oauth/callback?code=code-1&state=" + state).c_str());
      });
      return {};
    });
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : http_.Sent()) out.push_back(r.method + " " + r.url.substr(r.url.find("/", 8)));
    return out;
  }

  // The browser's callback requests, each on a thread of its own, joined
  // before the test ends so that nothing of them outlives it. The callbacks
  // of an earlier sign-in have had their answers by the time the browser is
  // opened again: they are joined first, so that what the HTTP library built
  // on their threads (its parsers' shared tables) is seen by the next one.
  void CallBackLater(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    for (std::thread& earlier : callbacks_) earlier.join();
    callbacks_.clear();
    callbacks_.emplace_back(std::move(call));
  }
  ~Gate() override {
    for (std::thread& callback : callbacks_) callback.join();
  }

  // The browser's address, read from what the last sign-in printed.
  std::string urlShown() const {
    const std::string out = runtime_.Out();
    auto start = out.rfind("sign in:\n") + 9;
    return out.substr(start, out.find('\n', start) - start);
  }
  std::string stateShown() const {
    const std::string url = urlShown();
    return url.substr(url.find("&state=") + 7);
  }

  // The fatal end of `run`: its text; fails the test when it returns.
  template <class Run>
  std::string fatalText(Run run) {
    try {
      run();
      ADD_FAILURE() << "no fatal end";
    } catch (const util::ExitRequest& request) {
      EXPECT_EQ(request.status, 1);
      return request.text;
    }
    return "";
  }

  std::string accepted = "good";
  std::string issued = "good";
  api::HttpResponse userInfoAnswer;  // when it holds a failure, every user-info check gets it
  std::optional<api::HttpResponse> exchangeAnswer;
  testing::FakeHttp http_;
  testing::TestRuntime runtime_;
  std::mutex callbacksMutex_;
  std::vector<std::thread> callbacks_;
};

TEST_F(Gate, AnAcceptedTokenOpensNothing) {
  StoreToken("good");
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn);
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
  EXPECT_TRUE(runtime_.Opened().empty());
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"GET /openapi/app-token", "POST /qms/user/v1/oauth/users/info"}));
  EXPECT_EQ(runtime_.Out() + runtime_.Err(), "");
}

TEST_F(Gate, ARefusedTokenSignsInThroughTheBrowser) {
  StoreToken("stale");
  BrowserCallsBack();
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn);
  // The action calls the service with the new token and the organization stored.
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
  EXPECT_EQ(signIn->Organization.Id, "org-1");
  ASSERT_EQ(runtime_.Opened().size(), 1u);
  EXPECT_TRUE(runtime_.Opened()[0].starts_with(runtime_.runtime().endpoints.AuthorizePageUrl +
                                               "?redirect_uri=http://127.0.0.1/oauth/callback&app_id=" +
                                               runtime_.runtime().endpoints.AppId + "&state="));
  // The new token replaces the old one; the organization stays.
  model::KestrixConfig stored;
  ASSERT_TRUE(config::ReadConfigs(runtime_.runtime().config, stored));
  EXPECT_EQ(stored.UserToken.AccessToken, "good");
  EXPECT_EQ(stored.Organization.Id, "org-1");
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "GET /openapi/app-token", "POST /qms/user/v1/oauth/users/info",  // refused
                         "GET /openapi/app-token", "POST /qms/user/v1/oauth/token",       // the exchange
                         "GET /openapi/app-token", "POST /qms/user/v1/oauth/users/info",  // accepted
                     }));
  // In case the browser never shows the page.
  EXPECT_EQ(runtime_.Err(), "If the browser does not open, visit: " + runtime_.Opened()[0] + "\n");
  EXPECT_EQ(runtime_.Out(), "");
}

TEST_F(Gate, AFailedExchangeStoresNothingAndSaysWhy) {
  struct Case {
    api::HttpResponse answer;
    std::string message;
  };
  api::HttpResponse refused =
      testing::Ok(R"({"error":"invalid_grant","error_description":"the code is used"})");
  refused.status = 400;
  const Case cases[] = {
      {refused, "the sign-in failed: the service refused the code: invalid_grant (the code is used)"},
      {testing::Ok("{}"), "the sign-in failed: the service's answer to the code carries no token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    StoreToken("stale");
    const std::string before = ReadFile(runtime_.ConfigPath());
    exchangeAnswer = c.answer;
    BrowserCallsBack();
    EXPECT_EQ(fatalText([&] { (void)Auth(runtime_.Context()); }), c.message);
    EXPECT_EQ(ReadFile(runtime_.ConfigPath()), before) << "the file is left as it was";
  }
}

TEST_F(Gate, TheWaitEndsAtTheTimeLimitWithNothingStored) {
  StoreToken("stale");
  const std::string before = ReadFile(runtime_.ConfigPath());
  runtime_.runtime().signInSettings.timeLimit = std::chrono::seconds(1);
  EXPECT_EQ(fatalText([&] { (void)Auth(runtime_.Context()); }),
            "the sign-in timed out: no answer from the browser within 1 second; nothing is stored");
  EXPECT_EQ(ReadFile(runtime_.ConfigPath()), before);
  // The server is gone with the gate.
  EXPECT_FALSE(httplib::Client("127.0.0.1", runtime_.runtime().callbackPort).Get("/oauth/callback"));
}

// Paste-back: the address and the prompt on standard output, no browser, and
// the address the browser was sent to read from the console.
class PasteBack : public Gate {
 protected:
  PasteBack() { runtime_.runtime().signInSettings.pasteBack = true; }

  // Pastes what `address` makes of the state shown once the prompt is out.
  void Paste(std::function<std::string(const std::string& state)> address) {
    runtime_.runtime().console.inputReady = [this, address](std::chrono::milliseconds) {
      if (!pasted_) runtime_.SetInput(address(stateShown()) + "\r\n");
      pasted_ = true;
      return true;
    };
  }
  std::string prompt() const {
    return "Open this address in a browser on any machine and sign in:\n" + urlShown() +
           "\nPaste the address your browser was sent to: ";
  }
  bool pasted_ = false;
};

TEST_F(PasteBack, APastedAddressCompletesTheSignIn) {
  Paste([](const std::string& state) {
    return "  http://127.0.0.1/oauth/callback?code=code-1&state=" + state;
  });
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn) << signIn.error();
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
  EXPECT_TRUE(runtime_.Opened().empty()) << "no browser";
  EXPECT_TRUE(urlShown().starts_with(runtime_.runtime().endpoints.AuthorizePageUrl +
                                     "?redirect_uri=http://127.0.0.1/oauth/callback&app_id="));
  EXPECT_EQ(runtime_.Out(), prompt());
  EXPECT_EQ(runtime_.Err(), "");
  const std::vector<api::HttpRequest> sent = http_.Sent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ((*sent[3].jsonBody)["code"], "code-1");
  EXPECT_EQ(config::StoredConfig(runtime_.runtime().config).value().UserToken.AccessToken, "good");
}

TEST_F(PasteBack, AWrongAddressEndsTheSignInWithNothingStored) {
  struct Case {
    std::function<std::string(const std::string&)> address;
    std::string message;
  };
  const Case cases[] = {
      {[](const std::string&) { return "http://127.0.0.1/oauth/callback?code=c"; },
       "the pasted address carries no sign-in state: paste the whole address your browser was sent to"},
      {[](const std::string&) {
         return "http://127.0.0.1/oauth/callback?code=c&state=0123456789abcdef0123456789abcdef";
       },
       "the pasted address belongs to another sign-in: paste the address of this one"},
      {[](const std::string& state) { return "http://127.0.0.1/oauth/callback?state=" + state; },
       "the pasted address carries no authorization code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    pasted_ = false;
    Paste(c.address);
    EXPECT_EQ(fatalText([&] { (void)Auth(runtime_.Context()); }), c.message);
    EXPECT_EQ(access(runtime_.ConfigPath().c_str(), F_OK), -1) << "nothing stored";
  }
  for (const auto& path : paths()) EXPECT_NE(path, "POST /qms/user/v1/oauth/token") << "no code traded";
}

TEST_F(PasteBack, TheEndOfTheInputEndsTheSignIn) {
  EXPECT_EQ(fatalText([&] { (void)Auth(runtime_.Context()); }), "no address was pasted: the input ended");
}

TEST_F(PasteBack, ABrowserHereMayCompleteTheSignInWhileThePromptWaits) {
  std::atomic<bool> calledBack{false};
  runtime_.runtime().console.inputReady = [this, &calledBack](std::chrono::milliseconds wait) {
    if (!calledBack.exchange(true)) {
      int port = runtime_.runtime().callbackPort;
      std::string state = stateShown();
      CallBackLater([port, state] {
        httplib::Client("127.0.0.1", port).Get(("/oauth/callback?code=code-2&state=" + state).c_str());
      });
    }
    std::this_thread::sleep_for(wait);  // nothing typed
    return false;
  };
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn) << signIn.error();
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
  // The prompt's line is ended for what follows.
  EXPECT_EQ(runtime_.Out(), prompt() + "\n");
  EXPECT_EQ((*http_.Sent()[3].jsonBody)["code"], "code-2");
}

// KESTRIX_TOKEN: checked like any token, never stored, and the organization
// from KESTRIX_ORG or the file.
class EnvironmentToken : public Gate {
 protected:
  EnvironmentToken() { runtime_.runtime().signInSettings.token = "good"; }
};

TEST_F(EnvironmentToken, TakesTheOrganizationFromKestrixOrgOrTheFile) {
  struct Case {
    std::string wanted;  // KESTRIX_ORG
    std::string id;      // what the gate takes
  };
  for (const Case& c : {Case{"org-2", "org-2"}, Case{"First", "org-1"}}) {
    SCOPED_TRACE(c.wanted);
    runtime_.runtime().signInSettings.organization = c.wanted;
    util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
    ASSERT_TRUE(signIn) << signIn.error();
    EXPECT_EQ(signIn->UserToken.AccessToken, "good");
    EXPECT_EQ(signIn->Organization.Id, c.id);
  }
  EXPECT_EQ(access(runtime_.ConfigPath().c_str(), F_OK), -1) << "nothing written";

  // Without KESTRIX_ORG, the stored organization goes with the variable's token.
  runtime_.runtime().signInSettings.organization.clear();
  StoreToken("stored-token");
  const std::string before = ReadFile(runtime_.ConfigPath());
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn) << signIn.error();
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
  EXPECT_EQ(signIn->Organization.Id, "org-1");
  EXPECT_EQ(ReadFile(runtime_.ConfigPath()), before);
  EXPECT_TRUE(runtime_.Opened().empty());
}

TEST_F(EnvironmentToken, RefusedTokenUnknownOrganizationOrNoneAreFailures) {
  runtime_.runtime().signInSettings.organization = "Nowhere";
  EXPECT_EQ(Auth(runtime_.Context()).error(),
            "no organization \"Nowhere\"; the organizations are: \"First\", \"Second\"");
  runtime_.runtime().signInSettings.organization.clear();
  EXPECT_EQ(Auth(runtime_.Context()).error(), "set KESTRIX_ORG to the organization to work in");
  runtime_.runtime().signInSettings.token = "refused";
  EXPECT_EQ(Auth(runtime_.Context()).error(), "the token in KESTRIX_TOKEN is not accepted by the service");
  EXPECT_TRUE(runtime_.Opened().empty()) << "never a browser";
  EXPECT_EQ(access(runtime_.ConfigPath().c_str(), F_OK), -1);
  EXPECT_EQ(runtime_.Out() + runtime_.Err(), "");
}

// Signed in again for a refused token, the run works in the organization it
// worked in: the new token is stored with it.
TEST_F(Gate, ASignInAgainKeepsTheStoredOrganization) {
  StoreToken("expired");
  BrowserCallsBack();
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn) << signIn.error();
  EXPECT_EQ(signIn->Organization.Id, "org-1");
  const model::KestrixConfig stored = config::StoredConfig(runtime_.runtime().config).value();
  EXPECT_EQ(stored.UserToken.AccessToken, "good");
  EXPECT_EQ(stored.Organization.Id, "org-1");
}

TEST_F(Gate, ATokenRefusedAfterTheSignInIsAFailure) {
  issued = "also-refused";
  BrowserCallsBack();
  EXPECT_EQ(Auth(runtime_.Context()).error(), "permission denied, authorization failed");
  EXPECT_EQ(ReadFile(runtime_.ConfigPath()).find("\"access_token\":\"also-refused\"") != std::string::npos,
            true);
}

// A check that never reached the account service, or whose answer cannot be
// read, says nothing about the token: the run ends with why, instead of
// waiting on a sign-in that would meet the same wall. Only a refusal (HTTP
// 401, or an answer that names no user) leads to a sign-in.
TEST_F(Gate, OnlyARefusalLeadsToASignIn) {
  const std::string address = runtime_.runtime().endpoints.AccountApiBase + "/qms/user/v1/oauth/users/info";
  auto answer = [](long status, const std::string& body) {
    api::HttpResponse response = testing::Ok(body);
    response.status = status;
    return response;
  };
  api::HttpResponse unreachable;
  unreachable.error = "POST " + address + ": Could not connect to server";
  api::HttpResponse broken = answer(200, R"({"result":{"name":"Ann"}})");
  broken.error = "POST " + address + ": transfer closed";
  broken.bodyBroken = true;
  struct Case {
    const char* name;
    api::HttpResponse userInfo;
    std::string ending;  // the fatal text's beginning; empty: a refusal, so a sign-in
  } cases[] = {
      {"no answer", unreachable,
       "cannot read the answer to POST " + address + ": Could not connect to server"},
      {"garbage with 200", answer(200, "<html>hello</html>"),
       "cannot read the answer to POST " + address + " (HTTP status 200"},
      {"a 5xx", answer(503, R"({"result":{}})"),
       "cannot read the answer to POST " + address + " (HTTP status 503"},
      {"a broken body", broken, "cannot read the answer to POST " + address + " (HTTP status 200"},
      {"401 with garbage", answer(401, "<html>no</html>"), ""},
      {"no user named", answer(403, R"({"result":null})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreToken("refused");
    const std::string before = ReadFile(runtime_.ConfigPath());
    const std::size_t opened = runtime_.Opened().size();
    http_.Answer([&, c](const api::HttpRequest& request) {
      if (request.url.ends_with("/users/info") && (*request.jsonBody)["access_token"] == "refused")
        return c.userInfo;
      if (request.url.ends_with("/users/info")) return testing::Ok(R"({"result":{"name":"Ann"}})");
      if (request.url.ends_with("/oauth/token"))
        return testing::Ok(R"({"access_token":"good","token_type":"bearer"})");
      return testing::Ok(R"({"successful":true,"object":"app-1"})");
    });
    if (c.ending.empty()) {
      BrowserCallsBack();
      EXPECT_TRUE(Auth(runtime_.Context()));
      EXPECT_EQ(runtime_.Opened().size(), opened + 1) << "a sign-in";
      continue;
    }
    const std::string text = fatalText([&] { (void)Auth(runtime_.Context()); });
    EXPECT_TRUE(text.starts_with(c.ending)) << text;
    EXPECT_EQ(runtime_.Opened().size(), opened) << "no sign-in";
    EXPECT_EQ(ReadFile(runtime_.ConfigPath()), before);
  }
}

TEST_F(Gate, ABrowserThatCannotStartLeavesTheUrlForTheUser) {
  runtime_.runtime().console.inIsTerminal = true;  // someone at the terminal opens it by hand
  runtime_.OnOpen([this](const std::string& url) -> util::Result<> {
    // The user copies the URL by hand.
    std::string state = url.substr(url.find("&state=") + 7);
    int port = runtime_.runtime().callbackPort;
    CallBackLater([port, state] {
      httplib::Client("127.0.0.1", port).Get(("/oauth/callback?code=c&state=" + state).c_str());
    });
    return util::Failed("start \"browser\": No such file or directory");
  });
  EXPECT_TRUE(Auth(runtime_.Context()));
  EXPECT_TRUE(testing::Contains(testing::WithoutLogPrefix(runtime_.Err()),
                                "Failed to navigate to your browser, please copy and paste the URL in your "
                                "browser to open it manually: \n" +
                                    runtime_.Opened()[0] + "\n"));
}

// Where no browser can be opened and no one is at the terminal, waiting for
// the time limit helps no one: the gate ends at once, with nothing stored.
TEST_F(Gate, WithoutABrowserOrATerminalTheSignInEndsAtOnce) {
  const std::string message =
      "the stored sign-in is not accepted and no browser can be opened here; sign in with \"kestrix login\" "
      "on a "
      "terminal, or set KESTRIX_TOKEN";
  struct Case {
    const char* name;
    bool browserHere;
    bool browserStarts;
  } cases[] = {
      {"no browser here", false, true},
      {"the browser does not start", true, false},
  };
  StoreToken("refused");
  const std::string before = ReadFile(runtime_.ConfigPath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_.runtime().signInSettings.browserHere = c.browserHere;
    runtime_.OnOpen([&c](const std::string&) -> util::Result<> {
      if (c.browserStarts) return {};
      return util::Failed("start \"xdg-open\": No such file or directory");
    });
    EXPECT_EQ(fatalText([&] { (void)Auth(runtime_.Context()); }), message);
    EXPECT_EQ(ReadFile(runtime_.ConfigPath()), before);
  }
  EXPECT_EQ(runtime_.Opened().size(), 1u) << "a browser is tried only where one may start";
  for (const auto& path : paths()) EXPECT_NE(path, "POST /qms/user/v1/oauth/token") << "no code traded";
}

// A pasted-address sign-in reads the address from whatever standard input is.
TEST_F(PasteBack, WithoutABrowserOrATerminalAPastedAddressStillCompletesIt) {
  runtime_.runtime().signInSettings.browserHere = false;
  Paste(
      [](const std::string& state) { return "http://127.0.0.1/oauth/callback?code=code-1&state=" + state; });
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn) << signIn.error();
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
}

TEST(TokenHandler, ReplacesTheWholeFileOwnerOnly) {
  testing::TestRuntime runtime;
  const config::ConfigStore& store = runtime.runtime().config;
  model::KestrixConfig before;
  before.UserToken.AccessToken = "old";
  before.Organization.Id = "org-1";
  before.Organization.Name = "Old Org";
  ASSERT_TRUE(config::SaveConfigs(store, before));
  chmod(runtime.ConfigPath().c_str(), 0644);

  userTokenHandler(store, model::OAuthToken{"new-token", 86400, "refresh-1", "bearer", "u-7"});

  const std::string path = runtime.ConfigPath();
  EXPECT_EQ(
      ReadFile(path),
      R"({"userToken":{"access_token":"new-token","expires_in":86400,"refresh_token":"refresh-1",)"
      R"("token_type":"bearer","user_id":"u-7"},"organization":{"error":"","message":"","id":"",)"
      R"("creatorId":"","name":"","logo":"","location":"","category":"","description":"","website":"",)"
      R"("background":"","contactPhone":"","desiredMemberCount":"","isDeleted":"","py":"","pinyin":"",)"
      R"("isPublic":false,"defaultRoleId":"","defaultOrgRoleId":"","okrProgressMode":"","defaultTeamId":"",)"
      R"("openId":"","source":""}})");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(TokenHandler, FailureIsFatalWithTheSystemText) {
  testing::TestRuntime runtime;
  // A folder where the file should be cannot be replaced by a file.
  ASSERT_TRUE(std::filesystem::create_directory(runtime.ConfigPath()));
  try {
    userTokenHandler(runtime.runtime().config, model::OAuthToken{"t", 0, "", "", ""});
    ADD_FAILURE() << "the save did not fail";
  } catch (const util::ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(request.shown, util::Shown::LogLine);
    EXPECT_NE(request.text.find("kestrix.json"), std::string::npos) << request.text;
    EXPECT_EQ(request.text.find("\"t\""), std::string::npos) << "no token in the message";
  }
}

}  // namespace
}  // namespace kestrix::interceptor
