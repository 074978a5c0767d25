// The shared client on the wire: what a loopback server receives, proxies,
// cookies, connection reuse and use from two threads.
#include "api/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "api/app_token.h"
#include "api/envelope.h"
#include "servers.h"
#include "support/hostile.h"
#include "support/sandbox.h"
#include "support/tls.h"

namespace kestrix::api {
namespace {

using testing::Arrived;
using testing::ClientTest;
using testing::Contains;
using testing::RawServer;
using testing::RecordingServer;
using testing::TestAuthority;

// The token "tok-1" and the organization id "org-9" come back as the expected header values in
// kCatalogueHeaders and in the proxy test, so a change here must be made there too.
constexpr char kConfig[] =
    R"({"userToken":{"access_token":"tok-1","expires_in":3600,"refresh_token":"r","token_type":"bearer",)"
    R"("user_id":"u"},"organization":{"id":"org-9","name":"Acme"}})";

using Headers = std::vector<std::pair<std::string, std::string>>;
// What a catalogue call must carry once kConfig is stored. The names stand in the canonical
// spelling, one capital at the start and after each hyphen, as CanonicalHeaderName produces it.
const Headers kCatalogueHeaders = {{"Accesstoken", "tok-1"}, {"X-Tenant-Id", "org-9"}};

// One row pairs a request with the exact form in which the server must have received it. A new
// rule for the wire needs only a new row, since the loop below checks every field the same way.
struct WireCase {
  const char* name;
  // Gets the server's base URL at run time, because the address is not known when the table is
  // written. It returns nothing, which also lets a row use ASSERT inside its lambda.
  std::function<void(const std::string& base)> send;
  std::string method;
  std::string target;
  std::string body;
  std::optional<std::string> contentType;    // none: the header must be absent
  std::optional<std::string> contentLength;  // none: the header must be absent
  Headers headers;                           // each must arrive exactly so, once
};

// Looks a header up for comparison with an optional expectation, so that "absent" and "present but
// empty" stay apart. A repeated header fails the test but does not stop it; the last value is then
// returned.
std::optional<std::string> Single(const Arrived& a, const std::string& name) {
  std::optional<std::string> value;
  for (const auto& [n, v] : a.headers) {
    // Header names do not depend on case in HTTP, so two spellings of one name count as a
    // duplicate here.
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      EXPECT_FALSE(value) << name << " sent twice";
      value = v;
    }
  }
  return value;
}

TEST_F(ClientTest, PutsEachRequestOnTheWireByTheRules) {
  StoreConfig(kConfig);
  RecordingServer& server = Server();
  // 2 << 20 is 2,097,152 bytes. A body of this size is where an HTTP client may ask first with
  // Expect or switch to chunks; the loop checks that neither header arrives and that
  // Content-Length gives the full size.
  const std::string big(2 << 20, 'y');
  const std::string json =
      "{\"code\":\"c\\u003c\\u0026\\u003e\xC3\xA9\",\"expires_in\":86400,\"grant_type\":\"authorization_"
      "code\","
      "\"nested\":{\"a\":null,\"b\":1}}";

  // The rows also fix when a length is announced: a POST or PUT with nothing to send says
  // Content-Length 0, while GET and DELETE leave the header out. For the short text the 25 is 11
  // bytes for the first line and 14 for the second, newlines included.
  const WireCase cases[] = {
      {"get query sorted and escaped",
       [this](auto& b) {
         // Given as scope, type, key and expected as key, scope, type. In the values a space
         // becomes "+" and the "&" becomes %26, so it cannot start a new parameter.
         EcGet(Service(), b + "/openapi/step/credential/get",
               {{"scope", "a b"}, {"type", "x"}, {"key", "k&1"}});
       },
       "GET", "/openapi/step/credential/get?key=k%261&scope=a+b&type=x", "", std::nullopt, std::nullopt,
       kCatalogueHeaders},
      {"every byte outside the kept set escaped",
       [this](auto& b) {
         // Names are ordered by their raw bytes taken as unsigned: "Z" is 0x5A and comes before
         // 0xC3. Of the punctuation in the value only ~ - _ . stay as they are, and a parameter
         // with an empty value keeps its "=".
         EcGet(Service(), b + "/q", {{"\xC3\xA9/?", "~-_.%+*=&"}, {"Z", ""}});
       },
       "GET", "/q?Z=&%C3%A9%2F%3F=~-_.%25%2B%2A%3D%26", "", std::nullopt, std::nullopt, kCatalogueHeaders},
      {"query joined to an existing one",
       [this](auto& b) {
         // The URL already has a "?", so the new parameter must be joined with "&"; the part
         // already there is left untouched and in front.
         EcGet(Service(), b + "/q?a=1", {{"b", "2"}});
       },
       "GET", "/q?a=1&b=2", "", std::nullopt, std::nullopt, kCatalogueHeaders},
      {"post without parameters", [this](auto& b) { EcPost(Service(), b + "/openapi/step", {}); }, "POST",
       "/openapi/step", "", std::nullopt, "0", kCatalogueHeaders},
      {"post parameters travel in the query",
       [this](auto& b) {
         EcPost(Service(), b + "/openapi/step/public/list", {{"callSystem", "qm"}});
       },
       "POST", "/openapi/step/public/list?callSystem=qm", "", std::nullopt, "0", kCatalogueHeaders},
      {"put of empty text", [this](auto& b) { EcPut(Service(), b + "/openapi/step", ""); }, "PUT",
       "/openapi/step", "", std::nullopt, "0", kCatalogueHeaders},
      {"put of text",
       [this](auto& b) { EcPut(Service(), b + "/openapi/step", "name: demo\nnote: <a & b>\n"); }, "PUT",
       "/openapi/step", "name: demo\nnote: <a & b>\n", std::nullopt, "25", kCatalogueHeaders},
      {"put of a large text",
       [&big, this](auto& b) { EcPut(Service(), b + "/openapi/step/public/add", big); }, "PUT",
       "/openapi/step/public/add", big, std::nullopt, std::to_string(big.size()), kCatalogueHeaders},
      {"delete without a body",
       [this](auto& b) { EcDelete(Service(), b + "/openapi/step/" + EscapePathSegment("../x?y#z")); },
       "DELETE", "/openapi/step/..%2Fx%3Fy%23z", "", std::nullopt, std::nullopt, kCatalogueHeaders},
      {"json body",
       [this](auto& b) {
         HttpRequest r;
         r.method = "POST";
         r.url = b + "/qms/user/v1/oauth/token";
         r.headers = {{"Authorization", "Bearer app"}};
         // The members are deliberately out of order, at both levels, so that the comparison with
         // json proves the sorting. The null must be written out, not dropped.
         r.jsonBody = nlohmann::json{{"grant_type", "authorization_code"},
                                     {"expires_in", 86400},
                                     {"code", "c<&>\xC3\xA9"},
                                     {"nested", {{"b", 1}, {"a", nullptr}}}};
         // A failed ASSERT leaves only this lambda, not the test; the loop then goes on to its own
         // checks.
         ASSERT_TRUE(Send(r).ok());
       },
       "POST",
       "/qms/user/v1/oauth/token",
       json,
       "application/json; charset=UTF-8",
       std::to_string(json.size()),
       {{"Authorization", "Bearer app"}}},
      {"get carries no body and names canonical",
       [this](auto& b) {
         HttpRequest r;
         r.url = b + "/openapi/orgs";
         // Two of the names differ only in case. They must merge into one X-Custom-Header, and the
         // later value, "two", wins.
         r.headers = {{"x-custom-HEADER", "one"}, {"accessToken", "t"}, {"x-custom-header", "two"}};
         // Set to show that a GET drops it: the row expects an empty body and no Content-Length.
         // The method is not set here, so the row also relies on GET being the default.
         r.textBody = "ignored";
         ASSERT_TRUE(Send(r).ok());
       },
       "GET",
       "/openapi/orgs",
       "",
       std::nullopt,
       std::nullopt,
       {{"X-Custom-Header", "two"}, {"Accesstoken", "t"}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one server, whose record keeps growing. Counting before and after shows that
    // a row caused exactly one request, so the last entry belongs to it.
    size_t before = server.arrived().size();
    c.send(server.url(""));
    auto all = server.arrived();
    ASSERT_EQ(all.size(), before + 1);
    const Arrived& a = all.back();
    EXPECT_EQ(a.method, c.method);
    EXPECT_EQ(a.target, c.target);
    EXPECT_EQ(a.body.size(), c.body.size());
    // Compared as a plain truth value, after the sizes, so that a mismatch in the 2 MB row does
    // not print both bodies.
    EXPECT_TRUE(a.body == c.body);
    EXPECT_EQ(Single(a, "Content-Type"), c.contentType);
    EXPECT_EQ(Single(a, "Content-Length"), c.contentLength);
    EXPECT_FALSE(a.has("Expect"));
    EXPECT_FALSE(a.has("Transfer-Encoding"));
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(a.valuesOf(name), std::vector<std::string>{value}) << name;
    }
  }
}

// The raw request head shows them: the recording server drops empty headers.
TEST_F(ClientTest, WithoutConfigurationBothCatalogueHeadersTravelEmpty) {
  const std::string body = R"({"successful":true,"object":null})";
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                   false);
  EXPECT_TRUE(EcGet(Service(), server.url("/openapi/step/x"), {}));
  ASSERT_EQ(server.heads().size(), 1u);
  const std::string head = server.heads()[0];
  // The line ends on both sides pin down the whole header line: the name starts it, and nothing
  // follows the colon, not even a space.
  EXPECT_NE(head.find("\r\nAccesstoken:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Tenant-Id:\r\n"), std::string::npos) << head;
}

TEST_F(ClientTest, RejectsHeadersThatWouldSplitTheRequest) {
  RecordingServer& server = Server();
  // A line break inside a value, a space in a name, and an empty name. Each must fail before
  // anything is sent, which the check after the loop proves for all three at once.
  for (const auto& header : Headers{{"Accesstoken", "a\r\nX-Evil: 1"}, {"Bad Name", "v"}, {"", "v"}}) {
    HttpRequest r;
    r.url = server.url("/");
    r.headers = {header};
    HttpResponse answer = Send(r);
    EXPECT_FALSE(answer.ok());
    EXPECT_NE(answer.error.find("header"), std::string::npos) << answer.error;
  }
  EXPECT_TRUE(server.arrived().empty());
}

TEST_F(ClientTest, CookiesLastForTheRunAndAreSharedByEveryServiceCall) {
  StoreConfig(kConfig);
  RecordingServer& server = Server(R"({"successful":true,"object":"app-token"})");
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    // Only this path hands out the cookie. Path=/ makes it valid for the other paths the test
    // calls; without it the scope would follow from the path of the request.
    if (req.path == "/set") res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_content(R"({"successful":true,"object":"app-token"})", "application/json");
  });

  HttpRequest set;
  set.url = server.url("/set");
  ASSERT_TRUE(Send(set).ok());
  // The first request must go out bare, which shows that the cookie seen later came from this
  // answer and not from an earlier test.
  EXPECT_FALSE(server.last().has("Cookie"));

  EcPost(Service(), server.url("/openapi/step"), {});
  EXPECT_EQ(server.last().valuesOf("Cookie"), std::vector<std::string>{"session=abc"});
  // ApplicationAccessToken is given no URL, so the service has to be pointed at the recording
  // server before the call.
  ServiceAt(server.url(""));
  EXPECT_EQ(ApplicationAccessToken(Service()), "app-token");
  EXPECT_EQ(server.last().valuesOf("Cookie"), std::vector<std::string>{"session=abc"});

  // The plain client keeps no cookies of its own and sees none of these.
  EXPECT_TRUE(PlainGet(server.url("/set")).ok());
  // The first plain request was offered a cookie by /set; this second one shows that it was not
  // kept.
  EXPECT_TRUE(PlainGet(server.url("/plain")).ok());
  EXPECT_FALSE(server.last().has("Cookie"));

  // Replacing the client starts with an empty cookie store, so the same call as before now travels
  // without the session.
  UseClient();
  EcPost(Service(), server.url("/openapi/step"), {});
  EXPECT_FALSE(server.last().has("Cookie"));
}

