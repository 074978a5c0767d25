#pragma once
// What every call to the service needs: the run's HTTP client, the service's
// endpoints and the sign-in it is made with.
#include "api/endpoints.h"
#include "api/http.h"
#include "model/config.h"

namespace kestrix::api {

struct Service {
  const HttpClient& http;
  const Endpoints& endpoints;
  model::KestrixConfig signIn;  // the user token and organization sent with each call
};

}  // namespace kestrix::api
