#include "api/signin.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "api/account.h"
#include "api/loopback.h"
#include "util/failure.h"
#include "util/text.h"

namespace kestrix::api {

namespace {

constexpr const char* CALLBACK_PATH = "/oauth/callback";
constexpr const char* REDIRECT_URI = "http://127.0.0.1/oauth/callback";
constexpr const char* CALLBACK_HOST = "127.0.0.1";
constexpr const char* SUCCESS_PAGE = "<p>success</p>";
// Connections still at work when the server stops get this long, in seconds:
// it bounds the keep-alive wait and every read and write.
constexpr int STOP_GRACE_SECONDS = 1;

// ---- the callback server ----------------------------------------------------

// What the handler of one callback server shares across connections.
struct CallbackSession {
  std::string state;
  TokenHandler userTokenHandler;
  CodeExchange exchange;
  DoneChannel& done;
  std::function<void()> stop;
  std::atomic<bool> claimed{false};
};

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The first value of `key` in the query of the request URL, empty when none.
std::string firstQueryValue(const QueryValues& query, const std::string& key) {
  auto first = query.lower_bound(key);  // equal keys keep their order; find may return any of them
  return first == query.end() || first->first != key ? std::string() : first->second;
}

LoopbackReply plainReply(int status, const std::string& line) {
  return LoopbackReply{status, "text/plain; charset=utf-8", line + "\n", nullptr};
}

LoopbackReply handleCallback(const QueryValues& query, CallbackSession& session) {
  // A request that does not carry this sign-in's state did not come from the
  // authorize page we opened: nothing of it is used.
  if (!sameSecret(firstQueryValue(query, "state"), session.state)) {
    return plainReply(400, "This request does not belong to the sign-in the terminal is waiting for.");
  }
  const std::string code = firstQueryValue(query, "code");
  if (code.empty()) {
    return plainReply(400,
                      "This request carries no authorization code; the terminal is still waiting for the sign-in.");
  }
  // One code per sign-in: the gate receives once.
  if (session.claimed.exchange(true)) return plainReply(409, "This sign-in is already complete.");

  std::exception_ptr failure;
  try {
    model::OAuthToken token = session.exchange(code);
    session.userTokenHandler(token);
  } catch (...) {
    failure = std::current_exception();
  }

  LoopbackReply reply{200, "text/html; charset=utf-8", SUCCESS_PAGE, nullptr};
  if (failure) reply = plainReply(500, "The sign-in failed; the terminal tells why.");
  // The server is stopped and the gate told once the reply has gone out.
  // The failure moves on to the gate: no copy stays with the reply, whose
  // destruction on the connection's thread must not touch what the gate holds.
  reply.afterSent = [&session, failure]() mutable {
    session.stop();
    if (failure) {
      session.done.Fail(std::exchange(failure, nullptr));
    } else {
      session.done.Send(true);
    }
  };
  return reply;
}

std::string listenError(int port, int err) {
  std::string text = "listen on " + std::string(CALLBACK_HOST) + ":" + std::to_string(port) + ": " +
                     (err != 0 ? std::strerror(err) : "the port cannot be used");
  if (err == EACCES || err == EPERM) {
    return text +
           " (the sign-in needs this port: run as root, or allow it with "
           "sysctl net.ipv4.ip_unprivileged_port_start=" +
           std::to_string(port) + ")";
  }
  if (err == EADDRINUSE) return text + " (the sign-in needs this port: stop the program that holds it)";
  return text + " (the sign-in needs this port to receive the browser's callback)";
}

std::exception_ptr fatalError(const std::string& message) {
  return std::make_exception_ptr(util::ExitRequest{1, util::Shown::LogLine, message});
}

std::string navigateFailure(const std::string& url) {
  return "Failed to navigate to your browser, please copy and paste the URL in your browser to open it "
         "manually: \n" +
         url;
}

}  // namespace

// ---- DoneChannel ------------------------------------------------------------

void DoneChannel::Listening(int port, std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  listening_ = true;
  port_ = port;
  stop_ = std::move(stop);
  changed_.notify_all();
}

void DoneChannel::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = nullptr;
}

void DoneChannel::put(bool value, std::exception_ptr error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !full_ || closed_; });
  if (closed_) return;
  full_ = true;
  value_ = value;
  error_ = std::move(error);
  changed_.notify_all();
  // Unbuffered: the sender goes on once the gate has taken it.
  changed_.wait(lock, [this] { return !full_ || closed_; });
}

void DoneChannel::Send(bool value) { put(value, nullptr); }

void DoneChannel::Fail(std::exception_ptr error) { put(false, std::move(error)); }

int DoneChannel::WaitListening() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return listening_ || (full_ && error_); });
  if (!listening_) {
    std::exception_ptr error = std::move(error_);
    full_ = false;
    received_ = true;
    changed_.notify_all();
    std::rethrow_exception(error);
  }
  return port_;
}

bool DoneChannel::Receive() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return full_; });
  full_ = false;
  received_ = true;
  bool value = value_;
  std::exception_ptr error = std::move(error_);
  changed_.notify_all();
  if (error) std::rethrow_exception(error);
  return value;
}

void DoneChannel::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  if (!received_ && stop_) stop_();
  changed_.notify_all();
}

// ---- the callback server --------------------------------------------------------

void serveCallback(DoneChannel& done, TokenHandler userTokenHandler, const std::string& state, int port,
                   CodeExchange exchange) {
  try {
    std::function<void()> stopServer;
    CallbackSession session{state, std::move(userTokenHandler), std::move(exchange), done,
                            [&stopServer] { stopServer(); }};
    LoopbackServer server;
    server.host = CALLBACK_HOST;
    server.port = port;
    server.path = CALLBACK_PATH;
    server.timeoutSeconds = STOP_GRACE_SECONDS;
    server.handle = [&session](const QueryValues& query) { return handleCallback(query, session); };
    server.listening = [&done, &stopServer](int bound, std::function<void()> stop) {
      stopServer = stop;
      done.Listening(bound, std::move(stop));
    };
    server.ended = [&done] { done.Ended(); };
    LoopbackEnd end = ServeLoopback(server);
    if (end.failed) done.Fail(fatalError(listenError(end.port, end.error)));
  } catch (...) {
    done.Fail(std::current_exception());
  }
}

void SetUpCallbackServer(const Service& service, DoneChannel& done, TokenHandler userTokenHandler,
                         const std::string& state, int port) {
  serveCallback(done, std::move(userTokenHandler), state, port,
                [&service](const std::string& code) { return ExchangeUserToken(service, code); });
}

// ---- the authorize page -----------------------------------------------------------

std::string NewSignInState() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      util::Fatal(std::string("cannot get random bytes for the sign-in: ") + std::strerror(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string authorizeUrl(const Endpoints& endpoints, const std::string& state) {
  return endpoints.AuthorizePageUrl + "?redirect_uri=" + REDIRECT_URI + "&app_id=" + endpoints.AppId +
         "&state=" + state;
}

void NavigateToAuthPage(const Endpoints& endpoints, const std::string& state, const BrowserLauncher& browser,
                        std::ostream& err, const util::Clock& clock) {
  const std::string url = authorizeUrl(endpoints, state);
  auto report = [url, &err, clock] { util::LogLine(navigateFailure(url), err, clock()); };
  if (!browser(url, report)) report();
}

}  // namespace kestrix::api
