#pragma once
// Small helpers shared by the commands.
#include <string>
#include <vector>

namespace kestrix::util {

// True when some element of `arr` has exactly the bytes of `str`.
bool Contains(const std::vector<std::string>& arr, const std::string& str);

}  // namespace kestrix::util
