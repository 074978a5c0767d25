// kestrix-sandbox over HTTP: envelopes and refusals, the sign-in flow, the
// catalogue, the template store and the state file.
#include "support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/endpoints.h"
#include "step/descriptor.h"
#include "support/process.h"
#include "support/result.h"

// Starts the sandbox server as a separate process, talks to it over HTTP and checks what it
// answers, stores and logs. Requests mostly go through Send; Envelope checks the shape of an
// answer and Object unwraps its payload, so tests can compare JSON values directly. Sign-in runs
// from AuthorizeQuery or PressAuthorize through CodeOf to Exchange, and the access token it yields
// goes into Caller. The helpers find the server through Sandbox::Port(), so a Sandbox must be
// alive while they are called, and restart tests end the first one before they start the second.
// FreePortSandbox and RunProcess cover starts that need their own port or are expected to fail.
extern char** environ;

namespace kestrix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Known to the server only when a test passes it as --user-token; tests without that option must
// use a token issued by Exchange.
const std::string kToken = "test-user-token";
// The first organization of the built-in set, and the one that owns the kSeededOwn steps. It is
// unknown once --orgs supplies another set.
const std::string kOrg = "org-sandbox-1";
// Nothing has to listen here: the client does not follow redirects by default, so tests read the
// Location header instead.
const std::string kCallback = "http://127.0.0.1/oauth/callback";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each call makes a new client, so no connection is carried from one server to the next. A read
// that takes longer than 10 s gives an empty result instead of hanging the test.
httplib::Client Client() {
  httplib::Client client("127.0.0.1", Sandbox::Port());
  client.set_read_timeout(10, 0);
  return client;
}

// A catalogue or orgs request as the tool sends it.
httplib::Result Send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                     const std::string& body = "") {
  // The body is used for PUT and POST only; GET and DELETE ignore it.
  auto client = Client();
  if (method == "GET") return client.Get(path.c_str(), headers);
  if (method == "DELETE") return client.Delete(path.c_str(), headers);
  // The tool sends its text bodies without a Content-Type.
  if (method == "PUT") return client.Put(path.c_str(), headers, body, "");
  // Anything that is not GET, DELETE or PUT is sent as a POST.
  return client.Post(path.c_str(), headers, body, "");
}

// An empty org still sends the X-Tenant-Id header, with an empty value; the "No organization
// chosen" case relies on that.
httplib::Headers Caller(const std::string& token = kToken, const std::string& org = kOrg) {
  return {{"Accesstoken", token}, {"X-Tenant-Id", org}};
}

// The answer's envelope; fails the test unless it has exactly the four keys
// with their kinds.
json Envelope(const httplib::Result& result) {
  // EXPECT_TRUE records the failure but carries on, so the return below is what keeps result->
  // from being used on an empty result.
  EXPECT_TRUE(result) << "no answer";
  if (!result) return json();
  // With exceptions switched off, text that is not JSON becomes a discarded value, which the
  // is_object check then reports together with the body.
  json body = json::parse(result->body, nullptr, false);
  EXPECT_TRUE(body.is_object()) << result->body;
  if (!body.is_object()) return json();
  // The size is checked before the [] reads, because [] on a mutable object inserts a missing key
  // as null and would change the count. A missing key then fails its kind check as null.
  EXPECT_EQ(body.size(), 4u) << result->body;
  EXPECT_TRUE(body["successful"].is_boolean()) << result->body;
  EXPECT_TRUE(body["errorCode"].is_string()) << result->body;
  EXPECT_TRUE(body["errorMsg"].is_string()) << result->body;
  // Only presence is checked here, since the payload's kind differs from request to request.
  EXPECT_TRUE(body.contains("object")) << result->body;
  return body;
}

// Use this for requests that must succeed; a refusal fails the test here. Where a refusal is
// expected, call Envelope and read successful and errorMsg.
json Object(const httplib::Result& result) {
  json body = Envelope(result);
  EXPECT_EQ(body.value("successful", false), true) << body.dump();
  return body.value("object", json());
}

// This request needs neither an access token nor an organization, so it can come first in any
// test.
std::string AppToken() { return Object(Send("GET", "/openapi/app-token", {})).get<std::string>(); }

// Both arguments are pasted into the query as they are, so a caller must percent-encode reserved
// characters: a state of s&t<1 is passed as s%26t%3C1, or the & would start a new parameter.
std::string AuthorizeQuery(const std::string& redirect = kCallback, const std::string& state = "") {
  std::string query =
      "/oauth/authorize?redirect_uri=" + redirect + "&app_id=" + api::BuiltInEndpoints().AppId;
  if (!state.empty()) query += "&state=" + state;
  return query;
}

// The code in a Location header, or empty.
std::string CodeOf(const std::string& location) {
  auto at = location.find("code=");
  if (at == std::string::npos) return {};
  return location.substr(at + 5, location.find('&', at) - at - 5);
}

// Presses the page's Authorize button.
std::string PressAuthorize(const std::string& state = "") {
  // Unlike in AuthorizeQuery, the state is given unescaped, because the client encodes form fields
  // itself.
  httplib::Params form{{"redirect_uri", kCallback}, {"app_id", api::BuiltInEndpoints().AppId}};
  if (!state.empty()) form.emplace("state", state);
  auto result = Client().Post("/oauth/authorize", form);
  // The form answers with 303, while --auto-approve answers the GET with 302.
  EXPECT_TRUE(result && result->status == 303);
  return result ? result->get_header_value("Location") : "";
}

