// The sign-in pieces that run without the service: the callback server and its
// hand-over, the authorize URL and state, the browser launch, user-info decoding.
#include "api/signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "api/account.h"
#include "api/browser.h"
#include "api/endpoints.h"
#include "support/process.h"
#include "support/result.h"

namespace kestrix::api {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// 32 lower-case hex digits, the same form the test of NewSignInState expects. Near misses are
// built from it: one more "0" at the end makes it too long, and an "f" in place of its first digit
// keeps the length but changes the value.
const std::string STATE = "0123456789abcdef0123456789abcdef";

// A callback server on a free loopback port, trading codes with a stand-in.
class TestServer {
 public:
  // Port 0 lets the system choose, and the port in use is read back from the server, so tests
  // don't collide over a fixed number. Without an exchange of its own, a test gets one that
  // records each code and always succeeds. That lambda holds `this`, so the object has to stay
  // where it was built.
  explicit TestServer(CodeExchange exchange = nullptr, int port = 0) {
    if (!exchange) {
      exchange = [this](const std::string& code) -> util::Result<model::OAuthToken, util::Failure> {
        std::lock_guard<std::mutex> lock(mutex_);
        exchanged_.push_back(code);
        // The code is kept inside the access token, so a test can tell which code was traded:
        // "first" comes back as "user-first".
        return model::OAuthToken{"user-" + code, 86400, "refresh", "bearer", "u1"};
      };
    }
    // value() throws when the server could not listen, so the test ends here instead of running on
    // with no server.
    server_ = CallbackServer::Listen(STATE, port, exchange).value();
    port_ = server_->Port();
  }

  // Stops a server still running and waits for its thread; returns how long that took.
  std::chrono::milliseconds Finish() {
    // A steady clock, since a change of the system time during the wait would distort the result.
    // After this call server_ is null: server() and Outcome() may no longer be used, while port()
    // still answers from its own copy.
    auto start = std::chrono::steady_clock::now();
    server_.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  httplib::Result Get(const std::string& target) {
    httplib::Client client("127.0.0.1", port_);
    // The target goes out exactly as the test wrote it. With the client's own encoding on, escapes
    // such as "%2B" could be altered before they reach the server.
    client.set_url_encode(false);
    return client.Get(target.c_str());
  }
  std::vector<std::string> exchanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanged_;
  }
  // The outcome of the callback that took the sign-in, waited for with a generous bound.
  util::Result<model::OAuthToken, util::Failure> Outcome() {
    auto& outcome = server_->Outcome();
    // The bound turns a callback that never delivers into a reported failure rather than a test
    // run that hangs.
    if (outcome.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no outcome";
      return tl::unexpected(util::Failure{"no outcome"});
    }
    // get() also rethrows an exception stored in the future, which is how a fatal end inside the
    // exchange reaches the calling test.
    return outcome.get();
  }
  CallbackServer& server() { return *server_; }
  int port() const { return port_; }

 private:
  // Members are destroyed in reverse order, so server_ goes first and its thread has ended before
  // the lock and the list that the recording exchange uses disappear. Keep server_ declared after
  // them.
  std::mutex mutex_;
  std::vector<std::string> exchanged_;
  std::unique_ptr<CallbackServer> server_;
  int port_ = 0;
};

// Sends seven requests that must not use up the sign-in, then a right one to the same server.
// Reusing the server matters: it shows that a refusal neither stops it nor settles its outcome.
TEST(CallbackServer, RefusesRequestsWithoutThisStateOrACode) {
  TestServer server;
  const std::string refused[] = {
      "/oauth/callback?code=a",                       // no state
      "/oauth/callback?code=a&state=" + STATE + "0",  // another state
      "/oauth/callback?code=a&state=",                // empty state
      "/oauth/callback?state=" + STATE,               // no code
      "/oauth/callback?code=&state=" + STATE,         // empty code
  };
  for (const auto& target : refused) {
    SCOPED_TRACE(target);
    auto res = server.Get(target);
    // The result is false when no response arrived at all, and reading through it would then be
    // invalid, so this has to end the test before the status is looked at.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Needed for the next check to mean anything: with an empty body, size() - 1 wraps round to
    // npos, which is also what find() returns, and the two would compare equal.
    ASSERT_FALSE(res->body.empty());
    // The first line break must be the last character, so the body is one line and ends with a
    // break.
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << "one line of text";
  }
  auto other = server.Get("/oauth/other?code=a&state=" + STATE);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);

