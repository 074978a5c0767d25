#pragma once
// What a command's gate and action see: the parsed command line, the run's
// runtime and, once a gate has accepted one, the sign-in to call the service with.
#include <map>
#include <string>
#include <vector>

#include "api/service.h"
#include "run/runtime.h"
#include "model/config.h"

namespace kestrix::run {

class Context {
 public:
  Context(const run::Runtime& runtime, std::vector<std::string> positional = {},
          std::map<std::string, std::string> options = {},
          std::map<std::string, std::vector<std::string>> repeated = {})
      : runtime_(&runtime),
        positional_(std::move(positional)),
        options_(std::move(options)),
        repeated_(std::move(repeated)) {}

  // The first positional word, or empty text when there is none.
  std::string FirstArg() const { return Arg(0); }
  // The positional word at place n (from 0), or empty text when there is none.
  std::string Arg(std::size_t n) const { return n < positional_.size() ? positional_[n] : std::string(); }
  const std::vector<std::string>& Args() const { return positional_; }
  // The options given on the command line, by their primary names.
  const std::map<std::string, std::string>& Options() const { return options_; }
  // Every value given to the repeatable option `name`, in order.
  std::vector<std::string> Repeated(const std::string& name) const {
    auto found = repeated_.find(name);
    return found == repeated_.end() ? std::vector<std::string>() : found->second;
  }
  // The run's endpoints, clients, stores, console and clock.
  const run::Runtime& Runtime() const { return *runtime_; }

  // The same command line with the sign-in a gate accepted.
  Context WithSignIn(model::KestrixConfig signIn) const {
    Context context = *this;
    context.signIn_ = std::move(signIn);
    return context;
  }
  // The service as the accepted sign-in calls it (no token before a gate ran).
  api::Service Service() const { return api::Service{runtime_->http, runtime_->endpoints, signIn_}; }

 private:
  const run::Runtime* runtime_;
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
  std::map<std::string, std::vector<std::string>> repeated_;
  model::KestrixConfig signIn_;
};

}  // namespace kestrix::run
