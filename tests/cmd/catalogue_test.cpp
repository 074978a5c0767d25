// The catalogue views and changes as a command sees them: what goes on the
// wire, what the console shows, and how each ends.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "api/http.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "config/config_file.h"
#include "support/process.h"
#include "support/result.h"
#include "support/runtime.h"

namespace kestrix::cmd {
namespace {

using Params = std::map<std::string, std::string>;

// The expected request lines start with this, so it has to match the base address that the test
// runtime's endpoints use.
const std::string kBase = "http://127.0.0.1:9";

// One step in the service's words.
std::string StepJson(const std::string& sign, const std::string& name, const std::string& status, int version,
                     const std::string& description = "Prints a text",
                     const std::string& yaml = "name: x\n") {
  return nlohmann::ordered_json{{"sign", sign},
                                {"name", name},
                                {"status", status},
                                {"access", "private"},
                                {"version", version},
                                {"gmtCreate", 1584425109000},
                                {"gmtModified", 1584425109999},
                                {"owner", "Acme"},
                                {"description", description},
                                {"stepYaml", yaml}}
      .dump();
}

// The argument is inserted as it is, so it must already be JSON: a list, null, or a string with
// its own quotes.
std::string Envelope(const std::string& object) { return R"({"successful":true,"object":)" + object + "}"; }

// How an action ended: normally, or with an ExitRequest.
struct Ending {
  bool exited = false;
  // Holds something to look at only when exited is true.
  util::ExitRequest exit;
};

// Only an ExitRequest is caught; other exceptions pass through to the test framework. The action
// returns nothing, so a Result from the command inside it is not seen here.
Ending RunAction(const std::function<void()>& action) {
  Ending ending;
  try {
    action();
  } catch (const util::ExitRequest& request) {
    ending.exited = true;
    ending.exit = request;
  }
  return ending;
}

class Catalogue : public ::testing::Test {
 protected:
  // Saving a signed-in configuration first lets requests made through the fixture carry a token
  // and an organisation. Tests that build their own runtime do not get this and send both headers
  // empty.
  Catalogue() : runtime_(http_.Client()) {
    model::KestrixConfig config;
    config.UserToken.AccessToken = "tok-1";
    config.Organization.Id = "org-9";
    config::SaveConfigs(runtime_.runtime().config, config);
  }
  void Answer(const std::string& object) { http_.AnswerBody(Envelope(object)); }
  // The one request made, as method, URL with its parameters, and body.
  std::string OnlyRequest() {
    auto sent = http_.Sent();
    // Any count but one gives a text that cannot equal an expected request, so the comparison
    // fails with the count shown instead of reading past the list.
    if (sent.size() != 1) return "requests: " + std::to_string(sent.size());
    const api::HttpRequest& r = sent[0];
    // Brackets appear only when a body is present: "[]" is an empty body, and no brackets means
    // none was sent, as for GET and DELETE.
    return r.method + " " + api::WithQuery(r.url, r.params) + (r.textBody ? " [" + *r.textBody + "]" : "");
  }

