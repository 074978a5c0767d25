// The gate: what it asks the service, when it opens the browser, what the
// callback leaves in the configuration file, and how it ends.
#include "interceptor/gate.h"

#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include <mutex>
#include <httplib.h>
#include <sys/stat.h>

#include <thread>

#include "support/process.h"
#include "support/runtime.h"
#include "support/sandbox.h"
#include "config/config_file.h"
#include "support/result.h"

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
        return testing::Ok(R"({"access_token":")" + issued + R"(","expires_in":86400,"token_type":"bearer"})");
      }
      if (path == "/qms/user/v1/oauth/users/info" && !userInfoAnswer.ok()) return userInfoAnswer;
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
  // before the test ends so that nothing of them outlives it.
  void CallBackLater(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    callbacks_.emplace_back(std::move(call));
  }
  ~Gate() override {
    for (std::thread& callback : callbacks_) callback.join();
  }

  std::string accepted = "good";
  std::string issued = "good";
  api::HttpResponse userInfoAnswer;  // when it holds a failure, every user-info check gets it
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
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /openapi/app-token", "POST /qms/user/v1/oauth/users/info"}));
  EXPECT_EQ(runtime_.Out() + runtime_.Err(), "");
}

TEST_F(Gate, ARefusedTokenSignsInThroughTheBrowser) {
  StoreToken("stale");
  BrowserCallsBack();
  util::Result<model::KestrixConfig> signIn = Auth(runtime_.Context());
  ASSERT_TRUE(signIn);
  // The action calls the service with the new token and no organization.
  EXPECT_EQ(signIn->UserToken.AccessToken, "good");
  EXPECT_EQ(signIn->Organization, model::Organization{});
  ASSERT_EQ(runtime_.Opened().size(), 1u);
  EXPECT_TRUE(runtime_.Opened()[0].starts_with(runtime_.runtime().endpoints.AuthorizePageUrl +
                                               "?redirect_uri=http://127.0.0.1/oauth/callback&app_id=" +
                                               runtime_.runtime().endpoints.AppId + "&state="));
  // The new token replaces the whole file: the organization is gone.
  model::KestrixConfig stored;
  ASSERT_TRUE(config::ReadConfigs(runtime_.runtime().config, stored));
  EXPECT_EQ(stored.UserToken.AccessToken, "good");
  EXPECT_EQ(stored.Organization, model::Organization{});
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "GET /openapi/app-token", "POST /qms/user/v1/oauth/users/info",  // refused
                         "GET /openapi/app-token", "POST /qms/user/v1/oauth/token",       // the exchange
                         "GET /openapi/app-token", "POST /qms/user/v1/oauth/users/info",  // accepted
                     }));
  EXPECT_EQ(runtime_.Err(), "");
}

TEST_F(Gate, ATokenRefusedAfterTheSignInIsAFailure) {
  issued = "also-refused";
  BrowserCallsBack();
  EXPECT_EQ(Auth(runtime_.Context()).error(), "permission denied, authorization failed");
  EXPECT_EQ(ReadFile(runtime_.ConfigPath()).find("\"access_token\":\"also-refused\"") != std::string::npos, true);
}

// A check that never reached the account service says nothing about the
// token: the run ends with why, instead of waiting on a sign-in that would
// meet the same wall. An answer that came but cannot be read still counts as
// a refusal.
TEST_F(Gate, ACheckWithoutAnAnswerEndsTheRunInsteadOfSigningIn) {
  StoreToken("good");
  userInfoAnswer.error = "POST https://account.test/qms/user/v1/oauth/users/info: Could not connect to server";
  const std::string text = testing::FatalText([&] { (void)Auth(runtime_.Context()); });
  EXPECT_EQ(text, userInfoAnswer.error);
  EXPECT_TRUE(runtime_.Opened().empty());

  userInfoAnswer = api::HttpResponse{};
  userInfoAnswer.status = 502;
  userInfoAnswer.body = "<html>Bad gateway</html>";
  userInfoAnswer.error = "broken off";
  userInfoAnswer.bodyBroken = true;
  BrowserCallsBack();
  EXPECT_EQ(Auth(runtime_.Context()).error(), "permission denied, authorization failed");
  EXPECT_EQ(runtime_.Opened().size(), 1u);
}

TEST_F(Gate, ABrowserThatCannotStartLeavesTheUrlForTheUser) {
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
  ASSERT_EQ(mkdir(runtime.ConfigPath().c_str(), 0700), 0);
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