TEST_F(ClientTest, ReusesItsConnection) {
  RecordingServer& server = Server();
  HttpRequest r;
  r.url = server.url("/one");
  ASSERT_TRUE(Send(r).ok());
  r.url = server.url("/two");
  ASSERT_TRUE(Send(r).ok());
  auto all = server.arrived();
  ASSERT_EQ(all.size(), 2u);
  // A new connection would normally come from another local port, so equal ports on both requests
  // mean the first connection was used again.
  EXPECT_EQ(all[0].remotePort, all[1].remotePort);
}

TEST_F(ClientTest, ServesTwoThreadsAtOnce) {
  RecordingServer& server = Server();
  constexpr int kEach = 25;
  // Both threads count into this, hence the atomic. They compare the answers themselves, and the
  // test's own thread does the asserting once both have been joined.
  std::atomic<int> failures{0};
  auto work = [&](const std::string& who) {
    for (int i = 0; i < kEach; ++i) {
      HttpRequest r;
      // With i from 0 to 24 each thread sends 13 GETs and 12 POSTs, so requests with and without a
      // body mix on the shared client.
      r.method = i % 2 ? "POST" : "GET";
      r.url = server.url("/" + who);
      r.params = {{"i", std::to_string(i)}};
      r.textBody = who;
      HttpResponse answer = Send(r);
      if (!answer.ok() || answer.body != R"({"successful":true,"object":null})") ++failures;
    }
  };
  std::thread a(work, "a"), b(work, "b");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Two threads with 25 requests each make 50: none may be lost or sent twice.
  EXPECT_EQ(server.arrived().size(), 2u * kEach);
}