// Returns the raw result because this answer has no envelope: the token stands at the top level as
// access_token, and tests check the status or the absence of that key.
httplib::Result Exchange(const std::string& code, const std::string& appToken) {
  json body{{"code", code}, {"expires_in", 86400}, {"grant_type", "authorization_code"}};
  return Client().Post("/qms/user/v1/oauth/token", {{"Authorization", "Bearer " + appToken}}, body.dump(),
                       "application/json; charset=UTF-8");
}

// This answer has no envelope either. The user stands under "result", which is null when either
// token is refused.
json UserInfo(const std::string& accessToken, const std::string& appToken) {
  auto result = Client().Post("/qms/user/v1/oauth/users/info", {{"Authorization", "Bearer " + appToken}},
                              json{{"access_token", accessToken}}.dump(), "application/json; charset=UTF-8");
  EXPECT_TRUE(result);
  return result ? json::parse(result->body, nullptr, false) : json();
}

// The sign is in neither seeded catalogue (the marketplace has echo-text-zh), so a first publish
// creates version 1. The leading comment line would be lost if the server rewrote the YAML, and
// the missing description lets tests append one to get a different text.
const char* const kEchoYaml =
    "# comments travel with the text\n"
    "name: Echo text\n"
    "sign: echo-text\n"
    "image: steps/echo-text:1.0\n"
    "items:\n"
    "  - label: Text to print\n"
    "    name: ECHO_TEXT\n"
    "    type: input\n";

// Publishes into kOrg and returns the whole envelope, so callers can check a refusal as well as a
// success.
json Publish(const std::string& yaml) { return Envelope(Send("PUT", "/openapi/step", Caller(), yaml)); }

// The seeded catalogues: the marketplace, and the first organization's own steps.
const json kMarket = json::array({"deploy-k8s", "echo-text-zh", "hello-world", "run-shell"});
// Both lists are in sorted order. JSON arrays compare element by element, so comparing them with
// Signs also checks the order in which the server lists steps.
const json kSeededOwn = json::array({"legacy-deploy", "notify-chat", "release-notes"});

// Keeps the order of the list; a record without a sign gives an empty string, so it still shows up
// in a comparison.
json Signs(const json& list) {
  json signs = json::array();
  for (const auto& step : list) signs.push_back(step.value("sign", ""));
  return signs;
}

TEST(SandboxE2E, EveryOpenApiAnswerIsAnEnvelopeAndStrangersAreRefused) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  const std::string app = AppToken();
  EXPECT_FALSE(app.empty());
  struct Case {
    std::string method, path;
    httplib::Headers headers;
    bool successful;
    std::string message;  // part of errorMsg
    std::string body = "";
  };
  // The first cases spoil one header at a time: no token, a forged token, an empty organization,
  // an unknown one. The oversized body is 2 << 20 = 2,097,152 bytes. The last two cases must
  // succeed, so the test cannot pass against a server that refuses everything.
  const std::vector<Case> cases{
      {"POST", "/openapi/step?callSystem=qm", {}, false, "Access token is missing"},
      {"POST", "/openapi/step?callSystem=qm", Caller("forged"), false, "invalid or expired"},
      {"POST", "/openapi/step?callSystem=qm", Caller(kToken, ""), false, "No organization chosen"},
      {"POST", "/openapi/step?callSystem=qm", Caller(kToken, "org-nosuch"), false,
       "Unknown organization org-nosuch"},
      {"GET", "/openapi/step/credential/get?scope=a&type=b&key=c", Caller("forged"), false,
       "invalid or expired"},
      {"DELETE", "/openapi/step/echo-text", Caller(kToken, "org-nosuch"), false, "Unknown organization"},
      {"GET", "/openapi/orgs", {{"Accesstoken", kToken}}, false, "Application token"},
      {"GET",
       "/openapi/orgs",
       {{"Authorization", "Bearer forged"}, {"Accesstoken", kToken}},
       false,
       "Application token"},
      {"GET",
       "/openapi/orgs",
       {{"Authorization", "Bearer " + app}, {"Accesstoken", "forged"}},
       false,
       "invalid or expired"},
      {"GET", "/openapi/nosuch", Caller(), false, "No such request: GET /openapi/nosuch"},
      {"PUT", "/openapi/step/public/add", Caller(), false, "Step sign is required"},
      {"DELETE", "/openapi/step/nosuch", Caller(), false, "Step nosuch not found"},
      {"GET", "/openapi/step/credential/get?scope=a&type=b&key=c", Caller(), false, "No credential c"},
      {"PUT", "/openapi/step", Caller(), false, "larger than the sandbox accepts", std::string(2 << 20, 'a')},
      {"POST", "/openapi/step/public/list?callSystem=qm", Caller(), true, ""},
      {"POST", "/openapi/step?callSystem=qm", Caller(kToken, "org-sandbox-2"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    json body = Envelope(Send(c.method, c.path, c.headers, c.body));
    // The default is the opposite of what is expected, so an answer without the key fails instead
    // of passing by chance.
    EXPECT_EQ(body.value("successful", !c.successful), c.successful) << body.dump();
    // The successful cases expect an empty message, which Has finds in any text, so this line
    // checks the refusals only.
    EXPECT_TRUE(Has(body.value("errorMsg", ""), c.message)) << body.dump();
  }

  json orgs =
      Object(Send("GET", "/openapi/orgs", {{"Authorization", "Bearer " + app}, {"Accesstoken", kToken}}));
  // ASSERT rather than EXPECT, because the lines below index into the array.
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_EQ(orgs[0]["id"], kOrg);
  EXPECT_EQ(orgs[0].size(), 23u) << "every organization key is sent";
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller()))), kMarket);
}

