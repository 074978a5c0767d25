#pragma once
// The template store: the nine files a new step project starts from.
#include <string>
#include <string_view>

namespace kestrix::store {

extern const std::string_view BaseUrl;  // the store's base URL, no trailing slash

}  // namespace kestrix::store
