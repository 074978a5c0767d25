#include "util/files.h"

#include <cstring>

namespace kestrix::util {

std::string TemporaryNamePrefix(const std::string& name) { return "." + name + ".tmp-"; }

std::filesystem::path PathOf(std::string_view text) { return std::u8string(text.begin(), text.end()); }

std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string SystemError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

}  // namespace kestrix::util