TEST_F(ClientTest, FollowsTenRedirectsButNotAnEleventh) {
  RecordingServer& server = Server();
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.path.substr(3));  // "/r/N"
    // Starting at /r/1, the redirects lead through /r/2 up to /r/11, which answers: ten redirects
    // and eleven requests. Starting at /r/0 needs one redirect more and has to fail.
    if (n < 11) {
      res.set_redirect("/r/" + std::to_string(n + 1));
    } else {
      res.set_content(R"({"successful":true,"object":"end"})", "application/json");
    }
  });
  HttpRequest r;
  r.url = server.url("/r/1");
  HttpResponse answer = Send(r);
  ASSERT_TRUE(answer.ok()) << answer.error;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(server.arrived().size(), 11u);

  r.url = server.url("/r/0");
  answer = Send(r);
  EXPECT_FALSE(answer.ok());
  EXPECT_NE(answer.error.find("redirect"), std::string::npos) << answer.error;
}

// A redirect must not carry the sign-in away: to another scheme, host or port
// it is not followed, whatever its status, and the failure names both
// addresses. A template download, which carries nothing, follows it.
TEST_F(ClientTest, ServiceCallsFollowRedirectsWithinTheirOriginOnly) {
  RecordingServer& elsewhere = Server();
  RecordingServer& home = Server();
  const std::string port = std::to_string(home.port());
  // Each target differs from the home server in at least one part of the origin. The second one
  // reaches the same machine and port under another name and must still count as foreign, since
  // names are compared, not addresses.
  const std::string targets[] = {
      elsewhere.url("/steal"),                 // another port
      "http://localhost:" + port + "/steal",   // another name for the same address
      "https://127.0.0.1:" + port + "/steal",  // another scheme
      "ftp://127.0.0.1/steal",
  };
  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string& target : targets) {
      SCOPED_TRACE(std::to_string(status) + " " + target);
      // The handler refers to the loop's status and target. That holds because it is replaced in
      // each round and Send returns before the next round begins.
      home.setHandler([&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", target);
      });
      HttpRequest r;
      r.method = "PUT";
      r.url = home.url("/openapi/step");
      r.headers = {{"accessToken", "tok-1"}, {"X-Tenant-Id", "org-1"}};
      r.textBody = "name: x\n";
      HttpResponse answer = Send(r);
      EXPECT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error.starts_with("PUT " + r.url + ": the answer redirects to " + target + ", "))
          << answer.error;
      // For ftp the message need not name the origin; for the other targets it must, so that the
      // user sees both sides of the comparison.
      if (!target.starts_with("ftp")) {
        EXPECT_TRUE(Contains(answer.error, "http://127.0.0.1:" + port)) << answer.error;
      }
    }
  }
  // Checked after all 20 combinations of status and target. It also gives the count of one after
  // the download below its meaning.
  EXPECT_TRUE(elsewhere.arrived().empty());

  home.setHandler(
      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere.url("/t")); });
  HttpResponse download = PlainGet(home.url("/template/step.yaml"));
  ASSERT_TRUE(download.ok()) << download.error;
  EXPECT_EQ(elsewhere.arrived().size(), 1u);
}

