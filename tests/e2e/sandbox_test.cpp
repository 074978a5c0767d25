// kestrix-sandbox over HTTP: envelopes and refusals, the sign-in flow, the
// catalogue, the template store and the state file.
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/endpoints.h"
#include "support/process.h"

namespace kestrix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kToken = "test-user-token";
const std::string kOrg = "org-sandbox-1";
const std::string kCallback = "http://127.0.0.1/oauth/callback";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

httplib::Client Client() {
  httplib::Client client("127.0.0.1", Sandbox::Port());
  client.set_read_timeout(10, 0);
  return client;
}

// A catalogue or orgs request as the tool sends it.
httplib::Result Send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                     const std::string& body = "") {
  auto client = Client();
  if (method == "GET") return client.Get(path.c_str(), headers);
  if (method == "DELETE") return client.Delete(path.c_str(), headers);
  if (method == "PUT") return client.Put(path.c_str(), headers, body, "text/plain");
  return client.Post(path.c_str(), headers, body, "text/plain");
}

httplib::Headers Caller(const std::string& token = kToken, const std::string& org = kOrg) {
  return {{"Accesstoken", token}, {"X-Tenant-Id", org}};
}

// The answer's envelope; fails the test unless it has exactly the four keys
// with their kinds.
json Envelope(const httplib::Result& result) {
  EXPECT_TRUE(result) << "no answer";
  if (!result) return json();
  json body = json::parse(result->body, nullptr, false);
  EXPECT_TRUE(body.is_object()) << result->body;
  if (!body.is_object()) return json();
  EXPECT_EQ(body.size(), 4u) << result->body;
  EXPECT_TRUE(body["successful"].is_boolean()) << result->body;
  EXPECT_TRUE(body["errorCode"].is_string()) << result->body;
  EXPECT_TRUE(body["errorMsg"].is_string()) << result->body;
  EXPECT_TRUE(body.contains("object")) << result->body;
  return body;
}

json Object(const httplib::Result& result) {
  json body = Envelope(result);
  EXPECT_EQ(body.value("successful", false), true) << body.dump();
  return body.value("object", json());
}

std::string AppToken() { return Object(Send("GET", "/openapi/app-token", {})).get<std::string>(); }

std::string AuthorizeQuery(const std::string& redirect = kCallback, const std::string& state = "") {
  std::string query = "/oauth/authorize?redirect_uri=" + redirect + "&app_id=" + api::BuiltInEndpoints().AppId;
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
  httplib::Params form{{"redirect_uri", kCallback}, {"app_id", api::BuiltInEndpoints().AppId}};
  if (!state.empty()) form.emplace("state", state);
  auto result = Client().Post("/oauth/authorize", form);
  EXPECT_TRUE(result && result->status == 303);
  return result ? result->get_header_value("Location") : "";
}

httplib::Result Exchange(const std::string& code, const std::string& appToken) {
  json body{{"code", code}, {"expires_in", 86400}, {"grant_type", "authorization_code"}};
  return Client().Post("/qms/user/v1/oauth/token", {{"Authorization", "Bearer " + appToken}}, body.dump(),
                       "application/json; charset=UTF-8");
}

json UserInfo(const std::string& accessToken, const std::string& appToken) {
  auto result = Client().Post("/qms/user/v1/oauth/users/info", {{"Authorization", "Bearer " + appToken}},
                              json{{"access_token", accessToken}}.dump(), "application/json; charset=UTF-8");
  EXPECT_TRUE(result);
  return result ? json::parse(result->body, nullptr, false) : json();
}

const char* const kEchoYaml =
    "# comments travel with the text\n"
    "name: Echo text\n"
    "sign: echo-text\n"
    "image: steps/echo-text:1.0\n"
    "items:\n"
    "  - label: Text to print\n"
    "    name: ECHO_TEXT\n"
    "    type: input\n";

