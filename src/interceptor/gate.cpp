#include "interceptor/gate.h"

#include <thread>

#include "api/signin.h"

namespace kestrix::interceptor {

std::optional<api::UserInfo> IsAuthorized(const api::Service& service) {
  util::Result<api::UserInfo> info = api::GetUserInfo(service);
  if (!info || info->Name.empty()) return std::nullopt;
  return *info;
}

void userTokenHandler(const config::ConfigStore& store, const model::OAuthToken& token) {
  model::KestrixConfig config;
  config.UserToken = token;
  if (auto result = config::SaveConfigs(store, config); !result) util::Fatal(result.error());
}

model::OAuthToken SignInThroughBrowser(const cli::Runtime& runtime) {
  const std::string state = api::NewSignInState();
  const api::Service service{runtime.http, runtime.endpoints, {}};
  api::DoneChannel done;
  // Set by the callback handler before it sends on `done`, read after Receive.
  model::OAuthToken received;
  auto keep = [&received](const model::OAuthToken& token) { received = token; };
  std::thread server([&] {
    try {
      api::SetUpCallbackServer(service, done, keep, state, runtime.callbackPort);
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
  return received;
}

util::Result<model::KestrixConfig> Auth(const cli::Context& context) {
  const cli::Runtime& runtime = context.Runtime();
  model::KestrixConfig stored = config::StoredConfig(runtime.config);
  if (IsAuthorized(api::Service{runtime.http, runtime.endpoints, stored})) return stored;

  model::KestrixConfig signedIn;
  signedIn.UserToken = SignInThroughBrowser(runtime);
  userTokenHandler(runtime.config, signedIn.UserToken);
  if (!IsAuthorized(api::Service{runtime.http, runtime.endpoints, signedIn})) {
    return util::Failed("permission denied, authorization failed");
  }
  return signedIn;
}

}  // namespace kestrix::interceptor
