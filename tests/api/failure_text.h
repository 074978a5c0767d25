#pragma once
// The failure texts of the api's calls, for comparing in tests.
#include <optional>
#include <string>

#include "api/account.h"
#include "support/result.h"
#include "util/failure.h"

namespace kestrix::testing {

// The failure text of a call that returns a util::Failure; none when it
// succeeded.
template <class T>
std::optional<std::string> FailureTextOf(const util::Result<T, util::Failure>& result) {
  if (result) return std::nullopt;
  return result.error().text;
}

// The failure text of an account call: the call's own, else its answer's.
template <class T>
std::optional<std::string> FailureTextOf(const api::AccountResult<T>& result) {
  if (!result) return result.error().text;
  return FailureOf(*result);
}

}  // namespace kestrix::testing
