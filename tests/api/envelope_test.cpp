// The catalogue request routine and the application token: how each kind of
// answer ends, the envelope's raw payload, path segments.
#include "api/envelope.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "api/account.h"
#include "api/app_token.h"
#include "api/catalogue.h"
#include "api/http.h"
#include "failure_text.h"
#include "servers.h"
#include "support/object_text.h"
#include "support/result.h"

namespace kestrix::api {
namespace {

using testing::Capture;
using testing::ClientTest;
using testing::FailureTextOf;
using testing::ObjectText;
using testing::ObjectTextOf;
using testing::Outcome;
using testing::RawServer;
using testing::RecordingServer;
using util::Shown;

// Not JSON from its first character on, like the error page of a gateway.
const std::string kHtml = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>";

// A server that answers every request with `status` and `body`.
void Answer(RecordingServer& server, int status, std::string body) {
  // Status and body are captured by value because the handler runs on later requests, after this
  // function has returned.
  server.setHandler([status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

// Takes the message from the JSON library itself, so the expected texts follow its wording instead
// of repeating it. Text that parses gives "no error".
std::string ParseErrorOf(const std::string& text) {
  try {
    nlohmann::json parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "no error";
}

// The reader's text as a failure shows it: without the reader's quote of the answer.
std::string ReasonOf(const std::string& text) {
  std::string error = ParseErrorOf(text);
  // For a message without that quote, find gives npos and substr keeps the whole message.
  return error.substr(0, error.find("; last read:"));
}

// The fatal text of a GET whose JSON answer (as RecordingServer sends it) cannot be read.
std::string Unreadable(const std::string& url, int status, const std::string& reason) {
  return "cannot read the answer to GET " + url + " (HTTP status " + std::to_string(status) +
         ", content type \"application/json\"): " + reason;
}

void ExpectExit(const Outcome& o, Shown shown, const std::string& text) {
  // ASSERT_TRUE leaves this helper alone, so the calling test carries on after a failure. It also
  // keeps the lines below from reading an exit that is not there.
  ASSERT_TRUE(o.exit) << "returned " << o.value.value_or("");
  EXPECT_EQ(o.exit->status, 1);
  EXPECT_EQ(o.exit->shown, shown);
  EXPECT_EQ(o.exit->text, text);
}

TEST_F(ClientTest, OnlyTheBodyDecidesHowACatalogueCallEnds) {
  RecordingServer& server = Server();
  const std::string url = server.url("/openapi/step/s");
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> payload;  // set: returned, the object as ObjectText writes it
    Shown shown;                         // otherwise: how the end is shown
    std::string text;
  } cases[] = {
      {400, R"({"successful":false,"errorMsg":"x"})", std::nullopt, Shown::PlainLine, "x"},
      {200, R"({"successful":false,"errorCode":"E9","errorMsg":"x"})", std::nullopt, Shown::PlainLine, "x"},
      {200, R"({"errorMsg":"no verdict"})", std::nullopt, Shown::PlainLine, "no verdict"},
      // Without a message the line says which request failed, rather than nothing.
      {200, R"({})", std::nullopt, Shown::PlainLine,
       "GET " + url + " failed with HTTP status 200 and no error message"},
      {503, "null", std::nullopt, Shown::PlainLine,
       "GET " + url + " failed with HTTP status 503 and no error message"},
      {200, R"({"successful":null,"errorMsg":null})", std::nullopt, Shown::PlainLine,
       "GET " + url + " failed with HTTP status 200 and no error message"},
      {400, R"({"successful":false,"errorCode":"E7","errorMsg":""})", std::nullopt, Shown::PlainLine,
       "GET " + url + " failed with HTTP status 400 and no error message (error code \"E7\")"},
      {500, R"({"successful":true,"object":{"a" : [1, 2]},"extra":1})", R"({"a":[1,2]})", {}, ""},
      {200, R"({"successful":true,"object":null})", "null", {}, ""},
      {200, R"({"successful":true})", "", {}, ""},
      {200, R"({"successful":true,"object":"x","object":[3]})", "[3]", {}, ""},
      {502, kHtml, std::nullopt, Shown::LogLine, Unreadable(url, 502, ReasonOf(kHtml))},
      {200, "", std::nullopt, Shown::LogLine, Unreadable(url, 200, ReasonOf(""))},
      {200, R"({"successful":true,"object":)", std::nullopt, Shown::LogLine,
       Unreadable(url, 200, ReasonOf(R"({"successful":true,"object":)"))},
      {200, R"({"successful":"yes"})", std::nullopt, Shown::LogLine,
       Unreadable(url, 200, "[json.exception.type_error.302] type must be boolean, but is string")},
      {200, R"({"successful":false,"errorMsg":7})", std::nullopt, Shown::LogLine,
       Unreadable(url, 200, "[json.exception.type_error.302] type must be string, but is number")},
      {200, R"([{"successful":true}])", std::nullopt, Shown::LogLine,
       Unreadable(url, 200, "[json.exception.type_error.302] type must be object, but is array")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    Answer(server, c.status, c.body);
    Outcome o = Capture([&] { return EcGet(Service(), url, {}); });
    if (c.payload) {
      EXPECT_FALSE(o.exit) << o.exit->text;
      EXPECT_EQ(o.value, "");
      EXPECT_EQ(ObjectTextOf(c.body).value_or("(unreadable)"), *c.payload);
    } else {
      ExpectExit(o, c.shown, c.text);
    }
  }
}

// The step requests read the whole answer in one go, and must end and decode
// exactly as a request whose object's text goes to the step decoders.
TEST_F(ClientTest, StepRequestsEndAndDecodeAsTheObjectsDecodersDo) {
  RecordingServer& server = Server();
  const std::string url = server.url("/openapi/step");
  const std::string steps = R"([{"sign":"a","ID":2,"version":1.5},5,{"Sign":"b","sign":"c"}])";
  const std::string bodies[] = {
      R"({"successful":true,"object":)" + steps + "}",
      "\xEF\xBB\xBF{\"successful\":true,\"object\":" + steps + "}",
      R"({"successful":true,"object":{"sign":"a"},"object":)" + steps + "}",
      R"({"successful":true,"object":{"sign":"a","id":3}})",
      R"({"successful":true,"object":null})",
      R"({"successful":true})",
      R"({"object":[{"sign":"a"}],"successful":false,"errorMsg":"refused"})",
      R"({"successful":true,"object":[{"sign":"a"}],"errorMsg":7})",
      R"({"successful":true,"object":[],"errorCode":false})",
      R"({"successful":true,"object":[{"sign":"a","stepYaml":"\q"}]})",
      R"({"successful":true,"object":[{"sign":"a"},{"x":123456789012345678901234567890}]})",
      R"({"successful":true,"object":[{"sign":"a"},)" + std::string(2000, '[') + std::string(2000, ']') +
          "]}",
      kHtml,
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Answer(server, 200, body);
    Outcome object = Capture([&] { return EcPost(Service(), url, {}); });
    Outcome list = Capture([&] { return testing::StepsJson(EcPostSteps(Service(), url, {})); });
    Outcome one = Capture([&] { return testing::StepsJson(EcGetStep(Service(), url, {})); });
    if (object.exit) {
      ExpectExit(list, object.exit->shown, object.exit->text);
      ASSERT_TRUE(one.exit);
      EXPECT_EQ(one.exit->shown, object.exit->shown);
      continue;
    }
    const std::string objectText = ObjectTextOf(body).value();
    EXPECT_EQ(list.value, EncodeStepsJson(DecodeSteps(objectText)));
    EXPECT_EQ(one.value, EncodeStepJson(DecodeStep(objectText)));
  }
}

// A view that shows a few fields gets those alone, with or without a
// byte-order mark; the member names match them as they match every field.
TEST_F(ClientTest, StepRequestsKeepOnlyTheWantedFields) {
  RecordingServer& server = Server();
  const std::string url = server.url("/openapi/step");
  const std::string step =
      R"({"id":1,"SIGN":"a","name":"n","description":"d","image":"i","gmtCreate":5,"gmtModified":6,)"
      R"("stepYaml":"y","owner":"o","access":"public","status":"OK","Version":3})";
  const StepFields wanted = StepFieldsNamed({"sign", "version"});
  model::Step expected;
  expected.Sign = "a";
  expected.Version = 3;
  for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
    SCOPED_TRACE(bom.empty() ? "no byte-order mark" : "byte-order mark");
    Answer(server, 200, bom + R"({"successful":true,"object":[)" + step + "]}");
    Outcome list = Capture([&] { return testing::StepsJson(EcPostSteps(Service(), url, {}, wanted)); });
    EXPECT_EQ(list.value, EncodeStepsJson({expected}));
    Answer(server, 200, bom + R"({"successful":true,"object":)" + step + "}");
    Outcome one = Capture([&] { return testing::StepsJson(EcGetStep(Service(), url, {}, wanted)); });
    EXPECT_EQ(one.value, EncodeStepJson(expected));
  }
}

// Transport failures end with the client's text, a body that broke off with
// the JSON reader's text about what did arrive.
TEST_F(ClientTest, MisbehavingServersEndFatallyWithTheirReason) {
  // A port with nobody listening: bind, note it, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/openapi/step";
  ::close(fd);

  RecordingServer& loop = Server();
  loop.setHandler([](const httplib::Request&, httplib::Response& res) { res.set_redirect("/again"); });
  RawServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"successful\":true,\"object\":[1,",
                      false);
  RawServer hangsUp("", false);
  RawServer gibberish("SSH-2.0-OpenSSH_9.2\r\n\r\n", false);

  struct Case {
    const char* name;
    std::string url;
    std::string reason;  // a part of the text that names what went wrong
  } cases[] = {
      {"refused", refused, "onnect"},
      {"redirect loop", loop.url("/again"), "redirects"},
      {"truncated", truncated.url("/openapi/step"), "[json.exception.parse_error.101]"},
      {"hangs up", hangsUp.url("/openapi/step"), "Empty reply"},
      {"not http", gibberish.url("/openapi/step"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Capture([&] { return EcPost(Service(), c.url, {}); });
    ASSERT_TRUE(o.exit);
    EXPECT_EQ(o.exit->status, 1);
    EXPECT_EQ(o.exit->shown, Shown::LogLine);
    EXPECT_FALSE(o.exit->text.empty());
    EXPECT_NE(o.exit->text.find(c.reason), std::string::npos) << o.exit->text;
  }
}

TEST_F(ClientTest, ASilentServerIsGivenUpAtTheRequestLimit) {
  // Unlike the server that hangs up, this one sends nothing and leaves the client waiting, so the
  // time limit has to end the request.
  RawServer silent("", true);
  ClientSettings quick;
  quick.requestTimeout = std::chrono::milliseconds(1500);
  // The short limit must be in place before the request is made, or the wait would run to whatever
  // limit the client had before.
  UseClient({}, quick);
  // A steady clock, so that setting the system time during the wait cannot bend the measurement.
  auto start = std::chrono::steady_clock::now();
  Outcome o = Capture([&] { return EcGet(Service(), silent.url("/openapi/step/s"), {}); });
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(o.exit);
  EXPECT_EQ(o.exit->shown, Shown::LogLine);
  EXPECT_NE(o.exit->text.find("timed out"), std::string::npos) << o.exit->text;
  // 100 ms below the limit of 1500, so a timer that fires slightly early passes while a request
  // that fails at once does not.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  // Far above the limit, to leave room for a busy machine, yet it still catches a client that
  // ignores the setting.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// As with catalogue calls the body decides, so status 500 with a true verdict yields a token. An
// object that is missing or not a string gives an empty token, not a failure. A token with a line
// break is refused, since it could not go into a request header without starting another one.
TEST_F(ClientTest, ApplicationTokenComesFromTheEnvelope) {
  RecordingServer& server = Server();
  struct Case {
    int status;
    std::string body;
    // Set: the token returned, which may be empty. Unset: the call must end with the text in
    // `fatal`.
    std::optional<std::string> token;
    std::string fatal;
  } cases[] = {
      {200, R"({"successful":true,"object":"app-123"})", "app-123", ""},
      {500, R"({"successful":true,"object":"\u0061pp"})", "app", ""},
      {200, R"({"successful":true,"object":42})", "", ""},
      {200, R"({"successful":true})", "", ""},
      {200, R"({"successful":false,"errorCode":"E1","errorMsg":"nope"})", std::nullopt,
       "failed to get application token: [E1] nope"},
      {200, R"({"errorMsg":"m"})", std::nullopt, "failed to get application token: [] m"},
      {200, R"({"successful":true,"object":"tok\r\nX-Evil: 1"})", std::nullopt,
       "the application token from GET " + server.url("/openapi/app-token") + " holds control characters"},
      {200, kHtml, std::nullopt, Unreadable(server.url("/openapi/app-token"), 200, ReasonOf(kHtml))},
  };
  // Set once for the whole table: the address stays the same and each round replaces just the
  // answer.
  ServiceAt(server.url(""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer(server, c.status, c.body);
    Outcome o = Capture([&] { return ApplicationAccessToken(Service()); });
    if (c.token) {
      EXPECT_EQ(o.value, c.token);
    } else {
      ExpectExit(o, Shown::LogLine, c.fatal);
    }
    // Checked for the failing cases too, because the request goes out before its answer can be
    // judged.
    auto a = server.last();
    EXPECT_EQ(a.method, "GET");
    EXPECT_EQ(a.target, "/openapi/app-token");
    // This request is the one that obtains the application token, so it must go out with neither
    // token header.
    EXPECT_FALSE(a.has("Accesstoken"));
    EXPECT_FALSE(a.has("Authorization"));
  }

  RawServer hangsUp("", false);
  // Moves the service to a server that closes without a reply. That failure has no envelope, and
  // the client's own text must come through.
  ServiceAt(hangsUp.url(""));
  Outcome o = Capture([&] { return ApplicationAccessToken(Service()); });
  ASSERT_TRUE(o.exit);
  EXPECT_EQ(o.exit->shown, Shown::LogLine);
  EXPECT_NE(o.exit->text.find("Empty reply"), std::string::npos) << o.exit->text;
}

// Every decoder of a service answer fails through one text: which answer, its
// status and content type, and never the bytes the reader stopped in (here a
// token cut short).
TEST_F(ClientTest, UnreadableAnswersAreNamedWithoutTheirBytes) {
  RecordingServer& server = Server();
  ServiceAt(server.url(""));
  StoreConfig(R"({"userToken":{"access_token":"user-tok"}})");
  const std::string cutShort = R"({"successful":true,"access_token":"tok-SECRET-)";
  struct Case {
    const char* path;
    std::function<std::optional<std::string>()> call;
  } cases[] = {
      {"/openapi/app-token", [&] { return FailureTextOf(ApplicationAccessToken(Service())); }},
      {"/openapi/step/s", [&] { return FailureTextOf(EcGet(Service(), server.url("/openapi/step/s"), {})); }},
      {"/qms/user/v1/oauth/token", [&] { return FailureTextOf(ExchangeUserToken(Service(), "code-1")); }},
      {"/qms/user/v1/oauth/users/info", [&] { return FailureTextOf(GetUserInfo(Service())); }},
      {"/openapi/orgs", [&] { return FailureTextOf(GetOrgList(Service())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string target = c.path;
    server.setHandler([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == target) {
        res.status = 502;
        res.set_content(cutShort, "text/html");
      } else {
        res.set_content(R"({"successful":true,"object":"app-tok"})", "application/json");
      }
    });
    std::string text;
    try {
      text = c.call().value_or("returned without an error");
    } catch (const util::ExitRequest& e) {
      text = e.text;
    }
    const std::string method = target.starts_with("/qms") ? "POST " : "GET ";
    EXPECT_TRUE(
        text.starts_with("cannot read the answer to " + method + server.url(c.path) +
                         " (HTTP status 502, content type \"text/html\"): [json.exception.parse_error"))
        << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("last read"), std::string::npos) << text;
  }
}

// The object reader is handed the very value the JSON reader keeps, wherever
// the key stands and whatever its text holds.
TEST(DecodeGenericResponse, ObjectIsTheValueTheReaderKeeps) {
  const char* documents[] = {
      R"({"object":1})",
      R"({"object":-1.5e3})",
      R"({"object":12,"x":1})",
      R"({"object":true })",
      R"(  {"a":{"object":"inner"},"b":["object",{"object":3}],"object" : [ 1 , "}" ] , "c":"]"}  )",
      R"({"object":"first","object":{"x":"second"}})",
      R"({"obj\u0065ct":true})",
      R"({"x":"\"{[\\","object":"a\"b\\"})",
      "\xEF\xBB\xBF{\"object\":\t-1.5e3\n}",
      R"({"\ud83d\ude00":0,"object":"\ud83d\ude00"})",
      R"({"object":{"object":{"object":null}}})",
      R"({"object":[[],{}],"object":null})",
      R"({"object":"first","x":{"object":2},"object":[ "}" ,null]})",
  };
  for (const char* doc : documents) {
    SCOPED_TRACE(doc);
    util::Result<std::string> object = ObjectTextOf(doc);
    ASSERT_TRUE(object);
    EXPECT_EQ(nlohmann::json::parse(*object), nlohmann::json::parse(doc)["object"]);
  }
  // Exact values, with or without a byte-order mark before the answer.
  struct Exact {
    std::string body, object;
  } exact[] = {
      {R"({"object" :  {"b": 1, "a": [ ]} })", R"({"b":1,"a":[]})"},
      {"{\"object\"\r\n:\t-0.5E+2\n,\"z\":0}", "-0.5E+2"},
      {R"({"object":7})", "7"},
      {R"({"object":"x\"y" ,"z":1})", R"("x\"y")"},
      {R"({"object":false})", "false"},
      {R"({"object":[1,{"a":[]}] })", R"([1,{"a":[]}])"},
      {R"({"object":"first","x":{"object":2},"object":[ "}" ,null]})", R"(["}",null])"},
      {R"({"object":"a\"b\\"})", R"("a\"b\\")"},
      {R"({"object":1})", "1"},
  };
  for (const auto& e : exact) {
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
      SCOPED_TRACE(bom + e.body);
      EXPECT_EQ(ObjectTextOf(bom + e.body), e.object);
    }
  }

  // No such key: no object. Not an object, or not JSON: the reader's error.
  for (const char* doc : {R"({"objects":1,"Object":2})", R"({})", "null"}) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(ObjectTextOf(doc), "");
  }
  for (const char* doc :
       {R"([{"object":1}])", R"("object")", R"({"object":[1,2)", R"({"object)", R"({"object":"\)", "", "{",
        "{\"a\"", "{\"a\":", R"({"object":1 2})", R"({"object":1}})"}) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(DecodeGenericResponse(doc, ObjectText()));
  }
}