json Publish(const std::string& yaml) { return Envelope(Send("PUT", "/openapi/step", Caller(), yaml)); }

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
    EXPECT_EQ(body.value("successful", !c.successful), c.successful) << body.dump();
    EXPECT_TRUE(Has(body.value("errorMsg", ""), c.message)) << body.dump();
  }

  json orgs =
      Object(Send("GET", "/openapi/orgs", {{"Authorization", "Bearer " + app}, {"Accesstoken", kToken}}));
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_EQ(orgs[0]["id"], kOrg);
  EXPECT_EQ(orgs[0].size(), 23u) << "every organization key is sent";
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller()))),
            json({"hello-world", "run-shell"}));
}

TEST(SandboxE2E, AuthorizePageCarriesStateAndCodesAreExchangedOnce) {
  Sandbox sandbox({"--quiet", "--user-name", "Ada Tester"});
  auto page = Client().Get(AuthorizeQuery(kCallback, "s%26t%3C1").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(Has(page->body, ">Authorize</button>"));
  EXPECT_TRUE(Has(page->body, "value=\"s&amp;t&lt;1\"")) << "the state is kept, escaped, in the form";

  // The client hands out header values URL-decoded.
  const std::string location = PressAuthorize("s&t<1");
  EXPECT_EQ(location.rfind(kCallback + "?code=", 0), 0u) << location;
  EXPECT_TRUE(Has(location, "&state=s&t<1")) << location;
  const std::string code = CodeOf(location);
  ASSERT_FALSE(code.empty());

  const std::string app = AppToken();
  EXPECT_EQ(Exchange(code, "forged")->status, 401) << "the exchange checks the application token";
  auto first = Exchange(code, app);
  ASSERT_TRUE(first);
  json token = json::parse(first->body);
  ASSERT_TRUE(token["access_token"].is_string()) << first->body;
  EXPECT_EQ(token["expires_in"], 86400);
  json second = json::parse(Exchange(code, app)->body);
  EXPECT_FALSE(second.contains("access_token")) << "a code is exchanged once: " << second.dump();
  EXPECT_FALSE(json::parse(Exchange("not-issued", app)->body).contains("access_token"));

  const std::string issued = token["access_token"];
  EXPECT_EQ(UserInfo(issued, app)["result"]["name"], "Ada Tester");
  EXPECT_TRUE(UserInfo("forged", app)["result"].is_null());
  EXPECT_TRUE(UserInfo(issued, "forged")["result"].is_null()) << "user info checks the application token";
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
  const std::string code = CodeOf(Client().Get(AuthorizeQuery().c_str())->get_header_value("Location"));
  ASSERT_FALSE(code.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  json answer = json::parse(Exchange(code, AppToken())->body);
  EXPECT_FALSE(answer.contains("access_token")) << answer.dump();
}

TEST(SandboxE2E, ExchangeWithoutTokenSwitch) {
  Sandbox sandbox({"--quiet", "--auto-approve", "--exchange-without-token"});
  const std::string code = CodeOf(Client().Get(AuthorizeQuery().c_str())->get_header_value("Location"));
  auto answer = Exchange(code, AppToken());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body), json::object());
}