  // Members are built in the order they are declared, and runtime_ is built from this one's
  // client, so this has to stay first.
  testing::FakeHttp http_;
  testing::TestRuntime runtime_;
};

TEST_F(Catalogue, ListAndSearchPrintTheSixColumnTable) {
  struct Case {
    util::Result<> (*action)(const run::Context&);
    std::string request;
  } cases[] = {
      {List, "POST " + kBase + "/openapi/step?callSystem=qm []"},
      {MarketPlace, "POST " + kBase + "/openapi/step/public/list?callSystem=qm []"},
  };
  for (const auto& c : cases) {
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    http.AnswerBody(Envelope("[" + StepJson("echo-text", "Echo text", "PROCESSING", 1) + "]"));
    EXPECT_EQ(kestrix::testing::FailureOf(c.action(runtime.Context({"ignored"}))), std::nullopt);
    EXPECT_EQ(runtime.Out(),
              "SIGN     \t\tNAME     \t\tSTATUS    \t\tCREATE TIME        \t\tMODIFIED TIME      "
              "\t\tDESCRIPTION   \n"
              "echo-text\t\tEcho text\t\tPROCESSING\t\t2020-03-17 14:05:09\t\t2020-03-17 14:05:09\t\tPrints "
              "a text\t\t\n");
    ASSERT_EQ(http.Sent().size(), 1u);
    const auto sent = http.Sent();
    const api::HttpRequest& r = sent[0];
    EXPECT_EQ(r.method + " " + api::WithQuery(r.url, r.params) + " [" + r.textBody.value_or("-") + "]",
              c.request);
    // Without a stored sign-in the headers would still travel; here they carry it.
    EXPECT_EQ(r.headers,
              (std::vector<std::pair<std::string, std::string>>{{"accessToken", ""}, {"X-Tenant-Id", ""}}));
  }
}

TEST_F(Catalogue, AnEmptyOrUndecodableListPrintsTheHeaderAlone) {
  for (const std::string object : {"[]", "null", "{}", "\"x\""}) {
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    http.AnswerBody(Envelope(object));
    List(runtime.Context());
    EXPECT_EQ(runtime.Out(), "SIGN\t\tNAME\t\tSTATUS\t\tCREATE TIME\t\tMODIFIED TIME\t\tDESCRIPTION \n")
        << object;
  }
}

TEST_F(Catalogue, TheStatusColumnShowsProcessingAndRejectedElseAccess) {
  struct Case {
    std::string status, access, shown;
  } cases[] = {
      {"PROCESSING", "public", "PROCESSING"},
      {"REJECTED", "public", "REJECTED"},
      {"processing", "private", "private"},
      {"", "public", "public"},
      {"APPROVED", "", ""},
  };
  for (const auto& c : cases) {
    model::Step step;
    step.Status = c.status;
    step.Access = c.access;
    EXPECT_EQ(StatusText(step), c.shown) << c.status;
  }
}

TEST_F(Catalogue, VersionPrintsItsLineThenTheFiveColumnTable) {
  Answer("[" + StepJson("echo-text", "Echo text", "", 1) + "," +
         StepJson("echo-text", "Echo text", "REJECTED", 2) + "]");
  EXPECT_EQ(kestrix::testing::FailureOf(Version(runtime_.Context({"echo-text", "ignored"}))), std::nullopt);
  EXPECT_EQ(runtime_.Out(),
            "Version step:  echo-text\n"
            "VERSION\t\tNAME     \t\tSTATUS  \t\tCREATE TIME        \t\tDESCRIPTION   \n"
            "1      \t\tEcho text\t\tprivate \t\t2020-03-17 14:05:09\t\tPrints a text\t\t\n"
            "2      \t\tEcho text\t\tREJECTED\t\t2020-03-17 14:05:09\t\tPrints a text\t\t\n");
  EXPECT_EQ(OnlyRequest(), "POST " + kBase + "/openapi/step/echo-text/version []");
}

TEST_F(Catalogue, GetShowsTheCurrentRecordOrTheVersionAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Params options;
    std::string firstLine;
    std::string request;
    std::string yaml;  // the descriptor shown
  } cases[] = {
      {"no version",
       {"echo-text"},
       {},
       "Get step:  echo-text \n",
       "GET " + kBase + "/openapi/step/echo-text?callSystem=quillmoor",
       "current: 9\n"},
      {"a second word alone is not read",
       {"echo-text", "3"},
       {},
       "Get step:  echo-text \n",
       "GET " + kBase + "/openapi/step/echo-text?callSystem=quillmoor",
       "current: 9\n"},
      {"the option after the sign",
       {"echo-text", "-v", "3"},
       {},
       "Get step:  echo-text 3\n",
       "POST " + kBase + "/openapi/step/echo-text/version []",
       "version: 3\n"},
      {"any second word",
       {"echo-text", "x", "3"},
       {},
       "Get step:  echo-text 3\n",
       "POST " + kBase + "/openapi/step/echo-text/version []",
       "version: 3\n"},
      {"the declared option",
       {"echo-text"},
       {{"version", "2"}},
       "Get step:  echo-text 2\n",
       "POST " + kBase + "/openapi/step/echo-text/version []",
       "version: 2\n"},
      {"the option wins over the third word",
       {"echo-text", "x", "3"},
       {{"version", "2"}},
       "Get step:  echo-text 2\n",
       "POST " + kBase + "/openapi/step/echo-text/version []",
       "version: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    http.Answer([](const api::HttpRequest& request) {
      api::HttpResponse response;
      response.status = 200;
      if (request.method == "GET") {
        response.body = Envelope(StepJson("echo-text", "Echo text", "", 9, "d", "current: 9\n"));
      } else {
        std::string list = "[";
        for (int v = 1; v <= 3; ++v)
          list += (v > 1 ? "," : "") +
                  StepJson("echo-text", "E", "", v, "d", "version: " + std::to_string(v) + "\n");
        response.body = Envelope(list + "]");
      }
      return response;
    });
    EXPECT_EQ(kestrix::testing::FailureOf(Get(runtime.Context(c.words, testing::TextOptions(c.options)))),
              std::nullopt);
    EXPECT_EQ(runtime.Out(), c.firstLine +
                                 "CREATE_TIME:  2020-03-17 14:05:09\n"
                                 "MODIFIED_TIME:  2020-03-17 14:05:09\n"
                                 "OWNER:  Acme\n" +
                                 c.yaml + "\n");
    ASSERT_EQ(http.Sent().size(), 1u);
    const auto sent = http.Sent();
    const api::HttpRequest& r = sent[0];
    EXPECT_EQ(r.method + " " + api::WithQuery(r.url, r.params) + (r.textBody ? " [" + *r.textBody + "]" : ""),
              c.request);
  }
}

