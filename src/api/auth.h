#pragma once
// The application token and the account calls that carry it.
#include <string>
#include <string_view>

#include "api/endpoints.h"

namespace kestrix::api {

// Fetches a new application token from `openApiBase` + "/openapi/app-token"
// (the built-in open API host unless a test names another). Never cached.
// A transport or decoding failure ends fatally with the client's or the JSON
// reader's text, an envelope reporting failure with
// "failed to get application token: [code] message". A payload that is not a
// JSON string gives an empty token.
std::string ApplicationAccessToken(std::string_view openApiBase = OpenApiBase);

}  // namespace kestrix::api