// The members the envelope reads: of repeated keys the last counts, a null
// answer or member leaves them empty, escapes are read, and every value is
// checked, kept or not.
TEST(DecodeGenericResponse, MembersAsTheReaderReadsThem) {
  auto envelope = DecodeGenericResponse(
      R"({"successful":false,"errorMsg":"old","errorCode":null,"errorMsg":"new","object":null,"successful":true})",
      ObjectText());
  ASSERT_TRUE(envelope);
  EXPECT_TRUE(envelope->Successful);
  EXPECT_EQ(envelope->ErrorMsg, "new");
  EXPECT_EQ(envelope->ErrorCode, "");
  EXPECT_EQ(envelope->Object, "null");

  for (const char* null : {"null", " null \r\n"}) {
    envelope = DecodeGenericResponse(null, ObjectText());
    ASSERT_TRUE(envelope) << null;
    EXPECT_FALSE(envelope->Successful);
    EXPECT_EQ(envelope->ErrorMsg, "");
    EXPECT_EQ(envelope->Object, "");
  }

  auto escaped = DecodeGenericResponse(R"({"errorMsg":"a\"b\\c\/d\b\f\n\r\t\u00e9\uD83D\uDE00"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->ErrorMsg, "a\"b\\c/d\b\f\n\r\t\u00e9\U0001F600");
  escaped = DecodeGenericResponse(R"({"err\u006frMsg":"x"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->ErrorMsg, "x");

  const std::string refused[] = {
      "{\"successful\":tru}",
      R"({"successful":"yes"})",
      R"({"errorMsg":1})",
      R"({"errorCode":[]})",
      "[]",
      "7",
      "null5 ",
      "null5\r\r",
      "nullx\n",
      R"({"successful":true}})",
      R"({"successful":true} {})",
      R"({"errorMsg":"\q"})",
      R"({"errorMsg":"\u12G4"})",
      R"({"errorMsg":"\uD800"})",
      R"({"errorMsg":"\uD800\u0041"})",
      R"({"errorMsg":"\uDC00"})",
      R"({"x":{"y":["\x"]}})",
      R"({"x":[1,]})",
      R"({"x":nul})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x" 1})",
      R"({"object":"a","name":"n":"E1"})",
  };
  for (const std::string& body : refused) EXPECT_FALSE(DecodeGenericResponse(body)) << body;
}

