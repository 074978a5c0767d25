#pragma once
// The browser sign-in: the local callback server that receives the
// authorization code, its hand-over to the waiting gate, the sign-in state and
// the authorize page.
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>

#include "api/browser.h"
#include "api/service.h"
#include "model/config.h"
#include "util/log.h"

namespace kestrix::api {

// The hand-over `done` from the callback server to the waiting gate. The server
// reports that it listens (or its failure); the callback handler sends true once
// the token is stored and the server stopped, or the failure that ended it. A
// send waits until the gate has received it or closed the channel.
class DoneChannel {
 public:
  // Server side. `stop` stops the server; it is called by Close when the gate
  // gives up before anything was sent.
  void Listening(int port, std::function<void()> stop);
  // The server has ended: `stop` may no longer be called.
  void Ended();
  void Send(bool value);
  void Fail(std::exception_ptr error);

  // Gate side. WaitListening returns the port once the server listens and
  // rethrows a failure that came first; Receive waits for the value and
  // rethrows a failure; Close stops a server still running and releases a
  // sender that nobody will receive from.
  int WaitListening();
  bool Receive();
  void Close();

 private:
  void put(bool value, std::exception_ptr error);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  int port_ = 0;
  std::function<void()> stop_;
  bool full_ = false;      // a value or failure waits to be received
  bool received_ = false;  // something was received
  bool closed_ = false;
  bool value_ = false;
  std::exception_ptr error_;
};

using TokenHandler = std::function<void(const model::OAuthToken&)>;
using CodeExchange = std::function<model::OAuthToken(const std::string& code)>;

// The port the callback server listens on; the redirect URI names no port.
inline constexpr int CALLBACK_PORT = 80;

// Runs the callback server on 127.0.0.1:`port` until it is stopped: route
// "/oauth/callback" for any verb, 404 elsewhere. The first request whose "state"
// equals `state` and that carries a "code" has its first code exchanged with
// ExchangeUserToken; the token goes to `userTokenHandler`, the browser gets
// "<p>success</p>", then the server stops and true is sent on `done`. Every
// failure (the port, the exchange, the handler) is sent on `done` instead.
void SetUpCallbackServer(const Service& service, DoneChannel& done, TokenHandler userTokenHandler,
                         const std::string& state, int port = CALLBACK_PORT);

// The same on 127.0.0.1:`port` (0: a free port, told by WaitListening), trading
// codes with `exchange`.
void serveCallback(DoneChannel& done, TokenHandler userTokenHandler, const std::string& state, int port,
                   CodeExchange exchange);

// A fresh sign-in state: 128 bits from the system's random source as 32
// lower-case hexadecimal digits. Fatal when the system gives none.
std::string NewSignInState();

// AuthorizePageUrl + "?redirect_uri=http://127.0.0.1/oauth/callback&app_id=" +
// AppId + "&state=" + state, nothing escaped.
std::string authorizeUrl(const Endpoints& endpoints, const std::string& state);

// Opens the authorize page with `browser`. When it cannot be started, or later
// ends with a failure, the logger line "Failed to navigate to your browser, ..."
// with the URL goes to `err`, stamped by `clock`; the browser is never waited for.
void NavigateToAuthPage(const Endpoints& endpoints, const std::string& state, const BrowserLauncher& browser,
                        std::ostream& err, const util::Clock& clock);

}  // namespace kestrix::api
