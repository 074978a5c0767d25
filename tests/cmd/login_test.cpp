// The organization prompt's number reading.
#include "cmd/login.h"

#include <gtest/gtest.h>

#include <sstream>

#include "api/account.h"
#include "config/config_file.h"
#include "support/result.h"
#include "support/runtime.h"

namespace kestrix::cmd {
namespace {

// One row of the table below. A fresh stream is fed `input`, then the returned number, the text
// written and the unread remainder are compared, so a row fixes how a line is parsed and also how
// much input is consumed.
struct ReadCase {
  const char* name;
  std::string input;
  int right;                // the list holds right + 1 organizations
  std::optional<int> want;  // none: the input ended first
  std::string output;
  std::string left;  // what stays unread
};

// The range part of a rejection, with the upper bound 2 written in, so a row can use it only when
// its `right` is 2. A number outside the range gets this text alone; a line that is no integer
// gets it after an error prefix.
constexpr const char* RANGE_0_2 = "Please type an integer number between [0, 2]\n";

// A rejected line costs one message and one more read, until a line is accepted or the input ends.
// With `right` 2, "5\n2\n" prints the range once for 5 and returns 2. The row with 4294967297
// guards against wrapping: cut to 32 bits it would be 1, a valid choice, and since the next line
// is also 1, the expected message is what tells the two apart.
TEST(ReadNumber, AcceptsRejectsAndEnds) {
  const ReadCase cases[] = {
      {"crlf", "1\r\n2\n", 2, 1, "", "2\n"},
      {"bars and spaces", "| 2 |\n", 2, 2, "", ""},
      {"plus sign", "+1\n", 2, 1, "", ""},
      {"leading zeros", "007\n", 7, 7, "", ""},
      {"leading zeros out of a short list", "007\n0\n", 2, 0, RANGE_0_2, ""},
      {"above the range", "5\n2\n", 2, 2, RANGE_0_2, ""},
      {"below the range", "-1\n0\n", 2, 0, RANGE_0_2, ""},
      {"not a number", "abc\n1\n", 2, 1, std::string("error,\"abc\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"empty line", "\n1\n", 2, 1, std::string("error,\"\\n\" is not an integer. ") + RANGE_0_2, ""},
      // Only spaces and carriage returns go from the ends: the line feed stops the trim.
      {"bars kept in the error", " |x| \r\n1\n", 2, 1,
       std::string("error,\"|x| \\r\\n\" is not an integer. ") + RANGE_0_2, ""},
      // The line is reported as read, line feed included, so it is no integer at all.
      {"beyond 32 bits", "4294967297\n1\n", 2, 1,
       std::string("error,\"4294967297\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"beyond 32 bits at the end", "-2147483649", 2, std::nullopt,
       std::string("error,\"-2147483649\" is out of range. ") + RANGE_0_2, ""},
      {"32-bit extremes", "2147483647\n-2147483648\n+0\n", 2, 0, std::string(RANGE_0_2) + RANGE_0_2, ""},
      {"sign alone", "-\n1\n", 2, 1, std::string("error,\"-\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"two signs", "+-1\n1\n", 2, 1, std::string("error,\"+-1\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"plus beyond 32 bits at the end", "+2147483648", 2, std::nullopt,
       std::string("error,\"+2147483648\" is out of range. ") + RANGE_0_2, ""},
      {"digits after a space", "1 2\n0\n", 2, 0,
       std::string("error,\"1 2\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"end of input", "", 2, std::nullopt, "", ""},
      {"end after bad lines", "9\nx\n", 2, std::nullopt,
       std::string(RANGE_0_2) + "error,\"x\\n\" is not an integer. " + RANGE_0_2, ""},
      {"last line without a line feed", "2", 2, 2, "", ""},
      {"bad last line without a line feed", "zz", 2, std::nullopt,
       std::string("error,\"zz\" is not an integer. ") + RANGE_0_2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::ostringstream out;
    // Both bounds are inclusive: "007" with `right` 7 gives 7, while the same line with `right` 2
    // is rejected.
    EXPECT_EQ(readNumber(in, 0, c.right, out), c.want);
    EXPECT_EQ(out.str(), c.output);
    // The iterators read the stream's buffer directly, so they skip no white space and work even
    // after the call has hit the end of the input. The extra parentheses keep the line from being
    // parsed as a function declaration.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.left);
  }
}

// A service that accepts the stored token as user "Ann" and lists `orgs`.
class SwitchTest : public ::testing::Test {
 protected:
  // Requests are told apart by how their URL ends, and whatever matches neither ending gets the
  // organization list. The handler reads `orgs` through `this` at each request, so a test can
  // change the list after construction.
  SwitchTest() : runtime_(http_.Client()) {
    http_.Answer([this](const api::HttpRequest& request) {
      if (request.url.ends_with("/openapi/app-token"))
        return testing::Ok(R"({"successful":true,"object":"app-1"})");
      if (request.url.ends_with("/users/info")) return testing::Ok(R"({"result":{"name":"Ann"}})");
      return testing::Ok(orgs);
    });
    // Saved through the runtime's own configuration, the same one the tests read back, so every
    // test starts with a stored token and no chosen organization.
    model::KestrixConfig config;
    config.UserToken.AccessToken = "tok-1";
    config::SaveConfigs(runtime_.runtime().config, config);
  }
  std::string orgs =
      R"({"successful":true,"object":[{"id":"o1","name":"First"},{"id":"o2","name":"Second"}]})";
  // Must stay declared before `runtime_`: members are built in declaration order, and `runtime_`
  // is built from this object's client.
  testing::FakeHttp http_;
  testing::TestRuntime runtime_;
};

// The number typed is the zero-based position in the list: "x" is rejected, then 1 picks the
// second entry, whose id is o2.
TEST_F(SwitchTest, LoginGreetsListsAndStoresTheChoiceWithTheToken) {
  runtime_.SetInput("x\n1\n");
  EXPECT_EQ(kestrix::testing::FailureOf(Login(runtime_.Context())), std::nullopt);
  EXPECT_EQ(runtime_.Out(),
            "Hi Ann! You've successfully authenticated.\n"
            "Please select an organization to continue: \n"
            "[0] First\n[1] Second\n"  // no spinner: the console is no terminal
            "error,\"x\\n\" is not an integer. Please type an integer number between [0, 1]\n"
            "Yor're now at organization: Second\n");
  // Read back into a fresh object, so the token check proves that storing the choice kept what the
  // file already held.
  model::KestrixConfig stored;
  ASSERT_TRUE(config::ReadConfigs(runtime_.runtime().config, stored));
  EXPECT_EQ(stored.UserToken.AccessToken, "tok-1");
  EXPECT_EQ(stored.Organization.Id, "o2");
  EXPECT_TRUE(runtime_.Opened().empty());
  // The list carries the application token and the user's token, no tenant.
  const auto sent = http_.Sent();
  // The list is the last request sent, so picking and storing the organization must send nothing
  // more. The reference points into the local `sent` and is valid as long as that is.
  const api::HttpRequest& list = sent.back();
  EXPECT_TRUE(list.url.ends_with("/openapi/orgs"));
  EXPECT_EQ(list.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer app-1"},
                                                                            {"accessToken", "tok-1"}}));
}

// Names come from the service; on a terminal none of them may drive it.
TEST_F(SwitchTest, NamesFromTheServiceAreShownInCaretNotationOnATerminal) {
  http_.Answer([this](const api::HttpRequest& request) {
    if (request.url.ends_with("/openapi/app-token"))
      return testing::Ok(R"({"successful":true,"object":"app-1"})");
    if (request.url.ends_with("/users/info"))
      return testing::Ok(R"({"result":{"name":"Ann\u001b]0;x\u0007"}})");
    return testing::Ok(R"({"successful":true,"object":[{"id":"o1","name":"Acme\u001b[2J"}]})");
  });
  runtime_.runtime().console.outIsTerminal = true;
  runtime_.SetInput("0\n");
  EXPECT_EQ(kestrix::testing::FailureOf(Login(runtime_.Context())), std::nullopt);
  const std::string out = runtime_.Out();
  // Caret notation shows a control byte as the character 64 above it: 0x1b becomes ^[ and 0x07
  // becomes ^G. The checks look at the start, a part and the end because a terminal may also get
  // spinner output in between.
  EXPECT_TRUE(out.starts_with("Hi Ann^[]0;x^G! You've successfully authenticated.\n")) << out;
  EXPECT_TRUE(testing::Contains(out, "[0] Acme^[[2J\n")) << out;
  EXPECT_TRUE(out.ends_with("Yor're now at organization: Acme^[[2J\n")) << out;
  EXPECT_FALSE(testing::Contains(out, "\x07")) << out;
  // The file keeps the name as the service gave it.
  EXPECT_EQ(runtime_.StoredSignIn().Organization.Name, "Acme\x1b[2J");
}

TEST_F(SwitchTest, FailuresEndWithoutAChoice) {
  // The last row copies the fixture's `orgs` while the table is built, before the loop starts to
  // overwrite that member.
  struct Case {
    std::string orgs;
    std::string input;
    std::string error;
  } cases[] = {
      {R"({"successful":false,"errorMsg":"no access"})", "0\n", "failed to get organizations: no access"},
      {R"({"successful":true,"object":[]})", "0\n",
       "no organization to choose from: the service lists none for this account"},
      {orgs, "7\n", "no organization chosen: input ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orgs + " " + c.input);
    // The handler serves this member, so it has to be set before the call that requests the list.
    orgs = c.orgs;
    runtime_.SetInput(c.input);
    EXPECT_EQ(kestrix::testing::FailureOf(SwitchOrganization(runtime_.runtime(), runtime_.StoredSignIn())),
              c.error);
    // The rows share one configuration file, so a choice stored by a failing row would show here.
    model::KestrixConfig stored;
    ASSERT_TRUE(config::ReadConfigs(runtime_.runtime().config, stored));
    EXPECT_EQ(stored.Organization.Id, "");
  }
}

// Both flags are set here. The colour sequence opens before the frame and is reset before the
// space, so nothing printed later is coloured.
TEST_F(SwitchTest, TheSpinnerIsColouredOnlyOnAColourTerminal) {
  runtime_.runtime().console.outIsTerminal = true;
  runtime_.runtime().colour = true;
  runtime_.SetInput("0\n");
  EXPECT_EQ(kestrix::testing::FailureOf(SwitchOrganization(runtime_.runtime(), runtime_.StoredSignIn())),
            std::nullopt);
  EXPECT_TRUE(testing::Contains(runtime_.Out(), "\x1b[37m|\x1b[0m ")) << runtime_.Out();
}

TEST_F(SwitchTest, LoginReplacesAFileThatDoesNotDecode) {
  // Overwrites the fixture's valid file with JSON that breaks off after a key. Login has to warn,
  // carry on and leave a file that can be read again.
  testing::WriteConfigFile(runtime_.ConfigPath(), "{\"userToken\":");
  runtime_.SetInput("0\n");
  EXPECT_EQ(kestrix::testing::FailureOf(Login(runtime_.Context())), std::nullopt);
  // The match stops at the opening parenthesis, which leaves the wording of the decoder's reason
  // free.
  EXPECT_TRUE(testing::Contains(runtime_.Err(), runtime_.ConfigPath() + " is not a Kestrix configuration ("))
      << runtime_.Err();
  EXPECT_TRUE(testing::Contains(runtime_.Err(), "; it is replaced\n")) << runtime_.Err();
  model::KestrixConfig stored;
  ASSERT_TRUE(config::ReadConfigs(runtime_.runtime().config, stored));
  EXPECT_EQ(stored.Organization.Id, "o1");
}

TEST_F(SwitchTest, LoginRefusesWhileKestrixTokenIsSet) {
  runtime_.runtime().signInSettings.token = "tok-env";
  // Taken before the call, so the last check can show that the refusal left the file's bytes
  // alone.
  const std::string before = testing::ReadFile(runtime_.ConfigPath());
  EXPECT_EQ(kestrix::testing::FailureOf(Login(runtime_.Context())),
            "KESTRIX_TOKEN is set, so every command signs in with it; unset it first to sign in with login");
  EXPECT_TRUE(http_.Sent().empty());
  EXPECT_EQ(runtime_.Out() + runtime_.Err(), "");
  EXPECT_EQ(testing::ReadFile(runtime_.ConfigPath()), before);
}

TEST(FindOrganization, ByIdThenByExactName) {
  auto organization = [](const std::string& id, const std::string& name) {
    model::Organization o;
    o.Id = id;
    o.Name = name;
    return o;
  };
  // "o1" is the id of the first entry and the name of the third, and "Same" names two entries: one
  // list covers both the precedence and the ambiguity.
  const std::vector<model::Organization> list = {organization("o1", "Same"), organization("o2", "Same"),
                                                 organization("o3", "o1")};
  EXPECT_EQ(api::FindOrganization(list, "o1")->Id, "o1") << "an id before a name";
  EXPECT_EQ(api::FindOrganization(list, "o3")->Id, "o3");
  // A shared name is refused rather than settled by order, and the message gives the matching ids
  // in list order.
  EXPECT_EQ(kestrix::testing::FailureOf(api::FindOrganization(list, "Same")),
            "organization name \"Same\" is not unique; give its id: \"o1\", \"o2\"");
  EXPECT_EQ(kestrix::testing::FailureOf(api::FindOrganization({}, "x")),
            "no organization \"x\": the service lists none for this account");
}

}  // namespace
}  // namespace kestrix::cmd
