#pragma once
// Where the service lives: the hosts of its open API, account API, authorize
// page and template store.
#include <string>

namespace kestrix::api {

struct Endpoints {
  std::string OpenApiBase;       // open API host, no trailing slash
  std::string AccountApiBase;    // account API host, no trailing slash
  std::string AuthorizePageUrl;  // the authorize page, path /oauth/authorize
  std::string AppId;             // the tool's OAuth application id, 24 lower-case hex digits
  std::string TemplateBaseUrl;   // the template store, no trailing slash
};

// The endpoints this build was made with (the CMake settings KESTRIX_*).
Endpoints BuiltInEndpoints();

// True only in the build made for the local sandbox service, which may be told
// the sandbox's address at run time (see SandboxEndpoints).
bool FollowsSandboxUrl();

// Every endpoint on the sandbox at `baseUrl` (such as http://127.0.0.1:18431),
// keeping the application id of `builtIn`.
Endpoints SandboxEndpoints(const std::string& baseUrl, const Endpoints& builtIn);

}  // namespace kestrix::api
