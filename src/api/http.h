#pragma once
// The HTTP client. libcurl stays behind this interface, in http.cpp alone.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::api {

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string url;
  // Header names as callers write them; they travel in canonical capitalisation.
  // A header given twice keeps its last value; an empty value is still sent.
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
  std::string contentType;  // the answer's Content-Type as sent; empty when it sent none
  std::string date;         // the answer's Date header as sent; empty when it sent none
  std::string body;
  // The answer began but its body broke off (error is set too); `body` holds
  // what arrived. Callers that decode the body may decode that instead.
  bool bodyBroken = false;
  bool ok() const { return error.empty(); }
};

// The limits of both clients. The defaults are the shipped settings.
// libcurl counts the TLS handshake as part of connecting, so the connect limit
// bounds it as well.
struct ClientSettings {
  std::chrono::milliseconds requestTimeout{
      120'000};  // a service call, connecting to the end of the body, redirects included
  std::chrono::milliseconds downloadTimeout{600'000};  // the same for a plain GET (a template download)
  // An answer that arrives slower than this many bytes a second over the whole
  // window fails, so a server that drips bytes cannot hold a run to its deadline.
  long lowSpeedBytesPerSecond = 1024;
  std::chrono::seconds lowSpeedWindow{30};
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::seconds keepAlive{30};  // TCP keep-alive probe period
  long maxIdleConnections = 100;
  std::chrono::seconds idleTimeout{90};  // an idle connection older than this is not reused
  long maxRedirects = 10;
  std::size_t maxBodyBytes = 64u << 20;     // a larger answer fails rather than filling memory
  std::size_t maxHeaderBytes = 256u << 10;  // the same for the header block of one answer
  std::size_t maxHeaderLines = 1000;        // and for its number of lines
};

// `settings` with every time limit (overall, low-speed window, connect) cut to
// at most `limit`: for runs against a local stand-in of the service.
ClientSettings WithTimeLimitsCappedAt(ClientSettings settings, std::chrono::seconds limit);

// The proxies of a run, as the environment named them at start (the upper-case
// variable when set and not empty, else the lower-case one).
struct ProxySettings {
  std::string httpsProxy;  // HTTPS_PROXY
  std::string httpProxy;   // HTTP_PROXY
  std::string noProxy;     // NO_PROXY
};

// The certificate authorities a run trusts: the system's store, unless the
// environment names a PEM bundle (SSL_CERT_FILE) or a hashed folder
// (SSL_CERT_DIR); those then take its place. Verification is never off.
struct TrustSettings {
  std::string certFile;  // SSL_CERT_FILE
  std::string certDir;   // SSL_CERT_DIR
};

// The HTTP client of one run. Both calls are safe to use from several threads.
struct HttpClient {
  // Sends on the shared client of the service calls: time limits, proxy,
  // verified certificates, in-memory cookies, redirects followed only within
  // the request's origin (scheme, host and port): one that leads elsewhere
  // fails the request, naming both addresses, and nothing is sent there.
  std::function<HttpResponse(const HttpRequest&)> Send;
  // A GET on a plain client: no credentials, no cookies, the download
  // deadline and the low-speed limit of the settings; redirects followed to
  // any http or https address, but never from https down to http.
  std::function<HttpResponse(const std::string& url)> PlainGet;
};

// The client on libcurl, which is opened on the first request: a library that
// cannot be opened fails that request with "cannot start the HTTP client: ...".
// Its cookies and pooled connections live as long as the client.
// A failed certificate check names the host, libcurl's reason and how to
// trust a private certificate authority; a proxy that fails is named without
// its credentials.
HttpClient CurlHttpClient(const ProxySettings& proxy, const ClientSettings& settings = {},
                          const TrustSettings& trust = {});

// `url` without the user and password it may hold ("http://u:p@host:1" ->
// "http://host:1"): a proxy's address as it may be shown.
std::string WithoutCredentials(std::string_view url);

// The one text for a service answer that cannot be decoded: names the request,
// the answer's HTTP status and content type, and keeps the reader's `reason`
// without its quote of the answer's bytes (a token may be among them).
std::string UndecodableAnswer(const HttpRequest& request, const HttpResponse& answer,
                              std::string_view reason);

// Wire encodings, shared by the client and its tests.

// "accessToken" -> "Accesstoken", "x-tenant-id" -> "X-Tenant-Id".
std::string CanonicalHeaderName(std::string_view name);

// key=value pairs in ascending key order joined by "&"; letters, digits and
// - _ . ~ stay, a space becomes "+", any other byte "%XX" (upper case).
std::string EncodeQuery(const std::map<std::string, std::string>& params);

// `url` with the encoded parameters after "?" (or "&" when it already has a
// query), ahead of any fragment; unchanged when there are none.
std::string WithQuery(const std::string& url, const std::map<std::string, std::string>& params);

// Compact JSON, object keys in ascending order, < > & inside strings as
// \u003c \u003e \u0026; invalid UTF-8 becomes U+FFFD.
std::string EncodeJsonBody(const nlohmann::json& value);

}  // namespace kestrix::api
