#pragma once
// Regular expressions (Perl-compatible, through PCRE2) matched against the
// lines of a text: "^" and "$" match at the start and end of every line.
#include <memory>
#include <string>
#include <string_view>

#include "util/failure.h"

namespace kestrix::util {

class LinePattern {
 public:
  // The pattern compiled, or why it is no regular expression.
  static Result<LinePattern> Compile(const std::string& pattern);

  // Whether some part of `text` matches, NUL bytes included; a match that
  // needs more than the library's backtracking limit counts as none.
  bool FoundIn(std::string_view text) const;

 private:
  struct Compiled;
  explicit LinePattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace kestrix::util