TEST(SandboxE2E, AuthorizePageCarriesStateAndCodesAreExchangedOnce) {
  Sandbox sandbox({"--quiet", "--user-name", "Ada Tester"});
  // The query carries s&t<1 percent-encoded; the server has to decode it and then escape it again
  // for HTML, which gives s&amp;t&lt;1 in the form field.
  auto page = Client().Get(AuthorizeQuery(kCallback, "s%26t%3C1").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(Has(page->body, ">Authorize</button>"));
  EXPECT_TRUE(Has(page->body, "value=\"s&amp;t&lt;1\"")) << "the state is kept, escaped, in the form";

  // The client hands out header values URL-decoded.
  const std::string location = PressAuthorize("s&t<1");
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
  // same idiom is used for the other prefix checks.
  EXPECT_EQ(location.rfind(kCallback + "?code=", 0), 0u) << location;
  EXPECT_TRUE(Has(location, "&state=s&t<1")) << location;
  const std::string code = CodeOf(location);
  ASSERT_FALSE(code.empty());

  const std::string app = AppToken();
  // This comes before the valid exchange on purpose: the next call uses the same code and must
  // succeed, which shows that a refused application token does not use the code up.
  EXPECT_EQ(Exchange(code, "forged")->status, 401) << "the exchange checks the application token";
  auto first = Exchange(code, app);
  ASSERT_TRUE(first);
  json token = json::parse(first->body);
  ASSERT_TRUE(token["access_token"].is_string()) << first->body;
  EXPECT_EQ(token["expires_in"], 86400);
  json second = json::parse(Exchange(code, app)->body);
  // The code was spent by the first exchange; the refusal is recognized by the missing
  // access_token, as it is for a code that was never issued.
  EXPECT_FALSE(second.contains("access_token")) << "a code is exchanged once: " << second.dump();
  EXPECT_FALSE(json::parse(Exchange("not-issued", app)->body).contains("access_token"));

  const std::string issued = token["access_token"];
  EXPECT_EQ(UserInfo(issued, app)["result"]["name"], "Ada Tester");
  EXPECT_TRUE(UserInfo("forged", app)["result"].is_null());
  EXPECT_TRUE(UserInfo(issued, "forged")["result"].is_null()) << "user info checks the application token";
  // This server got no --user-token, so the catalogue opens here through the issued token alone.
  EXPECT_TRUE(Object(Send("POST", "/openapi/step?callSystem=qm", Caller(issued))).is_array());
}

TEST(SandboxE2E, AuthorizeRefusesStrangeRedirectsAndApplications) {
  Sandbox sandbox({"--quiet", "--auto-approve"});
  for (const std::string& query :
       {AuthorizeQuery("http://example.com/cb"), AuthorizeQuery("http://127.0.0.1@example.com/cb"),
        AuthorizeQuery("https://127.0.0.1/cb"), AuthorizeQuery(""),
        "/oauth/authorize?redirect_uri=" + kCallback + "&app_id=000000000000000000000000"}) {
    auto result = Client().Get(query.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << query;
    EXPECT_FALSE(result->has_header("Location")) << query;
  }
  auto direct = Client().Get(AuthorizeQuery("http://localhost:8080/cb%3Fx%3D1", "abc").c_str());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 302) << "--auto-approve redirects at once";
  const std::string location = direct->get_header_value("Location");
  EXPECT_EQ(location.rfind("http://localhost:8080/cb?x=1&code=", 0), 0u) << location;
  EXPECT_TRUE(Has(location, "&state=abc"));
}

TEST(SandboxE2E, CodesExpire) {
  Sandbox sandbox({"--quiet", "--auto-approve", "--code-lifetime", "1"});
  // --auto-approve answers the GET with the redirect itself, so the code is available without
  // pressing the button.
  const std::string code = CodeOf(Client().Get(AuthorizeQuery().c_str())->get_header_value("Location"));
  ASSERT_FALSE(code.empty());
  // The code lives for 1 s; waiting 1.2 s leaves 200 ms of margin for it to run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  json answer = json::parse(Exchange(code, AppToken())->body);
  EXPECT_FALSE(answer.contains("access_token")) << answer.dump();
}

TEST(SandboxE2E, ExchangeWithoutTokenSwitch) {
  Sandbox sandbox({"--quiet", "--auto-approve", "--exchange-without-token"});
  const std::string code = CodeOf(Client().Get(AuthorizeQuery().c_str())->get_header_value("Location"));
  auto answer = Exchange(code, AppToken());
  // With this switch the exchange answers 200 with an empty object, so a client that looks at the
  // status alone would take it for a success.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body), json::object());
}

TEST(SandboxE2E, PublishCreatesThenAddsVersionsAndChecksTheDescriptor) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  EXPECT_TRUE(Publish(kEchoYaml)["successful"]);
  // Appending one line keeps the sign, so the second publish becomes version 2 of the same step
  // and also changes its description.
  std::string second = std::string(kEchoYaml) + "description: Prints a text\n";
  EXPECT_TRUE(Publish(second)["successful"]);

  json step = Object(Send("GET", "/openapi/step/echo-text?callSystem=quillmoor", Caller()));
  EXPECT_EQ(step["version"], 2);
  EXPECT_EQ(step["stepYaml"], second) << "the text is kept byte for byte";
  EXPECT_EQ(step["description"], "Prints a text");
  EXPECT_EQ(step["owner"], "Sandbox Team");
  EXPECT_EQ(step["access"], "private");
  for (const char* key : {"id", "sign", "name", "description", "image", "gmtCreate", "gmtModified",
                          "stepYaml", "owner", "access", "status", "version"})
    EXPECT_TRUE(step.contains(key)) << key;
  // Less or equal, not less: two publishes in quick succession may carry the same time.
  EXPECT_LE(step["gmtCreate"].get<std::int64_t>(), step["gmtModified"].get<std::int64_t>());

  json versions = Object(Send("POST", "/openapi/step/echo-text/version", Caller()));
  ASSERT_EQ(versions.size(), 2u);
  // Versions come oldest first, so index 0 holds version 1 with the original text.
  EXPECT_EQ(versions[0]["version"], 1);
  EXPECT_EQ(versions[0]["stepYaml"], kEchoYaml);
  EXPECT_EQ(versions[1]["version"], 2);
  // The new step sorts before the seeded ones, so the expected list is kSeededOwn with echo-text
  // in front.
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", Caller()))),
            json({"echo-text", "legacy-deploy", "notify-chat", "release-notes"}));
  EXPECT_EQ(Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, "org-sandbox-2"))),
            json::array())
      << "catalogues are kept per organization";

  struct Bad {
    std::string yaml, message;
  };
  // The cases go from text that does not parse, through items of the wrong kind and blank required
  // fields, to an item name that is refused where ECHO_TEXT in kEchoYaml is accepted. The last one
  // is a well-formed descriptor whose sign already belongs to the marketplace.
  for (const auto& bad : std::vector<Bad>{
           {"name: [unclosed\n", "error: "},
           {"items: {a: 1}\n", "error: "},
           {"", "Step name is blank!"},
           {"name: n\nimage: i\n", "Step sign is blank!"},
           {"name: n\nsign: s\nimage: i\nitems:\n  - label: L\n    name: param1\n    type: input\n",
            "Invalid item name param1"},
           {"name: Hi\nsign: hello-world\nimage: i\n", "Step hello-world is a public step of Kestrix"},
       }) {
    json answer = Publish(bad.yaml);
    EXPECT_FALSE(answer["successful"]) << bad.yaml;
    // Only the start of the message is compared, since "error: " is followed by details of the
    // parse failure.
    EXPECT_EQ(answer["errorMsg"].get<std::string>().rfind(bad.message, 0), 0u) << answer.dump();
  }
  EXPECT_EQ(Object(Send("POST", "/openapi/step/echo-text/version", Caller())).size(), 2u)
      << "a refused publish changes nothing";

  json unknown = Object(Send("GET", "/openapi/step/nosuch?callSystem=quillmoor", Caller()));
  EXPECT_TRUE(unknown.is_object());
  // The request for an unknown step succeeds, so callers must look at the sign. The default "x"
  // makes a record that lacks the key altogether fail too.
  EXPECT_EQ(unknown.value("sign", "x"), "") << "an unknown step is a record without sign";
  EXPECT_EQ(Object(Send("POST", "/openapi/step/nosuch/version", Caller())), json::array());
}

