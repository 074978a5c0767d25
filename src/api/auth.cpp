/*
 * Signs a user in through the browser and asks the services about that user. NewSignInState makes
 * a random text that has to go both into the authorize URL and to the callback server, which drops
 * requests without it. The server takes the code from the browser's redirect, trades it for a user
 * token, passes that to the handler and reports through a DoneChannel to the thread waiting in
 * Receive. The browser should be opened only once WaitListening has returned, or the redirect may
 * find no listener.
 */
#include "api/auth.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/ec.h"
#include "api/http.h"
#include "api/loopback.h"
#include "util/config.h"
#include "util/fatal.h"
#include "util/log.h"

// POSIX leaves this declaration to the program; the browser is started with our environment
// through it.
extern char** environ;

namespace kestrix::api {

std::string ApplicationAccessToken(std::string_view openApiBase) {
  HttpRequest request;
  request.url = std::string(openApiBase) + "/openapi/app-token";
  HttpResponse answer = Send(request);
  if (!answer.ok() && !answer.bodyBroken) util::Fatal(answer.error);

  GenericResponse envelope;
  if (util::Error error = DecodeGenericResponse(answer.body, envelope)) util::Fatal(*error);
  if (!envelope.Successful) {
    util::Fatal("failed to get application token: [" + envelope.ErrorCode + "] " + envelope.ErrorMsg);
  }
  // The payload is itself JSON text. Parsing without exceptions turns a malformed one into a
  // discarded value, which like any other non-string gives an empty token.
  nlohmann::json token = nlohmann::json::parse(envelope.Object, nullptr, false);
  return token.is_string() ? token.get<std::string>() : std::string();
}

namespace {

constexpr const char* CALLBACK_PATH = "/oauth/callback";
// It names no port, so the browser uses HTTP's default, 80. Host, path and port have to agree with
// the three constants around it, or the redirect misses the server.
constexpr const char* REDIRECT_URI = "http://127.0.0.1/oauth/callback";
constexpr const char* CALLBACK_HOST = "127.0.0.1";
constexpr int CALLBACK_PORT = 80;
constexpr const char* SUCCESS_PAGE = "<p>success</p>";
// Connections still at work when the server stops get this long, in seconds:
// it bounds the keep-alive wait and every read and write.
constexpr int STOP_GRACE_SECONDS = 1;

std::string bearer(const std::string& applicationToken) { return "Bearer " + applicationToken; }

// The JSON reader's text without its quote of the input, which for an account
// answer may be part of a token.
std::string withoutInput(const std::string& error) {
  // For "unexpected end of input; last read: 'abc'" this keeps "unexpected end of input".
  auto cut = error.find("; last read:");
  return cut == std::string::npos ? error : error.substr(0, cut);
}

// ---- user info -------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Folds the ASCII letters only; other bytes must be equal as they stand.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The member of `object` for `key`: an exact match, else one that differs only
// in letter case; the last of several, as a streaming decoder would leave it.
const Json* member(const Json& object, std::string_view key) {
  // The two are kept apart so that an exact match wins wherever it stands: for "name", {"name": 1,
  // "Name": 2} gives 1, while {"NAME": 1, "Name": 2} gives 2.
  const Json* exact = nullptr;
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) {
      exact = &it.value();
    } else if (sameKey(it.key(), key)) {
      folded = &it.value();
    }
  }
  return exact != nullptr ? exact : folded;
}

// A missing or null member is no error and leaves out unchanged.
util::Error decodeText(const Json& object, std::string_view key, std::string& out) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return "decode result." + std::string(key) + ": expected a string";
  out = value->get<std::string>();
  return std::nullopt;
}

// ---- the callback server ----------------------------------------------------

// What the handler of one callback server shares across connections.
struct CallbackSession {
  std::string state;
  TokenHandler userTokenHandler;
  CodeExchange exchange;
  DoneChannel& done;
  std::function<void()> stop;
  // Set by the first request with the right state and a code, and never reset: after a failed
  // exchange, too, later callbacks get a 409.
  std::atomic<bool> claimed{false};
};

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length instead of returning at the first one.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The first value of `key` in the query of the request URL, empty when none.
std::string firstQueryValue(const QueryValues& query, const std::string& key) {
  auto first = query.lower_bound(key);  // equal keys keep their order; find may return any of them
  // When the key is absent, lower_bound stops at the next greater key or at the end, hence both
  // tests.
  return first == query.end() || first->first != key ? std::string() : first->second;
}

LoopbackReply plainReply(int status, const std::string& line) {
  return LoopbackReply{status, "text/plain; charset=utf-8", line + "\n", nullptr};
}

