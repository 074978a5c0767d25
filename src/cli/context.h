#pragma once
// What a command's before hook and action see of the parsed command line.
#include <map>
#include <string>
#include <vector>

namespace kestrix::cli {

class Context {
 public:
  Context() = default;
  Context(std::vector<std::string> positional, std::map<std::string, std::string> options)
      : positional_(std::move(positional)), options_(std::move(options)) {}

  // The first positional word, or empty text when there is none.
  std::string FirstArg() const { return Arg(0); }
  // The positional word at place n (from 0), or empty text when there is none.
  std::string Arg(std::size_t n) const { return n < positional_.size() ? positional_[n] : std::string(); }
  const std::vector<std::string>& Args() const { return positional_; }
  // The value of an option given on the command line by its primary name, if any.
  const std::map<std::string, std::string>& Options() const { return options_; }

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
};

}  // namespace kestrix::cli