// Within the origin a redirect keeps the headers; 307 and 308 send the body
// again, 301, 302 and 303 turn the request into a GET without one.
TEST_F(ClientTest, RedirectsWithinTheOriginKeepTheSignIn) {
  RecordingServer& server = Server();
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    // Has to come before the conversion below: std::stoi throws on "end", which is no number.
    if (req.path == "/end")
      return res.set_content(R"({"successful":true,"object":null})", "application/json");
    res.status = std::stoi(req.path.substr(1));
    res.set_header("Location", "/end");
  });
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    HttpRequest r;
    r.method = "POST";
    r.url = server.url("/" + std::to_string(status));
    r.headers = {{"accessToken", "tok-1"}};
    r.textBody = "body";
    ASSERT_TRUE(Send(r).ok());
    // Send has followed the redirect by now, so the last request is the second of the pair, the
    // one whose headers, method and body matter.
    const Arrived last = server.last();
    EXPECT_EQ(last.target, "/end");
    EXPECT_EQ(last.valuesOf("Accesstoken"), std::vector<std::string>{"tok-1"});
    const bool kept = status == 307 || status == 308;
    EXPECT_EQ(last.method, kept ? "POST" : "GET");
    EXPECT_EQ(last.body, kept ? "body" : "");
  }
}

