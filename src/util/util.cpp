/*
 * Searches a string list front to back, stopping at the first match.
 */
#include "util/util.h"

#include <algorithm>

namespace kestrix::util {

bool Contains(const std::vector<std::string>& arr, const std::string& str) {
  return std::find(arr.begin(), arr.end(), str) != arr.end();
}

}  // namespace kestrix::util
