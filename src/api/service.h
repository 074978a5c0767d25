#pragma once
// What every call to the service needs: the run's HTTP client, the service's
// endpoints and the stored sign-in.
#include "api/endpoints.h"
#include "api/http.h"
#include "util/config.h"

namespace kestrix::api {

struct Service {
  const HttpClient& http;
  const Endpoints& endpoints;
  const util::ConfigStore& config;
};

}  // namespace kestrix::api