// Certificates are checked against the system's store, or against the
// authority SSL_CERT_FILE or SSL_CERT_DIR names in its place.
TEST_F(ClientTest, TrustsThePrivateAuthorityTheEnvironmentNames) {
  TestAuthority authority;
  RecordingServer& plain = Server();
  // The certificate comes from an authority made for this test, which the system's store does not
  // hold. The first request must therefore fail and tell the user which variable to set.
  httplib::SSLServer server(authority.certFile().c_str(), authority.keyFile().c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/down") return res.set_redirect(plain.url("/x"));
    res.set_content(R"({"successful":true,"object":"app-1"})", "application/json");
  });
  // Binding first yields the port before the thread starts to listen, so the URL can be built
  // without a race.
  const std::string port = std::to_string(server.bind_to_any_port("127.0.0.1"));
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  HttpRequest r;
  r.url = "https://127.0.0.1:" + port + "/openapi/app-token";

  HttpResponse untrusted = Send(r);
  EXPECT_TRUE(untrusted.error.starts_with(
      "GET " + r.url + ": the certificate of 127.0.0.1 is not trusted (SSL certificate problem: "))
      << untrusted.error;
  EXPECT_TRUE(
      untrusted.error.ends_with("set SSL_CERT_FILE to a PEM bundle that holds that authority's certificate"))
      << untrusted.error;

  for (const TrustSettings& trust :
       {TrustSettings{authority.caFile(), ""}, TrustSettings{"", authority.caDir()}}) {
    SCOPED_TRACE(trust.certFile + trust.certDir);
    UseClient({}, {}, trust);
    EXPECT_EQ(Send(r).body, R"({"successful":true,"object":"app-1"})");
    r.url = "https://localhost:" + port + "/openapi/app-token";
    EXPECT_TRUE(Send(r).ok());
    // A download may follow a redirect, but not from https down to http.
    HttpResponse down = PlainGet("https://localhost:" + port + "/down");
    EXPECT_TRUE(Contains(down.error, "the answer redirects to " + plain.url("/x") + ", which is not https"))
        << down.error;
    EXPECT_TRUE(plain.arrived().empty());
  }

  // A bundle that cannot be read fails the request with its own message instead of falling back to
  // the system's store.
  UseClient({}, {}, TrustSettings{"/nonexistent/ca.pem", ""});
  EXPECT_TRUE(
      Contains(Send(r).error, "the trusted certificates cannot be read (SSL_CERT_FILE=/nonexistent/ca.pem)"));

  // The client is replaced before the server stops. The join has to come before the end of the
  // scope, because destroying a std::thread that is still joinable terminates the program.
  UseClient();
  server.stop();
  serving.join();
}

