#pragma once
// What a command's gate and action see: the parsed command line, the run's
// runtime and, once a gate has accepted one, the sign-in to call the service with.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/service.h"
#include "model/config.h"
#include "run/runtime.h"

namespace kestrix::run {

// The options given on a command line, by their primary names, each read as
// the kind of option it is.
struct OptionValues {
  std::map<std::string, bool> flags;                      // on/off options given: on, or off ("--x=false")
  std::map<std::string, std::string> texts;               // value-taking options given: the last value
  std::map<std::string, std::vector<std::string>> lists;  // repeatable options: every value, in order
  bool operator==(const OptionValues&) const = default;

  // Whether the on/off option `name` was switched on.
  bool On(const std::string& name) const {
    auto found = flags.find(name);
    return found != flags.end() && found->second;
  }
  // The value given to the option `name`; none when it was not given.
  std::optional<std::string> Text(const std::string& name) const {
    auto found = texts.find(name);
    return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  // Every value given to the repeatable option `name`, in order.
  std::vector<std::string> List(const std::string& name) const {
    auto found = lists.find(name);
    return found == lists.end() ? std::vector<std::string>() : found->second;
  }
};

class Context {
 public:
  Context(const run::Runtime& runtime, std::vector<std::string> positional = {}, OptionValues options = {})
      : runtime_(&runtime), positional_(std::move(positional)), options_(std::move(options)) {}

  // The first positional word, or empty text when there is none.
  std::string FirstArg() const { return Arg(0); }
  // The positional word at place n (from 0), or empty text when there is none.
  std::string Arg(std::size_t n) const { return n < positional_.size() ? positional_[n] : std::string(); }
  const std::vector<std::string>& Args() const { return positional_; }
  // The options given on the command line.
  const OptionValues& Options() const { return options_; }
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
  OptionValues options_;
  model::KestrixConfig signIn_;
};

}  // namespace kestrix::run