  // A code and state in a form body are not the URL's query.
  httplib::Client client("127.0.0.1", server.port());
  auto form = client.Post("/oauth/callback", "code=a&state=" + STATE, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 400);

  EXPECT_TRUE(server.exchanged().empty());
  // A wait of zero only polls: the future must still be unset after all the refusals.
  EXPECT_NE(server.server().Outcome().wait_for(0s), std::future_status::ready);

  // Still listening: the right request goes through, its first code exchanged.
  auto res = server.Get("/oauth/callback?code=first&state=" + STATE + "&code=second");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<p>success</p>");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  util::Result<model::OAuthToken, util::Failure> token = server.Outcome();
  ASSERT_TRUE(token) << token.error().text;
  EXPECT_EQ(token->AccessToken, "user-first");
  EXPECT_EQ(server.exchanged(), std::vector<std::string>{"first"});
  EXPECT_FALSE(server.server().TakeOver()) << "the callback took the sign-in";
  const int port = server.port();
  server.Finish();
  // The port is closed by now, so the client gets no response and its result is false.
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/oauth/callback"));
}

TEST(CallbackServer, AnyVerbAndEscapedValues) {
  TestServer server;
  httplib::Client client("127.0.0.1", server.port());
  client.set_url_encode(false);
  // Puts the state before the code and uses PUT, so neither the order nor the verb may matter. The
  // code is to be decoded exactly once: "%2B" gives a plus and the bare plus gives a space, hence
  // "a+b c". Decoding twice would lose the plus and give "a b c".
  auto res = client.Put("/oauth/callback?state=" + STATE + "&code=a%2Bb+c", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(server.Outcome());
  EXPECT_EQ(server.exchanged(), std::vector<std::string>{"a+b c"});
}

// An exchange can fail in two ways, by returning a Failure or by throwing, and both must give the
// browser a 500 page and the waiting side the reason. The returned kind is run once for each way
// of showing it, to prove that `shown` travels along with the text.
TEST(CallbackServer, AFailedExchangeShowsAFailurePageAndReachesTheWaitingSide) {
  // Refused by the service: the reason comes back as a value, shown as it asks.
  for (util::Shown shown : {util::Shown::LogLine, util::Shown::PlainLine}) {
    TestServer server([shown](const std::string&) -> util::Result<model::OAuthToken, util::Failure> {
      return tl::unexpected(util::Failure{"the service refused the code: invalid_grant", shown});
    });
    auto res = server.Get("/oauth/callback?code=c&state=" + STATE);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->body.find("success"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("failed"), std::string::npos) << res->body;
    util::Result<model::OAuthToken, util::Failure> outcome = server.Outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "the service refused the code: invalid_grant");
    EXPECT_EQ(outcome.error().shown, shown);
  }
  // A fatal end on the server's side is rethrown on the waiting side.
  TestServer server([](const std::string&) -> util::Result<model::OAuthToken, util::Failure> {
    // Fatal throws an ExitRequest and does not come back, so the lambda needs no return statement.
    util::Fatal("exchange broke");
  });
  auto res = server.Get("/oauth/callback?code=c&state=" + STATE);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  try {
    // Only the exception is of interest. If the call returns normally, the next line records the
    // failure.
    server.Outcome();
    ADD_FAILURE() << "the failure was not handed over";
  } catch (const util::ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(request.shown, util::Shown::LogLine);
    EXPECT_EQ(request.text, "exchange broke");
  }
}

// The callback and TakeOver compete for one sign-in, and whichever comes first wins. Here TakeOver
// wins, so a callback with the right state and a code gets 409 and its code is never traded. The
// opposite order is checked at the end of the refusal test.
TEST(CallbackServer, OnceTakenOverNoCallbackIsExchanged) {
  TestServer server;
  EXPECT_TRUE(server.server().TakeOver());
  EXPECT_FALSE(server.server().TakeOver()) << "taken once";
  auto res = server.Get("/oauth/callback?code=c&state=" + STATE);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_TRUE(server.exchanged().empty());
}

