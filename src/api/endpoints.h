#pragma once
// The service's endpoints, built in at compile time (see cmake/endpoints.cpp.in).
#include <string_view>

namespace kestrix::api {

extern const std::string_view OpenApiBase;       // open API host, no trailing slash
extern const std::string_view AccountApiBase;    // account API host, no trailing slash
extern const std::string_view AuthorizePageUrl;  // the authorize page, path /oauth/authorize
extern const std::string_view AppId;             // 24 lower-case hex digits

}  // namespace kestrix::api
