#include "util/files.h"

#include <cstring>

namespace kestrix::util {

std::string TemporaryNamePrefix(const std::string& name) { return "." + name + ".tmp-"; }

std::string SystemError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

}  // namespace kestrix::util
