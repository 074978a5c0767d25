#pragma once
// The application token that the account calls carry as their Bearer credential.
#include <string>

#include "api/service.h"
#include "util/failure.h"

namespace kestrix::api {

// Fetches a new application token from the open API's "/openapi/app-token";
// it is never cached. The failure, a logger line, is the client's or the
// decoder's text for a transport or decoding failure, "failed to get
// application token: [code] message" for an envelope reporting failure, and
// a line naming the request for a token holding control characters (without
// showing it). A payload that is not a JSON string gives an empty token.
util::Result<std::string, util::Failure> ApplicationAccessToken(const Service& service);

}  // namespace kestrix::api