// Checks the state, then the code, then the claim, so that a stray or incomplete request does not
// use up the one attempt. The session's state must not be empty: a request without a state yields
// an empty text, which would match it.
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

  // A failure is kept rather than thrown on, since the browser still needs its reply and the
  // waiting thread needs the cause.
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
  reply.afterSent = [&session, failure] {
    // Stopping comes first because Send and Fail block until the waiting thread takes the outcome
    // or closes the channel.
    session.stop();
    if (failure) {
      session.done.Fail(failure);
    } else {
      session.done.Send(true);
    }
  };
  return reply;
}

// Turns the error number into advice on the port. EACCES on port 80 suggests the sysctl setting
// with 80 as its value; an err of 0 means there is no system text to show.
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

// Wraps the exit request without throwing it here; WaitListening or Receive rethrows it on the
// waiting thread.
std::exception_ptr fatalError(const std::string& message) {
  return std::make_exception_ptr(util::ExitRequest{1, util::Shown::LogLine, message});
}

// ---- the browser ------------------------------------------------------------

std::string navigateFailure(const std::string& url) {
  return "Failed to navigate to your browser, please copy and paste the URL in your browser to open it "
         "manually: \n" +
         url;
}

// The whole value of BROWSER is taken as one program name, without splitting off arguments; an
// empty value counts as unset.
std::string browserProgram() {
  const char* browser = std::getenv("BROWSER");
  if (browser != nullptr && *browser != '\0') return browser;
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

// Starts `program` with `url` as its one argument, standard input and output on
// /dev/null and no descriptor of ours beyond standard error.
int spawnBrowser(const std::string& program, const std::string& url, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
#ifdef __GLIBC__
  // The browser may run for long, and would otherwise hold inherited descriptors open all that
  // time. Without glibc this step is left out, and only close-on-exec keeps a descriptor from it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  std::string arg0 = program;
  std::string arg1 = url;
  // No shell is involved, so the ampersands in the URL need no quoting. The list takes mutable
  // pointers, hence the two copies above. The result is 0 or an error number; errno is not used.
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

// ---- DoneChannel ------------------------------------------------------------

void DoneChannel::Listening(int port, std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Wakes WaitListening. The stop function is stored under the same lock, so a Close after this
  // can end the server.
  listening_ = true;
  port_ = port;
  stop_ = std::move(stop);
  changed_.notify_all();
}

void DoneChannel::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Forgets the stop function under the lock, so that Close cannot call into a server that has
  // ended.
  stop_ = nullptr;
}

void DoneChannel::put(bool value, std::exception_ptr error) {
  // Hands one outcome over: waits for an empty slot, fills it, then waits until it is taken. Close
  // releases both waits, so a sender is not stuck when nobody receives any more; its outcome may
  // then be lost.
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
  // A plain value does not end this wait, only listening or a failure. If port 80 is taken, for
  // example, serveCallback's Fail arrives instead of Listening, and its error is consumed and
  // rethrown here. Once listening is set, a pending failure is left for Receive.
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
  // Emptying the slot and notifying lets the blocked sender go on; this happens before the rethrow
  // so that a failure frees it too.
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
  // With an outcome received, the server needs no stop from here. Otherwise stop_ runs while the
  // lock is held, so it must not call back into this channel on the same thread: the mutex is not
  // recursive.
  if (!received_ && stop_) stop_();
  changed_.notify_all();
}

// ---- user info ----------------------------------------------------------------

util::Error decodeUserInfo(const std::string& body, UserInfo& info) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return withoutInput(e.what());
  }
  if (document.is_null()) return std::nullopt;
  if (!document.is_object()) return std::string("decode document: expected an object");
  const Json* result = member(document, "result");
  if (result == nullptr || result->is_null()) return std::nullopt;
  if (!result->is_object()) return std::string("decode result: expected an object");
  // The fields are decoded in order, and one of the wrong type ends it with the earlier ones
  // already set; GetUserInfo discards such a partial record.
  if (auto e = decodeText(*result, "_user_id", info.UserId)) return e;
  if (auto e = decodeText(*result, "name", info.Name)) return e;
  return decodeText(*result, "username", info.Username);
}

std::pair<UserInfo, util::Error> GetUserInfo() {
  model::OAuthToken token = util::UserToken();
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(AccountApiBase) + "/qms/user/v1/oauth/users/info";
  request.headers = {{"Authorization", bearer(ApplicationAccessToken())}};
  request.jsonBody = nlohmann::json{{"access_token", token.AccessToken}};
  HttpResponse response = Send(request);
  // The HTTP status is not looked at: whatever body arrived, even one that broke off, goes to the
  // decoder.
  if (!response.ok() && !response.bodyBroken) return {UserInfo{}, response.error};
  UserInfo info;
  if (auto e = decodeUserInfo(response.body, info)) return {UserInfo{}, e};
  return {info, std::nullopt};
}

