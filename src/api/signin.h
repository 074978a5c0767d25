#pragma once
// The browser sign-in: the local callback server that receives the
// authorization code, its hand-over to the waiting gate, the sign-in state and
// the authorize page.
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "api/browser.h"
#include "api/service.h"
#include "model/config.h"
#include "util/failure.h"
#include "util/log.h"

namespace kestrix::api {

// Trades an authorization code for a user token, or gives the failure that
// ends the sign-in.
using CodeExchange = std::function<util::Result<model::OAuthToken, util::Failure>(const std::string& code)>;

// The port the callback server listens on; the redirect URI names no port.
inline constexpr int CALLBACK_PORT = 80;

// The callback server of one sign-in, on a thread of its own from construction
// to destruction (which stops it and waits for that thread). Route
// "/oauth/callback" for any verb, 404 elsewhere. The first request that carries
// this sign-in's state and a code takes the sign-in: its first code is traded
// with `exchange`, the browser is shown "<p>success</p>" or a page saying the
// sign-in failed, the server stops and the outcome goes to Outcome(). Requests
// without the state or a code are refused and change nothing.
class CallbackServer {
 public:
  // Returns once the server listens on 127.0.0.1:`port` (0: a free port).
  // The failure, a logger line, says why it cannot: "another sign-in is
  // waiting for its browser on this machine" when another sign-in holds the
  // port, else the system's text with a hint.
  static util::Result<std::unique_ptr<CallbackServer>, util::Failure> Listen(std::string state, int port,
                                                                             CodeExchange exchange);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  int Port() const { return port_; }
  // What the callback that took the sign-in ended with: the token, or the
  // exchange's failure, or the server's when serving broke off.
  std::future<util::Result<model::OAuthToken, util::Failure>>& Outcome() { return outcome_; }
  // Takes the sign-in for another way in (a pasted address, the time limit),
  // so that no callback exchanges a code any more. False when a callback took
  // it first: its outcome is then on its way.
  bool TakeOver();

  struct Shared;  // what the server's threads share with this side

 private:
  CallbackServer() = default;

  std::shared_ptr<Shared> shared_;
  std::future<util::Result<model::OAuthToken, util::Failure>> outcome_;
  std::thread thread_;
  int port_ = 0;
};

// A fresh sign-in state: 128 bits from the system's random source as 32
// lower-case hexadecimal digits. The failure, a logger line, says why the
// system gives none.
util::Result<std::string, util::Failure> NewSignInState();

// AuthorizePageUrl + "?redirect_uri=http://127.0.0.1/oauth/callback&app_id=" +
// AppId + "&state=" + state, nothing escaped.
std::string authorizeUrl(const Endpoints& endpoints, const std::string& state);

// The code of an address the browser was sent to, pasted by the user. The
// failure says what is wrong: no state, another sign-in's state, no code.
util::Result<std::string> PastedCode(const std::string& address, const std::string& state);

// Opens the authorize page with `browser`, then writes to `err` the line
// "If the browser does not open, visit: " with the URL. When it cannot be
// started, or later ends with a failure, the logger line "Failed to navigate to
// your browser, ..." with the URL goes to `err` instead, stamped by `clock`;
// the browser is never waited for.
void NavigateToAuthPage(const Endpoints& endpoints, const std::string& state, const BrowserLauncher& browser,
                        std::ostream& err, const util::Clock& clock);

}  // namespace kestrix::api
