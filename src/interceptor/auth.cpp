#include "interceptor/auth.h"

#include <thread>

#include "util/config.h"

namespace kestrix::interceptor {

std::pair<bool, api::UserInfo> IsAuthorized() {
  auto [info, error] = api::GetUserInfo();
  if (error || info.Name.empty()) return {false, info};
  return {true, info};
}

void userTokenHandler(const model::OAuthToken& token) {
  model::KestrixConfig config;
  config.UserToken = token;
  if (auto error = util::SaveConfigs(config)) util::Fatal(*error);
}

util::Error Auth(const cli::Context&) {
  if (IsAuthorized().first) return std::nullopt;

  const std::string state = api::NewSignInState();
  api::DoneChannel done;
  std::thread server([&done, &state] {
    try {
      api::SetUpCallbackServer(done, userTokenHandler, state);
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
  api::NavigateToAuthPage(state);
  done.Receive();

  if (!IsAuthorized().first) return "permission denied, authorization failed";
  return std::nullopt;
}

}  // namespace kestrix::interceptor