// Well-formed answers at the edges of JSON: a byte-order mark, a whole number
// beyond 64 bits, deep nesting.
TEST(DecodeGenericResponse, WellFormedTextsAtTheEdges) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  for (const std::string& body :
       {std::string("\xEF\xBB\xBF{\"successful\":true,\"object\":[1]}"),
        std::string(R"({"successful":true,"n":123456789012345678901234567890,"object":[1]})"),
        R"({"successful":true,"x":)" + deep + R"(,"object":[1]})"}) {
    auto envelope = DecodeGenericResponse(body, ObjectText());
    ASSERT_TRUE(envelope) << body;
    EXPECT_TRUE(envelope->Successful) << body;
    EXPECT_EQ(envelope->Object, "[1]") << body;
  }
}

TEST(DecodeGenericResponse, DeepNestingNeedsNoDeepStack) {
  const std::size_t depth = 200000;
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  auto envelope = DecodeGenericResponse(R"({"successful":true,"object":)" + nested + "}", ObjectText());
  ASSERT_TRUE(envelope);
  EXPECT_TRUE(envelope->Successful);
  EXPECT_EQ(envelope->Object, nested);

  // The account answers are read from the same events, keeping no more than their records.
  UserInfo info;
  ASSERT_TRUE(decodeUserInfo(R"({"x":)" + nested + R"(,"result":{"name":"n"}})", info));
  EXPECT_EQ(info.Name, "n");
}

