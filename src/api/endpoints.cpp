/*
 * Derives a full set of service addresses from one base URL.
 */
#include "api/endpoints.h"

namespace kestrix::api {

Endpoints SandboxEndpoints(const std::string& baseUrl, const Endpoints& builtIn) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Positional: the order must match the fields of Endpoints.
  return Endpoints{base, base, base + "/oauth/authorize", builtIn.AppId, base};
}

}  // namespace kestrix::api
