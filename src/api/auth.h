#pragma once
// The application token and the account calls that carry it, and the browser
// sign-in they serve: who a user token belongs to, the local callback server
// that receives the authorization code, the code's exchange for a user token,
// the authorize page, and the organization list.
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/endpoints.h"
#include "model/config.h"
#include "util/fatal.h"

namespace kestrix::api {

// Fetches a new application token from `openApiBase` + "/openapi/app-token"
// (the built-in open API host unless a test names another). Never cached.
// A transport or decoding failure ends fatally with the client's or the JSON
// reader's text, an envelope reporting failure with
// "failed to get application token: [code] message". A payload that is not a
// JSON string gives an empty token.
std::string ApplicationAccessToken(std::string_view openApiBase = OpenApiBase);

// Who a user token belongs to.
struct UserInfo {
  std::string UserId;    // "_user_id"
  std::string Name;      // "name"
  std::string Username;  // "username"
};

// Asks the account API who the stored user token belongs to. The error is a
// transport failure or an answer that is not {"result": UserInfo}; the HTTP
// status is not consulted.
std::pair<UserInfo, util::Error> GetUserInfo();

// Decodes a user-info answer: an object whose "result" is a UserInfo.
util::Error decodeUserInfo(const std::string& body, UserInfo& info);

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

// Runs the callback server on 127.0.0.1 port 80 until it is stopped: route
// "/oauth/callback" for any verb, 404 elsewhere. The first request whose "state"
// equals `state` and that carries a "code" has its first code exchanged with
// ExchangeUserToken; the token goes to `userTokenHandler`, the browser gets
// "<p>success</p>", then the server stops and true is sent on `done`. Every
// failure (the port, the exchange, the handler) is sent on `done` instead.
void SetUpCallbackServer(DoneChannel& done, TokenHandler userTokenHandler, const std::string& state);

// The same on 127.0.0.1:`port` (0: a free port, told by WaitListening), trading
// codes with `exchange`.
void serveCallback(DoneChannel& done, TokenHandler userTokenHandler, const std::string& state, int port,
                   CodeExchange exchange);

// Trades an authorization code for a user token at the account API. Fatal on a
// transport failure or an answer that does not decode; an answer without a
// token gives an empty one. Nothing of the answer is shown.
model::OAuthToken ExchangeUserToken(const std::string& code);

// A fresh sign-in state: 128 bits from the system's random source as 32
// lower-case hexadecimal digits. Fatal when the system gives none.
std::string NewSignInState();

// AuthorizePageUrl + "?redirect_uri=http://127.0.0.1/oauth/callback&app_id=" +
// AppId + "&state=" + state, nothing escaped.
std::string authorizeUrl(const std::string& state);

// Opens the authorize page in the browser: BROWSER when set and not empty,
// else xdg-open (open on macOS), with the URL as its one argument and no shell.
// When it cannot be started, or later ends with a failure, the logger line
// "Failed to navigate to your browser, ..." with the URL goes to `err` (the
// later one to standard error); the browser is never waited for.
void NavigateToAuthPage(const std::string& state, std::ostream& err = std::cerr);

// The organizations the stored user belongs to, as the open API lists them.
std::pair<std::vector<model::Organization>, util::Error> GetOrgList();

}  // namespace kestrix::api