TEST_F(Catalogue, GetOfAStepOrVersionTheCatalogueLacksEndsWithAPlainLine) {
  // The envelope reports success, but a record without a sign counts as not found.
  Answer(R"({"name":"no sign"})");
  Ending ending = RunAction([&] { Get(runtime_.Context({"nosuch"})); });
  ASSERT_TRUE(ending.exited);
  EXPECT_EQ(ending.exit.status, 1);
  EXPECT_EQ(ending.exit.shown, util::Shown::PlainLine);
  EXPECT_EQ(ending.exit.text, "Step nosuch not found!");
  // The opening line is printed before the answer is judged, so it stays on the console although
  // the command then ends with status 1.
  EXPECT_EQ(runtime_.Out(), "Get step:  nosuch \n");

  // The list holds only version 3. "7" is missing from it, and "03" does not match either, because
  // versions are compared as text and not as numbers.
  for (const std::string version : {"7", "03"}) {
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    http.AnswerBody(Envelope("[" + StepJson("echo-text", "E", "", 3) + "]"));
    ending = RunAction([&] { Get(runtime.Context({"echo-text", "x", version})); });
    ASSERT_TRUE(ending.exited) << version;
    EXPECT_EQ(ending.exit.shown, util::Shown::PlainLine);
    EXPECT_EQ(ending.exit.text, "Step echo-text not found with version " + version);
  }
}

// The slash, question mark and equals sign are percent-encoded, so the sign can neither add path
// segments nor start a query. The dots stay as they are.
TEST_F(Catalogue, SignsTravelAsOnePathSegment) {
  Answer("[]");
  Version(runtime_.Context({"../admin?x=1"}));
  EXPECT_EQ(OnlyRequest(), "POST " + kBase + "/openapi/step/..%2Fadmin%3Fx%3D1/version []");
}

TEST_F(Catalogue, ChangesMakeTheirOneRequest) {
  struct Case {
    util::Result<> (*action)(const run::Context&);
    std::string sign;
    std::string request;
  } cases[] = {
      {Public, "echo-text", "POST " + kBase + "/openapi/step/echo-text?action=process []"},
      {Add, "hello-world", "PUT " + kBase + "/openapi/step/public/add [hello-world]"},
      {Remove, "echo-text", "DELETE " + kBase + "/openapi/step/echo-text"},
      {Remove, "../x", "DELETE " + kBase + "/openapi/step/..%2Fx"},
      {Public, "a/b?c", "POST " + kBase + "/openapi/step/a%2Fb%3Fc?action=process []"},
  };
  for (const auto& c : cases) {
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    EXPECT_EQ(kestrix::testing::FailureOf(c.action(runtime.Context({c.sign, "ignored"}))), std::nullopt);
    ASSERT_EQ(http.Sent().size(), 1u);
    const auto sent = http.Sent();
    const api::HttpRequest& r = sent[0];
    EXPECT_EQ(r.method + " " + api::WithQuery(r.url, r.params) + (r.textBody ? " [" + *r.textBody + "]" : ""),
              c.request);
    EXPECT_EQ(runtime.Out(), "");
  }
}