// Opens a bare TCP connection to a loopback port without sending anything. Returns the descriptor,
// which the caller must close, or -1 when the connection is refused.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connections that never finish a request must not hold up the shutdown. Both are opened before
// the real callback and closed only after Finish, so the server has them on its hands the whole
// time.
TEST(CallbackServer, StopGivesOpenConnectionsAtMostASecond) {
  TestServer server;
  int idle = connectTo(server.port());     // never sends anything
  int partial = connectTo(server.port());  // sends half a request
  ASSERT_GE(idle, 0);
  ASSERT_GE(partial, 0);
  const char half[] = "GET /oauth/callback?state=";
  // The array includes its closing NUL, so one is taken off: 26 bytes go out, and no line end
  // among them, which leaves the server waiting for the rest of the request line.
  ASSERT_EQ(write(partial, half, sizeof half - 1), static_cast<ssize_t>(sizeof half - 1));
  auto res = server.Get("/oauth/callback?code=c&state=" + STATE);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(server.Outcome());
  // The extra second and a half over the promised one is slack for a busy machine.
  EXPECT_LT(server.Finish(), 2500ms);
  close(idle);
  close(partial);
}

// The holder listens but never accepts or answers, so a connection to it opens and then stays
// silent. Such a holder has to be counted as another program. Its port field is left zero for the
// system to fill, and getsockname tells which port it became.
TEST(CallbackServer, PortInUseIsFatalWithTheSystemTextAndAHint) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  auto server = CallbackServer::Listen(
      STATE, port, [](const std::string&) { return util::Result<model::OAuthToken, util::Failure>{}; });
  ASSERT_FALSE(server) << "listening on a taken port";
  EXPECT_EQ(server.error().trouble, PortTrouble::OtherProgram);
  EXPECT_EQ(server.error().failure.shown, util::Shown::LogLine);
  EXPECT_EQ(server.error().failure.text,
            "listen on 127.0.0.1:" + std::to_string(port) +
                ": Address already in use (the sign-in needs this port: stop the program "
                "that holds it)");
  close(holder);
}

// The same clash of ports as with a foreign holder, but this time the holder is a callback server,
// so the trouble and the text differ. The attempt must also leave the first server able to finish
// its own sign-in.
TEST(CallbackServer, ASecondSignInOnTheSamePortEndsAtOnce) {
  TestServer first;
  auto second = CallbackServer::Listen(STATE, first.port(), [](const std::string&) {
    return util::Result<model::OAuthToken, util::Failure>{};
  });
  ASSERT_FALSE(second) << "two sign-ins listen on one port";
  EXPECT_EQ(second.error().trouble, PortTrouble::AnotherSignIn);
  EXPECT_EQ(second.error().failure.shown, util::Shown::LogLine);
  EXPECT_EQ(second.error().failure.text, "another sign-in is waiting for its browser on this machine");
  // The first one still gets its callback.
  auto res = first.Get("/oauth/callback?code=c&state=" + STATE);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(first.Outcome());
}

// The holder of the port is asked who it is: an HTTP server that is not a
// sign-in, even one that answers on the callback's path, is another program.
TEST(CallbackServer, AnHttpServerThatIsNoSignInIsAnotherProgram) {
  httplib::Server holder;
  holder.Get("/oauth/callback", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Server", "nginx");
    res.set_content("hello", "text/plain");
  });
  // Binding comes before the thread starts, so the port is known here and connections can already
  // queue on it.
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { holder.listen_after_bind(); });
  while (!holder.is_running()) std::this_thread::sleep_for(1ms);
  auto server = CallbackServer::Listen(
      STATE, port, [](const std::string&) { return util::Result<model::OAuthToken, util::Failure>{}; });
  // Stopped and joined before the first assertion: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the whole process.
  holder.stop();
  serving.join();
  ASSERT_FALSE(server) << "listening on a taken port";
  EXPECT_EQ(server.error().trouble, PortTrouble::OtherProgram);
  EXPECT_TRUE(
      server.error().failure.text.ends_with("(the sign-in needs this port: stop the program that holds it)"))
      << server.error().failure.text;
}

