#pragma once
// The application token that the account calls carry as their Bearer credential.
#include <string>

#include "api/service.h"

namespace kestrix::api {

// Fetches a new application token from the open API's "/openapi/app-token";
// it is never cached. A transport or decoding failure ends fatally with the
// client's or the decoder's text, an envelope reporting failure with
// "failed to get application token: [code] message". A payload that is not a
// JSON string gives an empty token; one holding control characters is fatal
// (without showing it).
std::string ApplicationAccessToken(const Service& service);

}  // namespace kestrix::api