TEST_F(Catalogue, AFailureEnvelopeEndsWithItsMessage) {
  http_.AnswerBody(R"({"successful":false,"errorCode":"E404","errorMsg":"Step echo-text does not exist"})");
  // The single answer set above serves all seven calls. The commands share one signature, which
  // lets the braced list form a loop of function pointers.
  for (auto action : {List, MarketPlace, Version, Get, Public, Add, Remove}) {
    Ending ending = RunAction([&] { action(runtime_.Context({"echo-text"})); });
    ASSERT_TRUE(ending.exited);
    EXPECT_EQ(ending.exit.status, 1);
    EXPECT_EQ(ending.exit.shown, util::Shown::PlainLine);
    EXPECT_EQ(ending.exit.text, "Step echo-text does not exist");
  }
}

TEST_F(Catalogue, CommandsThatNeedASignRefuseToGoWithout) {
  for (auto [action, name] : std::vector<std::pair<util::Result<> (*)(const run::Context&), std::string>>{
           {Version, "version"}, {Get, "get"}, {Public, "public"}, {Add, "add"}, {Remove, "remove"}}) {
    Ending ending = RunAction([&] {
      action(runtime_.Context({}, testing::TextOptions({{"version", "2"}})));
    });
    ASSERT_TRUE(ending.exited) << name;
    EXPECT_EQ(ending.exit.status, 1);
    EXPECT_EQ(ending.exit.shown, util::Shown::LogLine);
    EXPECT_EQ(ending.exit.text, "Incorrect Usage: 'step " + name +
                                    "' needs the sign of a step, as in: step " + name + " <sign>");
  }
  EXPECT_TRUE(http_.Sent().empty());
  EXPECT_EQ(runtime_.Out(), "");
}

TEST_F(Catalogue, OnATerminalServiceTextCannotDriveTheTerminal) {
  const std::string hostile =
      "a\x1b]52;c;ZXZpbA==\x07"
      "b\x1b[2J";
  Answer(StepJson("echo-text", "Echo", "", 1, "d", hostile));
  Get(runtime_.Context({"echo-text"}));
  EXPECT_TRUE(testing::Contains(runtime_.Out(), hostile)) << "a pipe gets the bytes as they are";

  testing::FakeHttp http;
  testing::TestRuntime terminal(http.Client());
  terminal.runtime().console.outIsTerminal = true;
  http.AnswerBody(Envelope(StepJson("echo-text", "Echo", "", 1, "d", hostile)));
  Get(terminal.Context({"echo-text"}));
  EXPECT_TRUE(testing::Contains(terminal.Out(), "a^[]52;c;ZXZpbA==^Gb^[[2J\n")) << terminal.Out();
  EXPECT_FALSE(testing::Contains(terminal.Out(), "\x1b"));

  http.AnswerBody(Envelope("[" + StepJson("x", "Echo\x1b[31mRed\x1b[0m\x1b]0;title\x07", "", 1) + "]"));
  List(terminal.Context());
  EXPECT_TRUE(testing::Contains(terminal.Out(), "Echo^[[31mRed^[[0m^[]0;title^G")) << terminal.Out();
  EXPECT_FALSE(testing::Contains(terminal.Out(), "\x1b"));

  // A name that would erase its own row, or turn the row around, stays in sight.
  http.AnswerBody(Envelope("[" + StepJson("x\u202Eevil", "Name\x1b[2K", "", 1) + "]"));
  List(terminal.Context());
  EXPECT_TRUE(testing::Contains(terminal.Out(), "x<U+202E>evil")) << terminal.Out();
  EXPECT_TRUE(testing::Contains(terminal.Out(), "Name^[[2K")) << terminal.Out();
}

}  // namespace
}  // namespace kestrix::cmd
