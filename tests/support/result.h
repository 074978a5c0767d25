#pragma once
// Results seen by tests: a failure as a value that gtest can compare and print.
#include <optional>
#include <string>

#include "util/failure.h"

namespace kestrix::testing {

// The failure text of `result`; none when it succeeded.
template <class T>
std::optional<std::string> FailureOf(const util::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace kestrix::testing