TEST(SandboxE2E, MakePublicFollowsTheReviewMode) {
  struct Case {
    std::string mode, status, access;
    bool inMarket;
  };
  for (const auto& c : std::vector<Case>{{"approve", "APPROVED", "public", true},
                                         {"reject", "REJECTED", "private", false},
                                         {"hold", "PROCESSING", "private", false}}) {
    SCOPED_TRACE(c.mode);
    // Declared inside the loop, so each review mode gets a new server and the one before has ended
    // when the next begins.
    Sandbox sandbox({"--user-token", kToken, "--quiet", "--review", c.mode});
    ASSERT_TRUE(Publish(kEchoYaml)["successful"]);
    // An action other than process must be refused; the status checked below can then come only
    // from the request that follows.
    EXPECT_FALSE(Envelope(Send("POST", "/openapi/step/echo-text?action=other", Caller()))["successful"]);
    EXPECT_TRUE(Envelope(Send("POST", "/openapi/step/echo-text?action=process", Caller()))["successful"]);
    json step = Object(Send("GET", "/openapi/step/echo-text?callSystem=quillmoor", Caller()));
    EXPECT_EQ(step["status"], c.status);
    EXPECT_EQ(step["access"], c.access);
    json market = Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller())));
    // Being in the marketplace must agree with access: only the approved step is listed, while a
    // rejected or waiting one stays private.
    EXPECT_EQ(std::find(market.begin(), market.end(), "echo-text") != market.end(), c.inMarket) << market;
    EXPECT_FALSE(Envelope(Send("POST", "/openapi/step/nosuch?action=process", Caller()))["successful"]);
  }
}

TEST(SandboxE2E, AddFromTheMarketplaceAndRemove) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  // The body is the bare sign, not JSON.
  EXPECT_TRUE(Envelope(Send("PUT", "/openapi/step/public/add", Caller(), "hello-world"))["successful"]);
  json again = Envelope(Send("PUT", "/openapi/step/public/add", Caller(), "hello-world"));
  EXPECT_FALSE(again["successful"]);
  EXPECT_TRUE(Has(again["errorMsg"], "already in this organization"));
  EXPECT_FALSE(Envelope(Send("PUT", "/openapi/step/public/add", Caller(), "nosuch"))["successful"]);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", Caller()))),
            json({"hello-world", "legacy-deploy", "notify-chat", "release-notes"}));

  EXPECT_TRUE(Envelope(Send("DELETE", "/openapi/step/hello-world", Caller()))["successful"]);
  // Back to exactly the seeded list: the removal took the added copy and nothing else.
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", Caller()))), kSeededOwn);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller()))), kMarket)
      << "removing the added copy leaves the marketplace alone";
  EXPECT_FALSE(Envelope(Send("DELETE", "/openapi/step/hello-world", Caller()))["successful"]);
}