TEST_F(ClientTest, PlainGetReturnsAnyStatusWithItsBody) {
  RecordingServer& server = Server();
  server.setHandler([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("missing", "text/plain");
  });
  HttpResponse answer = PlainGet(server.url("/templates/Dockerfile"));
  // ok() tells that a whole answer arrived, not that its status was good; the caller has to look
  // at the status, here 404.
  ASSERT_TRUE(answer.ok()) << answer.error;
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "missing");
  EXPECT_FALSE(server.last().has("Accesstoken"));
}

TEST_F(ClientTest, RefusesAnAnswerTooLargeToHold) {
  ClientSettings small;
  small.maxBodyBytes = 1000;
  UseClient({}, small);
  RecordingServer& server = Server();
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    // The limit is inclusive: 1000 bytes still fit, and 1001 are refused with a message that names
    // the limit.
    res.set_content(std::string(req.path == "/fits" ? 1000 : 1001, 'z'), "text/plain");
  });
  HttpRequest r;
  r.url = server.url("/fits");
  EXPECT_EQ(Send(r).body.size(), 1000u);
  r.url = server.url("/huge");
  HttpResponse answer = Send(r);
  EXPECT_FALSE(answer.ok());
  EXPECT_NE(answer.error.find("larger than 1000 bytes"), std::string::npos) << answer.error;
  EXPECT_FALSE(answer.bodyBroken);
}

// Proxies as the environment named them at start.
TEST_F(ClientTest, SendsThroughTheProxyOfTheEnvironment) {
  // The two servers give different payloads, so the text that comes back tells which way the
  // request went.
  RecordingServer& proxy = Server(R"({"successful":true,"object":"via proxy"})");
  RecordingServer& direct = Server(R"({"successful":true,"object":"direct"})");
  StoreConfig(kConfig);
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());

  // The three settings are the https proxy, the http proxy and the exempt hosts, in that order, as
  // the trace below reads them.
  struct Case {
    ProxySettings proxy;
    bool viaProxy;
  } cases[] = {
      {{"", proxyUrl, ""}, true},
      {{"", proxyUrl, "127.0.0.1"}, false},
      {{"", proxyUrl, "example.test,127.0.0.1"}, false},
      {{proxyUrl, "", ""}, false},  // an http URL ignores the https proxy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.httpsProxy + " " + c.proxy.httpProxy + " " + c.proxy.noProxy);
    UseClient(c.proxy);
    size_t viaProxy = proxy.arrived().size();
    util::Result<std::string, util::Failure> payload = ecRequest(
        Service(), "GET", direct.url("/openapi/step/s"), {{"callSystem", "quillmoor"}}, "", TextReader());
    ASSERT_TRUE(payload) << payload.error().text;
    EXPECT_EQ(*payload, c.viaProxy ? "via proxy" : "direct");
    if (c.viaProxy) {
      ASSERT_EQ(proxy.arrived().size(), viaProxy + 1);
      // A proxy gets the full URL as the request target, not just the path, or it would not know
      // where to pass the request on.
      EXPECT_EQ(proxy.last().target, direct.url("/openapi/step/s?callSystem=quillmoor"));
      EXPECT_EQ(proxy.last().valuesOf("Accesstoken"), std::vector<std::string>{"tok-1"});
    } else {
      EXPECT_EQ(proxy.arrived().size(), viaProxy);
    }
  }

  // A name the tool could not resolve itself reaches the proxy untouched.
  UseClient({"", proxyUrl, ""});
  HttpRequest r;
  // Names under .invalid are reserved and never resolve. The request can succeed only if the
  // client leaves the lookup to the proxy.
  r.url = "http://catalogue.invalid/openapi/app-token";
  ASSERT_TRUE(Send(r).ok());
  EXPECT_EQ(proxy.last().target, "http://catalogue.invalid/openapi/app-token");
  EXPECT_EQ(proxy.last().valuesOf("Host"), std::vector<std::string>{"catalogue.invalid"});

  // NO_PROXY by a suffix of the name, or "*": the tool then looks the name up
  // itself, which fails, and the proxy sees nothing.
  for (const char* noProxy : {"invalid", ".invalid", "example.test, catalogue.invalid", "*"}) {
    SCOPED_TRACE(noProxy);
    UseClient({"", proxyUrl, noProxy});
    const std::size_t before = proxy.arrived().size();
    HttpResponse answer = Send(r);
    EXPECT_TRUE(Contains(answer.error, "resolve host")) << answer.error;
    EXPECT_EQ(proxy.arrived().size(), before);
  }
}

