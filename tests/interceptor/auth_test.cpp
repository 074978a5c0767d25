// What the gate's token handler leaves in the configuration file.
#include "interceptor/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/process.h"
#include "util/config.h"

namespace kestrix::interceptor {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Points HOME at a fresh temporary folder, so that saving a token touches no real configuration,
// and puts the old value back after the test. One test saves a configuration and checks that the
// handler replaces its content and its file mode; the other makes the save impossible and checks
// the exception that ends the run.
class HomeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old) oldHome_ = old;
    setenv("HOME", home_.path().c_str(), 1);
  }
  // An unset HOME is removed again rather than set to an empty text, which programs can tell
  // apart.
  void TearDown() override { oldHome_ ? setenv("HOME", oldHome_->c_str(), 1) : unsetenv("HOME"); }
  TempDir home_;
  std::optional<std::string> oldHome_;
};

TEST_F(HomeDir, TokenHandlerReplacesTheWholeFileOwnerOnly) {
  model::KestrixConfig before;
  before.UserToken.AccessToken = "old";
  before.Organization.Id = "org-1";
  before.Organization.Name = "Old Org";
  ASSERT_FALSE(util::SaveConfigs(before));
  // Loosens the mode first, so that the 0600 checked below must come from the handler's own save.
  chmod((home_ / ".kestrix.json").c_str(), 0644);

  userTokenHandler(model::OAuthToken{"new-token", 86400, "refresh-1", "bearer", "u-7"});

  const std::string path = home_ / ".kestrix.json";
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

TEST_F(HomeDir, TokenHandlerFailureIsFatalWithTheSystemText) {
  // A folder where the file should be cannot be replaced by a file.
  ASSERT_EQ(mkdir((home_ / ".kestrix.json").c_str(), 0700), 0);
  try {
    userTokenHandler(model::OAuthToken{"t", 0, "", "", ""});
    // Reached only if the handler returns; without it, a save that wrongly succeeds would pass
    // unnoticed.
    ADD_FAILURE() << "the save did not fail";
  } catch (const util::ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(request.shown, util::Shown::LogLine);
    EXPECT_NE(request.text.find("kestrix.json"), std::string::npos) << request.text;
    // Looks for the token with its quotes, as JSON would show it, since a bare t occurs in
    // ordinary words.
    EXPECT_EQ(request.text.find("\"t\""), std::string::npos) << "no token in the message";
  }
}

}  // namespace
}  // namespace kestrix::interceptor
