#include "interceptor/auth.h"

#include <thread>

#include "api/signin.h"
#include "util/config.h"

namespace kestrix::interceptor {

std::pair<bool, api::UserInfo> IsAuthorized(const api::Service& service) {
  auto [info, error] = api::GetUserInfo(service);
  if (error || info.Name.empty()) return {false, info};
  return {true, info};
}

void userTokenHandler(const util::ConfigStore& store, const model::OAuthToken& token) {
  model::KestrixConfig config;
  config.UserToken = token;
  if (auto error = util::SaveConfigs(store, config)) util::Fatal(*error);
}

util::Error Auth(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const api::Service service = runtime.Service();
  if (IsAuthorized(service).first) return std::nullopt;

  const std::string state = api::NewSignInState();
  api::DoneChannel done;
  auto store = [&runtime](const model::OAuthToken& token) { userTokenHandler(runtime.config, token); };
  std::thread server([&] {
    try {
      api::SetUpCallbackServer(service, done, store, state, runtime.callbackPort);
    } catch (...) {
      done.Fail(std::current_exception());
    }
  });
  // Whatever ends the wait, the server is stopped and its thread joined; a
  // stopped server gives its connections at most a second.
  struct Joiner {
    api::DoneChannel& done;
    std::thread& server;
    ~Joiner() {
      done.Close();
      server.join();
    }
  } joiner{done, server};

  // The browser is sent only to a server that listens; a failure to listen
  // ends the command here, on the main thread.
  done.WaitListening();
  api::NavigateToAuthPage(runtime.endpoints, state, runtime.browser, runtime.Err(), runtime.clock);
  done.Receive();

  if (!IsAuthorized(service).first) return "permission denied, authorization failed";
  return std::nullopt;
}

}  // namespace kestrix::interceptor