// The proxy is named when it refuses, without the credentials of its URL.
TEST_F(ClientTest, TunnelsHttpsThroughTheHttpsProxy) {
  // Refuses the CONNECT, so no TLS starts and the https request itself is never sent. One recorded
  // head is therefore all the proxy may see.
  RawServer proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false);
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  UseClient({"http://kestrix:pa55-SECRET@" + address, "", ""});
  HttpRequest r;
  r.url = "https://catalogue.invalid/openapi/app-token";
  HttpResponse answer = Send(r);
  EXPECT_TRUE(Contains(answer.error, "the proxy http://" + address +
                                         " refused to connect to catalogue.invalid:443 (HTTP 403)"))
      << answer.error;
  EXPECT_FALSE(answer.bodyBroken) << "the proxy's refusal is no answer of the service's";
  EXPECT_FALSE(Contains(answer.error, "SECRET")) << answer.error;
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("CONNECT catalogue.invalid:443 HTTP/1.1\r\n")) << proxy.heads()[0];
  // The user and password of the proxy's URL do reach the proxy, in this header; only the error
  // text must leave them out.
  EXPECT_TRUE(Contains(proxy.heads()[0], "Proxy-Authorization: Basic ")) << proxy.heads()[0];

  // Nothing listening there.
  const std::string nowhere = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  UseClient({"http://kestrix:SECRET@" + nowhere, "", ""});
  answer = Send(r);
  EXPECT_TRUE(Contains(answer.error, "the proxy http://" + nowhere + " did not pass the request on ("))
      << answer.error;
  EXPECT_FALSE(Contains(answer.error, "SECRET")) << answer.error;

  // A host the proxy settings exempt is reached directly: its failure is its own.
  UseClient({"http://" + nowhere, "", "127.0.0.1"});
  // The exemption covers the host, and nothing listens on this port either. If the proxy were
  // still tried, its name would show up in the error.
  r.url = "https://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/openapi/app-token";
  answer = Send(r);
  EXPECT_FALSE(answer.ok());
  EXPECT_FALSE(Contains(answer.error, "proxy")) << answer.error;
}

TEST(WithoutCredentials, DropsTheUserAndPasswordOfAUrl) {
  EXPECT_EQ(WithoutCredentials("http://u:p@proxy.test:3128"), "http://proxy.test:3128");
  // The password itself holds a "/" and an "@", so the cut has to be at the last "@": "u:p/@"
  // goes, and the host, port and trailing slash stay.
  EXPECT_EQ(WithoutCredentials("http://u:p/@@proxy.test:3128/"), "http://proxy.test:3128/");
  EXPECT_EQ(WithoutCredentials("u:p@proxy.test:3128"), "proxy.test:3128");
  EXPECT_EQ(WithoutCredentials("http://proxy.test:3128"), "http://proxy.test:3128");
}

// Certificates are always checked: a self-signed one fails the request.
TEST_F(ClientTest, RefusesACertificateThatDoesNotValidate) {
  testing::TempDir dir;
  auto made = testing::RunProcess(
      "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", dir / "key.pem", "-out", dir / "cert.pem", "-days", "1",
                           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.status, 0) << made.err;
  httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  HttpRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/openapi/app-token";
  HttpResponse answer = Send(r);
  EXPECT_FALSE(answer.ok());
  EXPECT_NE(answer.error.find("certificate"), std::string::npos) << answer.error;
  // The plain client, which carries no sign-in, checks certificates just the same.
  EXPECT_EQ(PlainGet(r.url).ok(), false);

  UseClient();
  server.stop();
  serving.join();
}