TEST(SandboxE2E, PublishCreatesThenAddsVersionsAndChecksTheDescriptor) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  EXPECT_TRUE(Publish(kEchoYaml)["successful"]);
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
  EXPECT_LE(step["gmtCreate"].get<std::int64_t>(), step["gmtModified"].get<std::int64_t>());

  json versions = Object(Send("POST", "/openapi/step/echo-text/version", Caller()));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["version"], 1);
  EXPECT_EQ(versions[0]["stepYaml"], kEchoYaml);
  EXPECT_EQ(versions[1]["version"], 2);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", Caller()))), json({"echo-text"}));
  EXPECT_EQ(Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, "org-sandbox-2"))),
            json::array())
      << "catalogues are kept per organization";

  struct Bad {
    std::string yaml, message;
  };
  for (const auto& bad : std::vector<Bad>{
           {"name: [unclosed\n", "error: "},
           {"items: {a: 1}\n", "error: "},
           {"", "Step name is blank!"},
           {"name: n\nimage: i\n", "Step sign is blank!"},
           {"name: n\nsign: s\nimage: i\nitems:\n  - label: L\n    name: param1\n    type: input\n",
            "Invalid item name param1"},
       }) {
    json answer = Publish(bad.yaml);
    EXPECT_FALSE(answer["successful"]) << bad.yaml;
    EXPECT_EQ(answer["errorMsg"].get<std::string>().rfind(bad.message, 0), 0u) << answer.dump();
  }
  EXPECT_EQ(Object(Send("POST", "/openapi/step/echo-text/version", Caller())).size(), 2u)
      << "a refused publish changes nothing";

  json unknown = Object(Send("GET", "/openapi/step/nosuch?callSystem=quillmoor", Caller()));
  EXPECT_TRUE(unknown.is_object());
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
    Sandbox sandbox({"--user-token", kToken, "--quiet", "--review", c.mode});
    ASSERT_TRUE(Publish(kEchoYaml)["successful"]);
    EXPECT_FALSE(Envelope(Send("POST", "/openapi/step/echo-text?action=other", Caller()))["successful"]);
    EXPECT_TRUE(Envelope(Send("POST", "/openapi/step/echo-text?action=process", Caller()))["successful"]);
    json step = Object(Send("GET", "/openapi/step/echo-text?callSystem=quillmoor", Caller()));
    EXPECT_EQ(step["status"], c.status);
    EXPECT_EQ(step["access"], c.access);
    json market = Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller())));
    EXPECT_EQ(std::find(market.begin(), market.end(), "echo-text") != market.end(), c.inMarket) << market;
    EXPECT_FALSE(Envelope(Send("POST", "/openapi/step/nosuch?action=process", Caller()))["successful"]);
  }
}

TEST(SandboxE2E, AddFromTheMarketplaceAndRemove) {
  Sandbox sandbox({"--user-token", kToken, "--quiet"});
  EXPECT_TRUE(Envelope(Send("PUT", "/openapi/step/public/add", Caller(), "hello-world"))["successful"]);
  json again = Envelope(Send("PUT", "/openapi/step/public/add", Caller(), "hello-world"));
  EXPECT_FALSE(again["successful"]);
  EXPECT_TRUE(Has(again["errorMsg"], "already in this organization"));
  EXPECT_FALSE(Envelope(Send("PUT", "/openapi/step/public/add", Caller(), "nosuch"))["successful"]);
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step?callSystem=qm", Caller()))), json({"hello-world"}));

  EXPECT_TRUE(Envelope(Send("DELETE", "/openapi/step/hello-world", Caller()))["successful"]);
  EXPECT_EQ(Object(Send("POST", "/openapi/step?callSystem=qm", Caller())), json::array());
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller()))),
            json({"hello-world", "run-shell"}))
      << "removing the added copy leaves the marketplace alone";
  EXPECT_FALSE(Envelope(Send("DELETE", "/openapi/step/hello-world", Caller()))["successful"]);
}

TEST(SandboxE2E, TemplateStoreServesOnlyItsFolder) {
  TempDir root;
  fs::create_directories(root / "store/template");
  fs::create_directories(root / "store/.step");
  WriteFile(root / "store/template/step.yaml", "name: template\n");
  WriteFile(root / "store/.step/entry.sh", "#!/bin/sh\n");
  WriteFile(root / "secret.txt", "do not serve\n");
  fs::create_symlink(root / "secret.txt", root / "store/template/link.txt");
  Sandbox sandbox({"--quiet", "--templates", root / "store"});

  auto client = Client();
  auto file = client.Get("/template/step.yaml");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "name: template\n");
  EXPECT_EQ(client.Get("/.step/entry.sh")->body, "#!/bin/sh\n");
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
  EXPECT_FALSE(Envelope(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken, kOrg)))["successful"]);
}

