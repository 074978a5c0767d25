#include "api/signin.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "api/account.h"
#include "api/loopback.h"
#include "util/failure.h"
#include "util/random_bytes.h"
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

// Names the callback server in its answers, so that a second sign-in can
// tell that the port is held by a sign-in of this tool.
constexpr const char* SERVER_NAME = "kestrix-sign-in";
constexpr const char* FAILURE_PAGE = "<p>The sign-in failed; the terminal says why.</p>";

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

ListenFailure listenFailure(int port, int err) {
  std::string text = "listen on " + std::string(CALLBACK_HOST) + ":" + std::to_string(port) + ": " +
                     (err != 0 ? std::strerror(err) : "the port cannot be used");
  if (err == EACCES || err == EPERM) {
    return {PortTrouble::Privileged,
            util::Failure{text +
                          " (the sign-in needs this port: run as root, or allow it with "
                          "sysctl net.ipv4.ip_unprivileged_port_start=" +
                          std::to_string(port) + ")"}};
  }
  if (err == EADDRINUSE) {
    if (LoopbackServerNamed(CALLBACK_HOST, port, CALLBACK_PATH, SERVER_NAME)) {
      return {PortTrouble::AnotherSignIn,
              util::Failure{"another sign-in is waiting for its browser on this machine"}};
    }
    return {PortTrouble::OtherProgram,
            util::Failure{text + " (the sign-in needs this port: stop the program that holds it)"}};
  }
  return {PortTrouble::Other,
          util::Failure{text + " (the sign-in needs this port to receive the browser's callback)"}};
}

std::string navigateFailure(const std::string& url) {
  return "Failed to navigate to your browser, please copy and paste the URL in your browser to open it "
         "manually: \n" +
         url;
}

}  // namespace

// ---- the callback server ----------------------------------------------------

struct CallbackServer::Shared {
  std::string state;
  CodeExchange exchange;
  // Set by whichever way in takes the sign-in first.
  std::atomic<bool> taken{false};
  std::promise<util::Result<model::OAuthToken, util::Failure>> outcome;

  // Stops the server while it runs; a stop after it has ended does nothing.
  void Stop() {
    std::lock_guard<std::mutex> lock(stopMutex);
    if (stop) stop();
  }
  void SetStop(std::function<void()> routine) {
    std::lock_guard<std::mutex> lock(stopMutex);
    stop = std::move(routine);
  }

 private:
  std::mutex stopMutex;
  std::function<void()> stop;
};

namespace {

LoopbackReply handleCallback(const QueryValues& query,
                             const std::shared_ptr<CallbackServer::Shared>& shared) {
  // A request that does not carry this sign-in's state did not come from the
  // authorize page we opened: nothing of it is used.
  if (!sameSecret(firstQueryValue(query, "state"), shared->state)) {
    return plainReply(400, "This request does not belong to the sign-in the terminal is waiting for.");
  }
  const std::string code = firstQueryValue(query, "code");
  if (code.empty()) {
    return plainReply(
        400, "This request carries no authorization code; the terminal is still waiting for the sign-in.");
  }
  if (shared->taken.exchange(true)) return plainReply(409, "This sign-in is already complete.");

  std::exception_ptr thrown;
  util::Result<model::OAuthToken, util::Failure> token = tl::unexpected(util::Failure{});
  try {
    token = shared->exchange(code);
  } catch (...) {
    thrown = std::current_exception();
  }
  LoopbackReply reply{200, "text/html; charset=utf-8", SUCCESS_PAGE, nullptr};
  if (thrown || !token) reply = LoopbackReply{500, "text/html; charset=utf-8", FAILURE_PAGE, nullptr};
  // The server is stopped and the gate told once the reply has gone out.
  reply.afterSent = [shared, thrown, token = std::move(token)]() mutable {
    shared->Stop();
    if (thrown) {
      shared->outcome.set_exception(std::exchange(thrown, nullptr));
    } else {
      shared->outcome.set_value(std::move(token));
    }
  };
  return reply;
}

// Runs the callback server until it is stopped, on the server's own thread:
// `listening` gets the port once it listens, or the failure to listen.
void serveCallbacks(const std::shared_ptr<CallbackServer::Shared>& shared, int port,
                    std::promise<util::Result<int, ListenFailure>> listening) {
  bool listened = false;
  try {
    LoopbackServer server;
    server.host = CALLBACK_HOST;
    server.name = SERVER_NAME;
    server.port = port;
    server.path = CALLBACK_PATH;
    server.timeoutSeconds = STOP_GRACE_SECONDS;
    server.handle = [shared](const QueryValues& query) { return handleCallback(query, shared); };
    server.listening = [&](int boundPort, std::function<void()> stop) {
      shared->SetStop(std::move(stop));
      listened = true;
      listening.set_value(boundPort);
    };
    server.ended = [shared] { shared->SetStop(nullptr); };
    LoopbackEnd end = ServeLoopback(server);
    if (!end.failed) return;
    ListenFailure failure = listenFailure(end.port, end.error);
    if (!listened) {
      listening.set_value(tl::unexpected(std::move(failure)));
    } else if (!shared->taken.exchange(true)) {
      shared->outcome.set_value(tl::unexpected(std::move(failure.failure)));  // serving broke off
    }
  } catch (...) {
    if (!listened) {
      listening.set_exception(std::current_exception());
    } else if (!shared->taken.exchange(true)) {
      shared->outcome.set_exception(std::current_exception());  // serving broke off
    }
  }
}

}  // namespace