// A step request reads the steps from the same reading as the envelope, at any depth.
TEST_F(ClientTest, StepRequestsNeedNoDeepStack) {
  RecordingServer& server = Server();
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  Answer(server, 200, R"({"successful":true,"object":[{"sign":"a","x":)" + nested + R"(},)" + nested + "]}");
  Outcome list =
      Capture([&] { return testing::StepsJson(EcPostSteps(Service(), server.url("/openapi/step"), {})); });
  model::Step a;
  a.Sign = "a";
  EXPECT_EQ(list.value, EncodeStepsJson({a, model::Step{}}));
}

// Letters, digits and - _ . ~ stay, and the other bytes become a percent sign with two hex digits;
// a two-byte character therefore gives two escapes. Dots are escaped when the whole sign is "." or
// "..", which a path would resolve away, but "..." stays. The zero byte needs the explicit length
// 5, or the string would end at it.
TEST(EscapePathSegment, KeepsASignInsideItsSegment) {
  struct Case {
    std::string sign;
    std::string segment;
  } cases[] = {
      {"my-step_1.0~beta", "my-step_1.0~beta"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"100%", "100%25"},
      {"two words", "two%20words"},
      {"\xC3\xA9", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a+b;c=d&e", "a%2Bb%3Bc%3Dd%26e"},
      {std::string("nul\0x", 5), "nul%00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.sign), c.segment) << c.sign;
}

}  // namespace
}  // namespace kestrix::api
