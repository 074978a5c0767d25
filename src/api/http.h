#pragma once
// The HTTP client. libcurl stays behind this interface, in http.cpp alone.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrix::api {

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string url;
  // Header names as callers write them; they travel in canonical capitalisation.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sorted and escaped into the query string (never into the body).
  std::map<std::string, std::string> params;
  // A text body (sent as is, no Content-Type) or a JSON body; GET and DELETE send none.
  std::optional<std::string> textBody;
  std::optional<nlohmann::json> jsonBody;
};

struct HttpResponse {
  std::string error;  // transport failure text; empty when the exchange completed
  long status = 0;
  std::string body;
  bool ok() const { return error.empty(); }
};

// Sends on the shared client of the service calls: time limits, proxy from the
// environment, verified certificates, redirects, in-memory cookies. Thread-safe.
HttpResponse Send(const HttpRequest& request);

// A GET on a plain client: no credentials, no cookies, no time limit, redirects followed.
HttpResponse PlainGet(const std::string& url);

}  // namespace kestrix::api