// Answers that would hold a run for ever, fill its memory or pass for an
// empty success: each fails, naming the URL, well within the limits.
TEST_F(ClientTest, HostileTransfersFailWithTheirReason) {
  using testing::HostileAnswer;
  using testing::HostileServer;
  using Then = HostileAnswer::Then;
  // Short limits keep the test quick; each case below that never completes runs until one of them
  // ends it.
  ClientSettings quick;
  quick.requestTimeout = std::chrono::milliseconds(1500);
  quick.downloadTimeout = std::chrono::milliseconds(1500);
  quick.lowSpeedWindow = std::chrono::seconds(1);
  UseClient({}, quick);
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  // Each line is tiny, but together they come to about 249 kB: 8 fixed bytes a line plus the
  // digits. A limit on the length of a single header would not catch this.
  for (int i = 0; i < 20000; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  // Promises 100 MB, so a dripped body cannot finish in time. Even 4096 bytes every 20 ms would
  // need about 488 seconds, which is fast enough to look alive, so the limit on the whole request
  // has to stop it.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
  struct Case {
    const char* name;
    HostileAnswer answer;
    std::string reason;
  } cases[] = {
      {"status line only", {"HTTP/1.1 200 OK\r\n"}, "the answer ended before its header block did"},
      {"header block never ends",
       {"HTTP/1.1 200 OK\r\nX-A: 1\r\n"},
       "the answer ended before its header block did"},
      {"1 MB header",
       {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n{}"},
       "header block is too large"},
      {"20,000 headers", {manyHeaders + "\r\n{}"}, "header block is too large"},
      {"one byte a second", {head, Then::Drip, 1, std::chrono::milliseconds(300)}, "did not arrive in time"},
      {"fast but endless", {head, Then::Drip, 4096, std::chrono::milliseconds(20)}, "did not arrive in time"},
      {"silent", {"", Then::Hold}, "did not arrive in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(c.answer);
    HttpRequest request;
    request.url = server.Url() + "/x";
    // Both requests are made, in this order, before the first answer is checked. The service
    // client and the plain one must give the same reason.
    for (const HttpResponse& answer : {Send(request), PlainGet(request.url)}) {
      EXPECT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error.starts_with("GET " + request.url + ": ")) << answer.error;
      EXPECT_NE(answer.error.find(c.reason), std::string::npos) << answer.error;
    }
  }
}

TEST_F(ClientTest, KeepsTheContentTypeOfTheAnswer) {
  RecordingServer& server = Server();
  server.setHandler([](const httplib::Request&, httplib::Response& res) {
    // An error status on purpose: the type must be kept then too, so that a caller can tell an
    // HTML error page from a JSON answer.
    res.status = 500;
    res.set_content("<html></html>", "text/html; charset=utf-8");
  });
  HttpRequest r;
  r.url = server.url("/p");
  EXPECT_EQ(Send(r).contentType, "text/html; charset=utf-8");
  EXPECT_EQ(PlainGet(r.url).contentType, "text/html; charset=utf-8");
}

TEST(WireEncoding, HeaderNamesAndJsonBodies) {
  EXPECT_EQ(CanonicalHeaderName("accessToken"), "Accesstoken");
  EXPECT_EQ(CanonicalHeaderName("x-tenant-id"), "X-Tenant-Id");
  EXPECT_EQ(CanonicalHeaderName("AUTHORIZATION"), "Authorization");
  EXPECT_EQ(CanonicalHeaderName("content-md5"), "Content-Md5");
  // Besides sorting the keys, the encoder escapes <, > and & but leaves the slash alone.
  EXPECT_EQ(EncodeJsonBody(nlohmann::json::parse(R"({"b":"</x>&","a":[1,2.5,true]})")),
            R"({"a":[1,2.5,true],"b":"\u003c/x\u003e\u0026"})");
  // Invalid UTF-8 cannot throw from the encoder.
  EXPECT_EQ(EncodeJsonBody(nlohmann::json{{"k", "a\xFF"}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
  // The query has to go in front of the fragment, because what follows "#" is not sent to a
  // server. Without parameters not even a "?" is added.
  EXPECT_EQ(WithQuery("http://h/p#frag", {{"a", "1"}}), "http://h/p?a=1#frag");
  EXPECT_EQ(WithQuery("http://h/p", {}), "http://h/p");
}

}  // namespace
}  // namespace kestrix::api
