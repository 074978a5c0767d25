#pragma once
// What a command's before hook and action see: the parsed command line and
// the run's runtime.
#include <map>
#include <string>
#include <vector>

#include "cli/runtime.h"

namespace kestrix::cli {

class Context {
 public:
  Context(const Runtime& runtime, std::vector<std::string> positional = {},
          std::map<std::string, std::string> options = {})
      : runtime_(&runtime), positional_(std::move(positional)), options_(std::move(options)) {}

  // The first positional word, or empty text when there is none.
  std::string FirstArg() const { return Arg(0); }
  // The positional word at place n (from 0), or empty text when there is none.
  std::string Arg(std::size_t n) const { return n < positional_.size() ? positional_[n] : std::string(); }
  const std::vector<std::string>& Args() const { return positional_; }
  // The options given on the command line, by their primary names.
  const std::map<std::string, std::string>& Options() const { return options_; }
  // The run's endpoints, clients, stores, console and clock.
  const Runtime& Env() const { return *runtime_; }

 private:
  const Runtime* runtime_;
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
};

}  // namespace kestrix::cli