// ---- the callback server --------------------------------------------------------

void serveCallback(DoneChannel& done, TokenHandler userTokenHandler, const std::string& state, int port,
                   CodeExchange exchange) {
  try {
    // Declared before the session, whose stop refers to it, and empty until the listening callback
    // fills it in.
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
      // Copied here before the original is moved into the channel; both then stop the same server.
      stopServer = stop;
      done.Listening(bound, std::move(stop));
    };
    server.ended = [&done] { done.Ended(); };
    LoopbackEnd end = ServeLoopback(server);
    if (end.failed) done.Fail(fatalError(listenError(end.port, end.error)));
  } catch (...) {
    // Without this a thrown error would leave the waiting thread without an outcome.
    done.Fail(std::current_exception());
  }
}

void SetUpCallbackServer(DoneChannel& done, TokenHandler userTokenHandler, const std::string& state) {
  // The port must be the one that REDIRECT_URI implies; serveCallback itself takes any port and
  // any exchange.
  serveCallback(done, std::move(userTokenHandler), state, CALLBACK_PORT, ExchangeUserToken);
}

// Trades the code for a user token valid for 86400 seconds, one day, if the service grants what is
// asked. Failures go to Fatal instead of a result, and the decoder's text is cut first so that no
// piece of the answer is shown.
model::OAuthToken ExchangeUserToken(const std::string& code) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(AccountApiBase) + "/qms/user/v1/oauth/token";
  request.headers = {{"Authorization", bearer(ApplicationAccessToken())}};
  request.jsonBody =
      nlohmann::json{{"code", code}, {"expires_in", 86400}, {"grant_type", "authorization_code"}};
  HttpResponse response = Send(request);
  if (!response.ok() && !response.bodyBroken) util::Fatal(response.error);
  model::OAuthToken token;
  if (auto e = util::DecodeToken(response.body, token)) util::Fatal(withoutInput(*e));
  return token;
}

// ---- the authorize page -----------------------------------------------------------

std::string NewSignInState() {
  unsigned char bytes[16];
  std::size_t have = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop runs
  // until all 16 are there.
  while (have < sizeof bytes) {
    ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      util::Fatal(std::string("cannot get random bytes for the sign-in: ") + std::strerror(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    // High half first: 0xA7 becomes "a7", so 16 bytes give 32 characters.
    text += HEX[b >> 4];
    text += HEX[b & 0xf];
  }
  return text;
}

// Nothing is percent-encoded: the state is hexadecimal, and the redirect address has only
// characters that a query may hold.
std::string authorizeUrl(const std::string& state) {
  return std::string(AuthorizePageUrl) + "?redirect_uri=" + REDIRECT_URI + "&app_id=" + std::string(AppId) +
         "&state=" + state;
}

void NavigateToAuthPage(const std::string& state, std::ostream& err) {
  const std::string url = authorizeUrl(state);
  pid_t pid = 0;
  if (spawnBrowser(browserProgram(), url, pid) != 0) {
    util::LogLine(navigateFailure(url), err);
    return;
  }
  // The browser may run for as long as the user keeps it open: it is reaped
  // on a thread of its own, and a failed end is reported when it comes.
  std::thread([pid, url] {
    // The thread owns copies of pid and url. It does not use err, since that stream may be gone
    // when the browser ends.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    // Catches a program that started but could not open the page, and one killed by a signal; the
    // user then gets the URL to open by hand.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) util::LogLine(navigateFailure(url));
  }).detach();
}

// ---- organizations -----------------------------------------------------------------

std::pair<std::vector<model::Organization>, util::Error> GetOrgList() {
  model::OAuthToken token = util::UserToken();
  std::string applicationToken = ApplicationAccessToken();
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(OpenApiBase) + "/openapi/orgs";
  // The application token authorizes the call, and the user token in accessToken says whose
  // organizations to list.
  request.headers = {{"Authorization", bearer(applicationToken)}, {"accessToken", token.AccessToken}};
  HttpResponse response = Send(request);
  if (!response.ok() && !response.bodyBroken) return {{}, response.error};
  GenericResponse envelope;
  if (auto e = DecodeGenericResponse(response.body, envelope)) return {{}, e};
  if (!envelope.Successful) return {{}, "failed to get organizations: " + envelope.ErrorMsg};
  std::vector<model::Organization> list;
  // The payload is decoded apart from its envelope; on an error the caller gets an empty list, not
  // the part read so far.
  if (auto e = util::DecodeOrganizations(envelope.Object, list)) return {{}, e};
  return {list, std::nullopt};
}

}  // namespace kestrix::api