TEST(SignIn, PastedAddressMustCarryThisStateAndACode) {
  const std::string base = "http://127.0.0.1/oauth/callback?";
  struct Case {
    std::string address;
    std::optional<std::string> code;  // none: refused
    std::string failure;
  };
  // The state is judged before the code: the empty address lacks both and is told about the state.
  // The second row packs in three rules: values are decoded, the first of two codes counts, and
  // the fragment is not part of a value. An empty code is refused with the same words as an absent
  // one.
  const Case cases[] = {
      {base + "code=c1&state=" + STATE, "c1", ""},
      {base + "state=" + STATE + "&code=a%2Bb+c&code=second#frag", "a+b c", ""},
      {base + "code=c1", std::nullopt,
       "the pasted address carries no sign-in state: paste the whole address your browser was sent to"},
      {"", std::nullopt,
       "the pasted address carries no sign-in state: paste the whole address your browser was sent to"},
      {base + "code=c1&state=f" + STATE.substr(1), std::nullopt,
       "the pasted address belongs to another sign-in: paste the address of this one"},
      {base + "state=" + STATE, std::nullopt, "the pasted address carries no authorization code"},
      {base + "state=" + STATE + "&code=", std::nullopt, "the pasted address carries no authorization code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    util::Result<std::string> code = PastedCode(c.address, STATE);
    if (c.code) {
      EXPECT_EQ(code.value_or("(refused)"), *c.code);
    } else {
      EXPECT_EQ(testing::FailureOf(code), c.failure);
    }
  }
}

// Names under .test are reserved and don't resolve publicly, so nothing here can reach a real
// service. The third and fourth values are the ones that appear in the authorize URL.
const Endpoints kEndpoints{"https://open.test", "https://account.test",
                           "https://account.test/oauth/authorize", "5f3c8a1e9b2d4c6a7e0f1b3d",
                           "https://store.test"};

TEST(SignIn, AuthorizeUrlCarriesStateAfterAppId) {
  // The redirect address is expected unescaped and without a port, whatever port a callback server
  // listens on.
  EXPECT_EQ(authorizeUrl(kEndpoints, "abc"),
            "https://account.test/oauth/authorize?redirect_uri=http://127.0.0.1/oauth/callback"
            "&app_id=5f3c8a1e9b2d4c6a7e0f1b3d&state=abc");
  EXPECT_TRUE(testing::IsLowerHex(BuiltInEndpoints().AppId, 24));
}

// 32 hex digits of 4 bits each make the 128 bits. Two draws being equal by chance is too unlikely
// to matter.
TEST(SignIn, StateIs128RandomBitsInHex) {
  std::string a = NewSignInState().value(), b = NewSignInState().value();
  EXPECT_TRUE(testing::IsLowerHex(a, 32)) << a;
  EXPECT_NE(a, b);
}

TEST(SignIn, BrowserThatCannotStartOrFailsLaterIsLoggedWithTheUrl) {
  const std::string logged =
      "Failed to navigate to your browser, please copy and paste the URL in your browser "
      "to open it manually: \n" +
      authorizeUrl(kEndpoints, "s1") + "\n";
  const util::Clock clock = util::SystemClock();
  std::ostringstream err;
  // No such program exists, so the launch fails at once and the address is logged before the call
  // returns.
  NavigateToAuthPage(kEndpoints, "s1", SystemBrowser("/nonexistent/browser", ""), err, clock);
  EXPECT_EQ(testing::WithoutLogPrefix(err.str()), logged);

  // A browser that started but ends unsuccessfully is reported when it ends.
  // It started: the address is given in case it never shows the page.
  std::ostringstream later;
  std::function<void()> failedLater;
  NavigateToAuthPage(
      kEndpoints, "s1",
      [&](const std::string&, std::function<void()> onFailure) -> util::Result<> {
        // Keeps the callback and reports success, so the test can decide when the browser "ends".
        failedLater = std::move(onFailure);
        return {};
      },
      later, clock);
  const std::string hint = "If the browser does not open, visit: " + authorizeUrl(kEndpoints, "s1") + "\n";
  EXPECT_EQ(later.str(), hint);
  // Calling an empty std::function would throw, so the test stops here if no callback was handed
  // over.
  ASSERT_TRUE(failedLater);
  failedLater();
  EXPECT_EQ(testing::WithoutLogPrefix(later.str().substr(hint.size())), logged);
}

TEST(SignIn, BrowserGetsTheUrlAsOneArgumentAndNoInheritedSockets) {
  TempDir dir;
  const std::string script = dir / "browser.sh";
  // The script writes to a side file and then renames it. A rename within one folder is atomic, so
  // once `report` exists it is complete and the polling loop can't read half of it.
  const std::string report = dir / "report";
  // Reports its arguments and how many sockets it holds, then marks itself done.
  testing::WriteFile(
      script,
      "#!/bin/sh\n"
      "n=0; for f in /proc/$$/fd/*; do case $(readlink \"$f\") in socket:*) n=$((n+1));; esac; done\n"
      "printf '%s|%s|%s' \"$#\" \"$1\" \"$n\" > '" +
          report +
          ".tmp'\n"
          "mv '" +
          report + ".tmp' '" + report + "'\n");
  chmod(script.c_str(), 0755);
  int sock = socket(AF_INET, SOCK_STREAM, 0);  // inheritable unless the launch closes it
  ASSERT_GE(sock, 0);
  // The reaper thread outlives this test when the browser does.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // Holds spaces, a command substitution and a semicolon. If the launch went through a shell, the
  // address would be split or run. The expected report starts with "1|" and the whole URL, so it
  // must have arrived as a single argument.
  const std::string url = authorizeUrl(kEndpoints, "s2 $(touch x) ;");
  EXPECT_EQ(kestrix::testing::FailureOf(SystemBrowser(script, "")(url, [failed] { *failed = true; })),
            std::nullopt);
  // Waits at most 500 times 10 ms, about five seconds, since the launch doesn't wait for the
  // script to end.
  for (int i = 0; i < 500 && access(report.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  close(sock);
  EXPECT_EQ(testing::ReadFile(report), "1|" + url + "|0");
  EXPECT_FALSE(*failed);
}

TEST(SignIn, DecodesUserInfo) {
  struct Case {
    std::string body;
    bool ok;
    UserInfo want;
  };
  // Member names match in any capitalisation, a null or absent object leaves the fields empty, and
  // unknown members are skipped. Refused are text that isn't JSON, trailing characters after the
  // value, and a value of the wrong type at the top, in "result" or in a field.
  const Case cases[] = {
      {R"({"result":{"_user_id":"u1","name":"Ann","username":"ann"},"code":0})", true, {"u1", "Ann", "ann"}},
      {R"({"RESULT":{"Name":"Bo","extra":1}})", true, {"", "Bo", ""}},
      // Both members fill the one field, in document order.
      {R"({"result":{"name":"exact","NAME":"folded"}})", true, {"", "folded", ""}},
      {R"({"result":{"NAME":"folded","name":"exact"}})", true, {"", "exact", ""}},
      {R"({"result":null})", true, {}},
      {"null", true, {}},
      {"{}", true, {}},
      {"<html>oops</html>", false, {}},
      {R"({"result":"x"})", false, {}},
      {R"({"result":{"name":5}})", false, {}},
      {"[]", false, {}},
      {R"({"result":{}} x)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    UserInfo info;
    std::optional<std::string> error = kestrix::testing::FailureOf(decodeUserInfo(c.body, info));
    EXPECT_EQ(!error.has_value(), c.ok);
    // After a refusal the contents of `info` are not looked at, so nothing is promised about them.
    if (c.ok) {
      EXPECT_EQ(info.UserId, c.want.UserId);
      EXPECT_EQ(info.Name, c.want.Name);
      EXPECT_EQ(info.Username, c.want.Username);
    }
  }
}

}  // namespace
}  // namespace kestrix::api