// Every record of a step list, and of each of its version lists.
std::vector<json> RecordsWithVersions(const json& list) {
  // Each step contributes its own record and then one per version, so release-notes with four
  // versions gives five. The version lists are asked for as kOrg, for marketplace steps as well.
  std::vector<json> records;
  for (const auto& step : list) {
    records.push_back(step);
    const std::string path = "/openapi/step/" + step.value("sign", "") + "/version";
    for (const auto& version : Object(Send("POST", path, Caller()))) records.push_back(version);
  }
  return records;
}

// The record's descriptor passes the tool's checks and says what the record says.
void ExpectDescriptorMatches(const json& record) {
  SCOPED_TRACE(record.value("sign", "") + " version " + std::to_string(record.value("version", 0)));
  // Parses the stored text with the tool's own descriptor code, so the fields the server derived
  // are compared with what the tool would read from the same text.
  step::StepDesc desc = step::getStepDesc(record.value("stepYaml", "")).value();
  EXPECT_EQ(kestrix::testing::FailureOf(step::valid(desc)), std::nullopt);
  EXPECT_EQ(desc.Sign, record["sign"]);
  EXPECT_EQ(desc.Name, record["name"]);
  EXPECT_EQ(desc.Description, record["description"]);
  EXPECT_EQ(desc.Image, record["image"]);
}

TEST(SandboxE2E, SeededCataloguesGiveEveryViewSomethingToShow) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  json own = Object(Send("POST", "/openapi/step?callSystem=qm", Caller()));
  json market = Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller()));
  // Asserted first because the checks below pick steps by position: own[2] is release-notes and
  // market[1] is echo-text-zh.
  ASSERT_EQ(Signs(own), kSeededOwn);
  ASSERT_EQ(Signs(market), kMarket);

  struct Expected {
    std::string status, access;
    int version;
  };
  // In the order of kSeededOwn, so each status, access and version belongs to the sign at the same
  // index. Together they cover a rejected, a waiting and a published step.
  const std::vector<Expected> ownSteps{
      {"REJECTED", "private", 2}, {"PROCESSING", "private", 1}, {"PUBLISHED", "private", 4}};
  for (std::size_t i = 0; i < ownSteps.size(); ++i) {
    SCOPED_TRACE(own[i]["sign"].get<std::string>());
    EXPECT_EQ(own[i]["status"], ownSteps[i].status);
    EXPECT_EQ(own[i]["access"], ownSteps[i].access);
    EXPECT_EQ(own[i]["version"], ownSteps[i].version);
    EXPECT_EQ(own[i]["owner"], "Sandbox Team");
  }

  json history = Object(Send("POST", "/openapi/step/release-notes/version", Caller()));
  ASSERT_EQ(history.size(), 4u);
  for (std::size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(history[i]["version"], i + 1);
    // The first version has no predecessor to compare with, and i - 1 would wrap around at 0.
    if (i == 0) continue;
    EXPECT_LT(history[i - 1]["gmtCreate"], history[i]["gmtCreate"]) << "each version has its own time";
    EXPECT_NE(history[i - 1]["stepYaml"], history[i]["stepYaml"]) << "each version has its own text";
  }
  EXPECT_EQ(own[2]["stepYaml"], history[3]["stepYaml"]) << "the list shows the latest version";
  // The step takes its creation time from version 1 and its modification time from the latest
  // version, here version 4 at index 3.
  EXPECT_EQ(own[2]["gmtCreate"], history[0]["gmtCreate"]);
  EXPECT_EQ(own[2]["gmtModified"], history[3]["gmtCreate"]);

  EXPECT_EQ(market[1]["name"], "回显文本");
  const std::string description = market[0]["description"];
  std::vector<std::string> lines;
  // Splits at line breaks and keeps the last piece. For "a\nb" the first pass finds 1 and takes a,
  // the second starts at 2, finds npos and takes b, and the loop ends because end is npos. A
  // trailing line break would add an empty line, which the length check below rejects.
  for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
    end = description.find('\n', start);
    lines.push_back(description.substr(start, end == std::string::npos ? end : end - start));
  }
  EXPECT_GE(lines.size(), 3u) << description;
  for (const auto& line : lines) EXPECT_GT(line.size(), 30u) << line;

  // The braces make a list of two JSON values here, not a JSON array, so the loop runs once for
  // each catalogue.
  for (const json& list : {own, market})
    for (const json& record : RecordsWithVersions(list)) ExpectDescriptorMatches(record);
  EXPECT_EQ(Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, "org-sandbox-2"))),
            json::array())
      << "the second organization is left empty";
}

TEST(SandboxE2E, NoSeedStartsWithEmptyCatalogues) {
  Sandbox sandbox({"--user-token", kToken, "--quiet", "--no-seed"});
  EXPECT_EQ(Object(Send("POST", "/openapi/step?callSystem=qm", Caller())), json::array());
  EXPECT_EQ(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller())), json::array());
}