util::Result<std::unique_ptr<CallbackServer>, ListenFailure> CallbackServer::Listen(std::string state,
                                                                                    int port,
                                                                                    CodeExchange exchange) {
  std::unique_ptr<CallbackServer> server(new CallbackServer());
  server->shared_ = std::make_shared<Shared>();
  server->shared_->state = std::move(state);
  server->shared_->exchange = std::move(exchange);
  server->outcome_ = server->shared_->outcome.get_future();
  std::promise<util::Result<int, ListenFailure>> listening;
  std::future<util::Result<int, ListenFailure>> bound = listening.get_future();
  server->thread_ = std::thread(serveCallbacks, server->shared_, port, std::move(listening));
  util::Result<int, ListenFailure> boundPort;
  try {
    boundPort = bound.get();
  } catch (...) {
    server->thread_.join();
    throw;
  }
  if (!boundPort) {
    server->thread_.join();
    return tl::unexpected(std::move(boundPort.error()));
  }
  server->port_ = *boundPort;
  return server;
}

CallbackServer::~CallbackServer() {
  shared_->Stop();
  if (thread_.joinable()) thread_.join();  // joined already when it could not listen
}

bool CallbackServer::TakeOver() { return !shared_->taken.exchange(true); }

// ---- the authorize page -----------------------------------------------------------

util::Result<std::string, util::Failure> NewSignInState() {
  unsigned char bytes[16];
  if (util::Result<> filled = util::FillRandom(bytes, sizeof bytes); !filled) {
    return tl::unexpected(util::Failure{"cannot get random bytes for the sign-in: " + filled.error()});
  }
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string authorizeUrl(const Endpoints& endpoints, const std::string& state) {
  return endpoints.AuthorizePageUrl + "?redirect_uri=" + REDIRECT_URI + "&app_id=" + endpoints.AppId +
         "&state=" + state;
}

bool NavigateToAuthPage(const Endpoints& endpoints, const std::string& state, const BrowserLauncher& browser,
                        std::ostream& err, const util::Clock& clock) {
  const std::string url = authorizeUrl(endpoints, state);
  // A browser that fails at once reports on its own thread; it waits until
  // the address line below is out, so the lines come in a fixed order.
  auto addressShown = std::make_shared<std::mutex>();
  std::unique_lock<std::mutex> showing(*addressShown);
  auto report = [url, &err, clock, addressShown] {
    std::lock_guard<std::mutex> shown(*addressShown);
    util::LogLine(navigateFailure(url), err, clock());
  };
  if (!browser(url, report)) {
    showing.unlock();
    report();
    return false;
  }
  // A browser may start and never show the page (a wrong BROWSER, a machine
  // without a display): the user can still open it by hand.
  err << "If the browser does not open, visit: " << url << "\n";
  err.flush();
  return true;
}

util::Result<std::string> PastedCode(const std::string& address, const std::string& state) {
  const QueryValues query = QueryOf(address);
  if (!query.contains("state")) {
    return util::Failed(
        "the pasted address carries no sign-in state: paste the whole address your browser was sent to");
  }
  if (!sameSecret(firstQueryValue(query, "state"), state)) {
    return util::Failed("the pasted address belongs to another sign-in: paste the address of this one");
  }
  std::string code = firstQueryValue(query, "code");
  if (code.empty()) return util::Failed("the pasted address carries no authorization code");
  return code;
}

}  // namespace kestrix::api