TEST(SandboxE2E, StateIsPersistedAndReloaded) {
  TempDir dir;
  const std::string state = dir / "state.json";
  std::string issued;
  {
    Sandbox sandbox({"--user-token", kToken, "--quiet", "--auto-approve", "--state", state});
    ASSERT_TRUE(Publish(kEchoYaml)["successful"]);
    ASSERT_TRUE(Publish(kEchoYaml)["successful"]);
    ASSERT_TRUE(Envelope(Send("DELETE", "/openapi/step/nosuch", Caller())).is_object());
    const std::string code = CodeOf(Client().Get(AuthorizeQuery().c_str())->get_header_value("Location"));
    issued = json::parse(Exchange(code, AppToken())->body).value("access_token", "");
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(sandbox.Stop(), 0) << "SIGTERM stops it cleanly";
  }
  struct stat info {};
  ASSERT_EQ(stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "state.json") << "no temporary file is left behind";

  Sandbox again({"--quiet", "--no-seed", "--state", state});
  json versions = Object(Send("POST", "/openapi/step/echo-text/version", Caller(issued)));
  EXPECT_EQ(versions.size(), 2u) << "the catalogue and the issued token survive a restart";
  EXPECT_EQ(Signs(Object(Send("POST", "/openapi/step/public/list?callSystem=qm", Caller(issued)))),
            json({"hello-world", "run-shell"}))
      << "a loaded state keeps its marketplace whatever --no-seed says";
}

TEST(SandboxE2E, BadStartsAreRefusedWithoutTouchingFiles) {
  TempDir dir;
  WriteFile(dir / "state.json", "{\"format\": 1, \"nextStepId\": ");
  WriteFile(dir / "orgs.json", R"([{"id":"o1","name":"One"},{"id":"o1","name":"Again"}])");
  WriteFile(dir / "creds.json", R"([{"scope":"s","type":"t","key":"k","values":{"A":1}}])");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{"--state", dir / "state.json"}, 1, "is not JSON"},
           {{"--orgs", dir / "orgs.json"}, 1, "the id o1 is used twice"},
           {{"--orgs", dir / "missing.json"}, 1, "cannot read the organizations file"},
           {{"--credentials", dir / "creds.json"}, 1, "the value A is not text"},
           {{"--port", "0"}, 2, "--port wants a whole number"},
           {{"--review", "maybe"}, 2, "--review wants approve, reject or hold"},
           {{"--user-token", "a b"}, 2, "--user-token"},
           {{"--state"}, 2, "--state wants a value"},
           {{"--bogus"}, 2, "unknown option \"--bogus\""},
       }) {
    std::vector<std::string> args{"--port", std::to_string(Sandbox::Port()), "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    ProcessResult result = RunProcess(KESTRIX_SANDBOX_BINARY, args, options);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_TRUE(Has(result.err, c.message)) << result.err;
  }
  EXPECT_EQ(ReadFile(dir / "state.json"), "{\"format\": 1, \"nextStepId\": ") << "a bad state file is kept";

  ProcessResult help = RunProcess(KESTRIX_SANDBOX_BINARY, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--port", "--templates", "--state", "--orgs", "--credentials", "--user-token",
                             "--user-name", "--auto-approve", "--exchange-without-token", "--review",
                             "--code-lifetime", "--user-info-limit", "--no-seed", "--quiet", "--help"})
    EXPECT_TRUE(Has(help.out, option)) << option;
}

TEST(SandboxE2E, LogShowsNoSecrets) {
  TempDir dir;
  const std::string log = dir / "sandbox.log";
  std::string code, issued;
  {
    Sandbox sandbox({"--user-token", kToken, "--auto-approve"}, log);
    code = CodeOf(Client().Get(AuthorizeQuery(kCallback, "st4te").c_str())->get_header_value("Location"));
    issued = json::parse(Exchange(code, AppToken())->body).value("access_token", "");
    ASSERT_FALSE(issued.empty());
    Object(Send("POST", "/openapi/step?callSystem=qm", Caller(issued)));
    Object(Send("POST", "/openapi/step?callSystem=qm", Caller(kToken)));
    sandbox.Stop();
  }
  const std::string text = ReadFile(log);
  EXPECT_TRUE(Has(text, "POST /openapi/step 200")) << text;
  for (const std::string& secret : {code, issued, kToken, std::string("st4te")})
    EXPECT_FALSE(Has(text, secret)) << text;
}

}  // namespace
}  // namespace kestrix::testing