TEST(SandboxE2E, LoadStepsFillsEveryOrganizationAndKeepsWhatIsThere) {
  TempDir dir;
  const std::string state = dir / "state.json";
  // Asks whichever server is running at the moment of the call, so the same lambda serves before
  // and after the restart.
  auto list = [](const std::string& org) {
    return Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, org)));
  };
  {
    Sandbox sandbox({"--user-token", kToken, "--quiet", "--state", state, "--load-steps", "3"});
    json second = list("org-sandbox-2");
    // Generated signs carry a five-digit number padded with zeros, which makes sorted order the
    // same as numeric order.
    EXPECT_EQ(Signs(second), json({"bench-step-00001", "bench-step-00002", "bench-step-00003"}));
    // Loaded steps join the seeded ones in the first organization, 3 + 3 = 6; the second had none
    // and ends up with 3.
    EXPECT_EQ(list(kOrg).size(), 3u + kSeededOwn.size());
    EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller()))), kMarket);
    for (const auto& record : second) {
      ExpectDescriptorMatches(record);
      const std::string yaml = record["stepYaml"];
      EXPECT_GE(std::count(yaml.begin(), yaml.end(), '\n'), 20) << "a descriptor of realistic size";
      EXPECT_EQ(record["owner"], "Demo Company");
      EXPECT_GT(record["gmtCreate"], 0);
    }
    // A trailing YAML comment changes the text but not the sign, so this publish gives
    // bench-step-00002 a second version.
    std::string changed = second[1]["stepYaml"].get<std::string>() + "# changed\n";
    ASSERT_TRUE(
        Envelope(Send("PUT", "/openapi/step", Caller(kToken, "org-sandbox-2"), changed))["successful"]);
  }
  Sandbox again({"--user-token", kToken, "--quiet", "--state", state, "--load-steps", "3"});
  EXPECT_EQ(list("org-sandbox-2").size(), 3u) << "a restart adds no second copy";
  json versions =
      Object(Send("POST", "/openapi/step/bench-step-00002/version", Caller(kToken, "org-sandbox-2")));
  // One generated version plus the published one. Generating the step anew after the restart would
  // have changed this count.
  EXPECT_EQ(versions.size(), 2u) << "a generated sign already there is left as it is";
}

TEST(SandboxE2E, CatalogueChangesShowInEveryView) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  const auto first = Caller(kToken, kOrg);
  const auto second = Caller(kToken, "org-sandbox-2");
  // Windows line ends and trailing spaces here, and an extra blank line at the end of the second
  // text, would be lost if the server tidied or rewrote what it stores.
  const std::string v1 = "name: Echo text\r\nsign: echo-text\r\nimage: steps/echo-text:1.0  \r\n";
  const std::string v2 = std::string(kEchoYaml) + "description: Prints a text\n\n";
  for (const auto& text : {v1, v2})
    ASSERT_TRUE(Envelope(Send("PUT", "/openapi/step", first, text))["successful"]);
  json versions = Object(Send("POST", "/openapi/step/echo-text/version", first));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["stepYaml"], v1) << "line ends and trailing spaces are kept";
  EXPECT_EQ(versions[1]["stepYaml"], v2);

  // No --review option is given, so this relies on the default mode approving at once.
  ASSERT_TRUE(Envelope(Send("POST", "/openapi/step/echo-text?action=process", first))["successful"]);
  // Fetched as the other organization, to show that the marketplace is shared while own catalogues
  // are separate.
  json market = Object(Send("POST", "/openapi/step/public/list?callSystem=qm", second));
  auto listed =
      std::find_if(market.begin(), market.end(), [](const json& s) { return s["sign"] == "echo-text"; });
  ASSERT_NE(listed, market.end()) << "an approved step is in the marketplace";
  EXPECT_EQ((*listed)["version"], 2);
  EXPECT_EQ((*listed)["owner"], "Sandbox Team");

  // From here on two organizations hold echo-text, so the second one's answers must come from its
  // own copy and not from the original.
  ASSERT_TRUE(Envelope(Send("PUT", "/openapi/step/public/add", second, "echo-text"))["successful"]);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", second))), json({"echo-text"}));
  json copied = Object(Send("POST", "/openapi/step/echo-text/version", second));
  ASSERT_EQ(copied.size(), 2u) << "the copy brings the versions along";
  EXPECT_EQ(copied[0]["stepYaml"], v1);
  EXPECT_EQ(copied[1]["stepYaml"], v2);
  EXPECT_EQ(Object(Send("GET", "/openapi/step/echo-text?callSystem=quillmoor", second))["stepYaml"], v2);

  // Removing the original also takes it out of the marketplace, unlike removing an added copy. The
  // last check shows that the second organization's copy does not depend on it.
  ASSERT_TRUE(Envelope(Send("DELETE", "/openapi/step/echo-text", first))["successful"]);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", first))), kSeededOwn);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", first))), kMarket)
      << "a removed public step leaves the marketplace";
  EXPECT_EQ(Object(Send("GET", "/openapi/step/echo-text?callSystem=quillmoor", first)).value("sign", "x"),
            "");
  EXPECT_EQ(Object(Send("POST", "/openapi/step/echo-text/version", second)).size(), 2u)
      << "a copy already added stays";
}

// kestrix-sandbox on a free port, the port read from the line it announces.
class FreePortSandbox {
 public:
  // Returns once the server has printed its first line, closed its output, or stayed silent too
  // long. A failed start throws.
  FreePortSandbox() {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 makes on descriptor 1
    // does not carry the flag and stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{KESTRIX_SANDBOX_BINARY, "--port", "0", "--quiet"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change or go away before
    // posix_spawn returns. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid_, KESTRIX_SANDBOX_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end; otherwise a child that exits early would never give end
    // of file, and ReadLine would sit out its timeout.
    close(out[1]);
    // posix_spawn returns the error number itself. The read end is closed by hand because the
    // destructor does not run when the constructor throws.
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the sandbox");
    }
    line_ = ReadLine(out[0]);
    close(out[0]);
  }
  ~FreePortSandbox() { Stop(); }
  // Returns the exit code, or 128 plus the signal number if a signal ended the process, such as
  // 128 + 15 = 143 for an unhandled SIGTERM. A further call returns -1 and does nothing, so the
  // destructor may follow an explicit Stop.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once waited for, the process id may be reused by the system, so it must not be signalled
    // again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& line() const { return line_; }

 private:
  // The first line of `fd`, waiting at most 20 s for it.
  static std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    // Reads one byte at a time so that nothing after the line break is consumed. The 20,000 ms
    // limit starts anew for each byte; a timeout, an error or end of file ends the loop with
    // whatever has arrived.
    while (poll(&ready, 1, 20000) == 1 && read(fd, &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  // -1 means there is no child to stop.
  pid_t pid_ = -1;
  // Keeps its line break when a whole line arrived; it is empty or cut short if the server ended
  // or fell silent first.
  std::string line_;
};

TEST(SandboxE2E, PortZeroTakesAFreePortAndAnnouncesIt) {
  FreePortSandbox sandbox;
  const std::string prefix = "listening on http://127.0.0.1:";
  // This also guards back() below, since an empty line cannot start with the prefix.
  ASSERT_EQ(sandbox.line().rfind(prefix, 0), 0u) << sandbox.line();
  ASSERT_EQ(sandbox.line().back(), '\n');
  // stoi stops at the first character that is not a digit, so the trailing line break does no
  // harm.
  const int port = std::stoi(sandbox.line().substr(prefix.size()));
  ASSERT_GT(port, 0);
  // Built by hand because Client() connects to Sandbox::Port(), not to the port chosen here.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  auto answer = client.Get("/openapi/app-token");
  ASSERT_TRUE(answer) << "it accepts connections as soon as it has announced the port";
  EXPECT_TRUE(json::parse(answer->body).value("successful", false));
  // Exit code 0 means the server handled SIGTERM itself; being killed by it would give 143.
  EXPECT_EQ(sandbox.Stop(), 0);
}

TEST(SandboxE2E, TemplateStoreServesOnlyItsFolder) {
  TempDir root;
  fs::create_directories(root / "store/template");
  fs::create_directories(root / "store/.step");
  WriteFile(root / "store/template/step.yaml", "name: template\n");
  WriteFile(root / "store/.step/entry.sh", "#!/bin/sh\n");
  WriteFile(root / "secret.txt", "do not serve\n");
  // A link inside the served folder that points outside it, so checking the requested path alone
  // would not be enough to refuse it.
  fs::create_symlink(root / "secret.txt", root / "store/template/link.txt");
  Sandbox sandbox({"--quiet", "--templates", root / "store"});

  auto client = Client();
  auto file = client.Get("/template/step.yaml");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "name: template\n");
  EXPECT_EQ(client.Get("/.step/entry.sh")->body, "#!/bin/sh\n");
  // Covers a missing file, a directory, parent steps written plainly and percent-encoded, and the
  // link. The path from .step to template/step.yaml names a file that is served under its direct
  // address but is still refused this way. The /store path shows that the given folder is itself
  // the root of the URLs.
  for (const char* path : {"/template/nosuch", "/template/", "/template/..", "/template/%2e%2e%2fsecret.txt",
                           "/template/..%2F..%2Fsecret.txt", "/.step/..%2Ftemplate%2Fstep.yaml",
                           "/template/link.txt", "/store/template/step.yaml", "/secret.txt"}) {
    auto result = client.Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
    EXPECT_FALSE(Has(result->body, "do not serve")) << path;
  }
}

TEST(SandboxE2E, CredentialsComeFromTheirFile) {
  TempDir dir;
  // The first entry names no organization and is served to kOrg; the second is limited to
  // org-sandbox-2, so the same query must fail for kOrg and succeed there.
  WriteFile(
      dir / "credentials.json",
      R"([{"scope":"org","type":"docker","key":"registry","values":{"DOCKER_USER":"ada","DOCKER_PASS":"pw"}},
                {"org":"org-sandbox-2","scope":"org","type":"git","key":"k","values":{"GIT_TOKEN":"t"}}])");
  Sandbox sandbox({"--user-token", kToken, "--quiet", "--credentials", dir / "credentials.json"});
  EXPECT_EQ(Object(Send("GET", "/openapi/step/credential/get?key=registry&scope=org&type=docker", Caller())),
            json({{"DOCKER_USER", "ada"}, {"DOCKER_PASS", "pw"}}));
  EXPECT_FALSE(
      Envelope(Send("GET", "/openapi/step/credential/get?key=k&scope=org&type=git", Caller()))["successful"])
      << "a credential limited to another organization";
  EXPECT_EQ(Object(Send("GET", "/openapi/step/credential/get?key=k&scope=org&type=git",
                        Caller(kToken, "org-sandbox-2"))),
            json({{"GIT_TOKEN", "t"}}));
}

TEST(SandboxE2E, OrganizationsFromTheirFile) {
  TempDir dir;
  WriteFile(dir / "orgs.json",
            R"([{"id":"o1","name":"One & <Co>"},{"id":"o2","name":"Two","isPublic":true}])");
  Sandbox sandbox({"--user-token", kToken, "--quiet", "--orgs", dir / "orgs.json"});
  json orgs = Object(
      Send("GET", "/openapi/orgs", {{"Authorization", "Bearer " + AppToken()}, {"Accesstoken", kToken}}));
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_EQ(orgs[0]["name"], "One & <Co>");
  EXPECT_EQ(orgs[1]["isPublic"], true);
  EXPECT_TRUE(Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, "o2"))).is_array());
  // The file replaces the built-in organizations instead of adding to them, so kOrg is now
  // unknown.
  EXPECT_FALSE(Envelope(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, kOrg)))["successful"]);
}

TEST(SandboxE2E, StateIsPersistedAndReloaded) {
  TempDir dir;
  const std::string state = dir / "state.json";
  std::string issued;
  {
    Sandbox sandbox({"--user-token", kToken, "--quiet", "--auto-approve", "--state", state});
    ASSERT_TRUE(Publish(kEchoYaml)["successful"]);
    // Publishing the same text again still adds a version, which is why two are expected after the
    // restart.
    ASSERT_TRUE(Publish(kEchoYaml)["successful"]);
    ASSERT_TRUE(Envelope(Send("DELETE", "/openapi/step/nosuch", Caller())).is_object());
    const std::string code = CodeOf(Client().Get(AuthorizeQuery().c_str())->get_header_value("Location"));
    issued = json::parse(Exchange(code, AppToken())->body).value("access_token", "");
    ASSERT_FALSE(issued.empty());
    // Stopped explicitly, ahead of the destructor, so that the exit code can be checked and the
    // state file is examined only after the server has ended.
    EXPECT_EQ(sandbox.Stop(), 0) << "SIGTERM stops it cleanly";
  }
  // The word struct is needed because stat is also the name of the function called on the next
  // line.
  struct stat info {};
  ASSERT_EQ(stat(state.c_str(), &info), 0);
  // The mask keeps the permission bits only; 0600 lets the owner read and write and gives nobody
  // else access, as the file holds issued tokens.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "state.json") << "no temporary file is left behind";

  // No --user-token is passed, so the requests below can succeed only if the issued token was
  // loaded from the state file.
  Sandbox again({"--quiet", "--no-seed", "--state", state});
  json versions = Object(Send("POST", "/openapi/step/echo-text/version", Caller(issued)));
  EXPECT_EQ(versions.size(), 2u) << "the catalogue and the issued token survive a restart";
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller(issued)))), kMarket)
      << "a loaded state keeps its marketplace whatever --no-seed says";
}

TEST(SandboxE2E, BadStartsAreRefusedWithoutTouchingFiles) {
  TempDir dir;
  // Cut off in the middle of an object, so it cannot be parsed; the same bytes are compared after
  // the run.
  WriteFile(dir / "state.json", "{\"format\": 1, \"nextStepId\": ");
  WriteFile(dir / "orgs.json", R"([{"id":"o1","name":"One"},{"id":"o1","name":"Again"}])");
  WriteFile(dir / "creds.json", R"([{"scope":"s","type":"t","key":"k","values":{"A":1}}])");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Exit status 1 goes with a file that cannot be read or has unusable content, and 2 with a
  // mistake on the command line.
  for (const auto& c : std::vector<Case>{
           {{"--state", dir / "state.json"}, 1, "is not JSON"},
           {{"--orgs", dir / "orgs.json"}, 1, "the id o1 is used twice"},
           {{"--orgs", dir / "missing.json"}, 1, "cannot read the organizations file"},
           {{"--credentials", dir / "creds.json"}, 1, "the value A is not text"},
           {{"--port", "65536"}, 2, "--port wants a whole number from 0 to 65535"},
           {{"--load-steps", "-1"}, 2, "--load-steps wants a whole number from 0 to 50000"},
           {{"--review", "maybe"}, 2, "--review wants approve, reject or hold"},
           {{"--user-token", "a b"}, 2, "--user-token"},
           {{"--state"}, 2, "--state wants a value"},
           {{"--bogus"}, 2, "unknown option \"--bogus\""},
       }) {
    // The usable common options come first, so the --port 65536 case gives the option twice and
    // the later value must still be refused.
    std::vector<std::string> args{"--port", std::to_string(Sandbox::Port()), "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    // Limits the run in case the server starts and keeps serving instead of refusing.
    options.timeout = std::chrono::seconds(10);
    ProcessResult result = RunProcess(KESTRIX_SANDBOX_BINARY, args, options);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_TRUE(Has(result.err, c.message)) << result.err;
  }
  EXPECT_EQ(ReadFile(dir / "state.json"), "{\"format\": 1, \"nextStepId\": ") << "a bad state file is kept";

  // Help must go to standard output with status 0, while the refusals above are read from the
  // error output.
  ProcessResult help = RunProcess(KESTRIX_SANDBOX_BINARY, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--port", "--templates", "--state", "--orgs", "--credentials", "--user-token", "--user-name",
        "--auto-approve", "--exchange-without-token", "--review", "--code-lifetime", "--user-info-limit",
        "--no-seed", "--load-steps", "--quiet", "--help"})
    EXPECT_TRUE(Has(help.out, option)) << option;
}

TEST(SandboxE2E, LogShowsNoSecrets) {
  TempDir dir;
  const std::string log = dir / "sandbox.log";
  std::string code, issued;
  {
    // Runs without --quiet, since the log is what is being tested, and sends the server's output
    // to the given file.
    Sandbox sandbox({"--user-token", kToken, "--auto-approve"}, log);
    code = CodeOf(Client().Get(AuthorizeQuery(kCallback, "st4te").c_str())->get_header_value("Location"));
    issued = json::parse(Exchange(code, AppToken())->body).value("access_token", "");
    ASSERT_FALSE(issued.empty());
    // The returned values are not needed: these calls put both tokens into requests the server
    // logs, and Object still fails the test if one is refused.
    Object(Send("POST", "/openapi/step?callSystem=qm", Caller(issued)));
    Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken)));
    // The server must have ended before the file is read, so that the log is complete.
    sandbox.Stop();
  }
  const std::string text = ReadFile(log);
  // Shows that requests were logged at all; without this, an empty log would pass the checks
  // below. The expected text also has the path without its callSystem query.
  EXPECT_TRUE(Has(text, "POST /openapi/step 200")) << text;
  // The code, the issued token, the fixed user token and the sign-in state were all sent or
  // received in this run, so each had a chance to reach the log.
  for (const std::string& secret : {code, issued, kToken, std::string("st4te")})
    EXPECT_FALSE(Has(text, secret)) << text;
}

}  // namespace
}  // namespace kestrix::testing
