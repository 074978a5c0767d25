#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/curl_library.h"
#include "util/text.h"

namespace kestrix::api {
namespace {

// The loaded library, or null with `error` set when it cannot be used.
const CurlLibrary* Curl(std::string& error) {
  static std::once_flag once;
  static CurlLibrary library;
  static std::string failure;
  std::call_once(once, [] { failure = OpenCurl(library); });
  if (!failure.empty()) {
    error = failure;
    return nullptr;
  }
  return &library;
}

// One easy handle per client, used under a lock. libcurl keeps a handle's
// cookies and pooled connections across curl_easy_reset, and does not support
// sharing a connection cache between concurrent threads, so the handle itself
// is the shared state.
struct Client {
  std::mutex mutex;
  CURL* handle = nullptr;
  ClientSettings settings;
  ProxySettings proxy;
  TrustSettings trust;
  std::chrono::milliseconds deadline{0};  // connecting to the end of the body, redirects included
  // A service call carries the sign-in, so it follows a redirect only to its
  // own origin; a plain GET carries nothing and may go anywhere but down to http.
  bool sameOriginRedirectsOnly = true;
  bool keepCookies = true;

  ~Client() {
    std::string unused;
    // A handle exists only once libcurl has loaded.
    if (handle) Curl(unused)->cleanup(handle);
  }
};

// ASCII classes, independent of the process locale.
bool AsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AsciiAlnum(unsigned char c) { return AsciiLetter(c) || (c >= '0' && c <= '9'); }

bool IsTokenChar(unsigned char c) {
  return AsciiAlnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The lower-case form of ASCII letters in `text`.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (AsciiLetter(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x20);
  }
  return text;
}

std::string LowerScheme(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return {};
  return AsciiLower(url.substr(0, colon));
}

constexpr long kReadBufferBytes = 256L * 1024;

struct Transfer {
  std::size_t maxBody = 0;
  std::size_t maxHeaders = 0;
  std::size_t maxHeaderLines = 0;
  std::string body;
  std::size_t announced = 0;  // the latest answer's Content-Length, 0 when it names none
  std::string date;           // the latest answer's Date header
  bool tooLarge = false;
  std::size_t headerBytes = 0;  // of the latest answer's header block
  std::size_t headerLines = 0;
  bool headersTooLarge = false;
  bool headersDone = false;  // the header block of the latest answer ended
  const std::string* upload = nullptr;
  std::size_t uploadOffset = 0;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  // Growing a large body step by step would hold up to twice its size.
  if (t->body.empty()) {
    t->body.reserve(std::min(t->announced, t->maxBody));
  }
  t->body.append(data, n);
  return n;
}

// True when the header line begins with `name` ("content-length:"), in any case.
bool IsHeader(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
  }
  return true;
}

// The value of a header line without its name, surrounding blanks and line end.
std::string HeaderValue(std::string_view line, std::size_t nameSize) {
  std::string_view value = line.substr(nameSize);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  return std::string(value);
}

// The value of a Content-Length header line, 0 for any other line.
std::size_t ContentLength(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (!IsHeader(line, name)) return 0;
  std::size_t value = 0;
  for (char c : line.substr(name.size())) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') break;
    if (value > (SIZE_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headersDone = false;
    t->headerBytes = 0;
    t->headerLines = 0;
    t->announced = 0;
    t->date.clear();
  } else if (line == "\r\n" || line == "\n") {
    t->headersDone = true;
  } else if (std::size_t length = ContentLength(line)) {
    t->announced = length;
  } else if (constexpr std::string_view date = "date:"; IsHeader(line, date)) {
    t->date = HeaderValue(line, date.size());
  }
  // libcurl limits one header line but not how many there are.
  t->headerBytes += n;
  if (t->headerBytes > t->maxHeaders || ++t->headerLines > t->maxHeaderLines) {
    t->headersTooLarge = true;
    return 0;
  }
  return n;
}

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t room = size * count;
  size_t left = t->upload->size() - t->uploadOffset;
  size_t n = left < room ? left : room;
  std::memcpy(buffer, t->upload->data() + t->uploadOffset, n);
  t->uploadOffset += n;
  return n;
}

// A redirect that keeps the method sends the body again from its start.
int SeekUpload(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->upload->size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  t->uploadOffset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct HeaderList {
  const CurlLibrary& curl;
  curl_slist* list = nullptr;
  explicit HeaderList(const CurlLibrary& library) : curl(library) {}
  ~HeaderList() { curl.slistFreeAll(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl.slistAppend(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

HttpResponse Failure(const std::string& text) {
  HttpResponse response;
  response.error = text;
  return response;
}

// "1000 bytes", or "64 MiB" when the size is a whole number of MiB, "256 KiB" likewise.
std::string SizeText(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Where a URL leads, as libcurl reads it: scheme, host and port (the
// scheme's own when none is written), in lower case.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const CurlLibrary& curl, const std::string& url) {
  CURLU* parsed = curl.urlNew();
  if (!parsed) return std::nullopt;
  std::optional<Origin> origin;
  if (curl.urlSet(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    Origin found;
    bool complete = true;
    auto part = [&](CURLUPart what, unsigned flags, std::string& into) {
      char* text = nullptr;
      if (curl.urlGet(parsed, what, &text, flags) != CURLUE_OK || !text) {
        complete = false;
        return;
      }
      into = AsciiLower(text);
      curl.free(text);
    };
    part(CURLUPART_SCHEME, 0, found.scheme);
    part(CURLUPART_HOST, 0, found.host);
    part(CURLUPART_PORT, CURLU_DEFAULT_PORT, found.port);
    if (complete) origin = found;
  }
  curl.urlCleanup(parsed);
  return origin;
}

// Why a redirect from `from` to `to` is not followed; empty when it may be.
// A service call's credentials stay with its origin; nothing goes from https
// down to http, nor anywhere but http and https.
std::string RedirectRefusal(const CurlLibrary& curl, const Client& client, const std::string& from,
                            const std::string& to) {
  const std::optional<Origin> source = OriginOf(curl, from);
  const std::optional<Origin> target = OriginOf(curl, to);
  const std::string refused = "the answer redirects to " + to + ", ";
  if (!source || !target || (target->scheme != "http" && target->scheme != "https")) {
    return refused + "which is not an http or https address; the redirect was not followed";
  }
  if (source->scheme == "https" && target->scheme == "http") {
    return refused + "which is not https; the redirect was not followed, so that nothing travels unencrypted";
  }
  if (client.sameOriginRedirectsOnly && !(*source == *target)) {
    return refused + "another address than " + source->scheme + "://" + source->host + ":" + source->port +
           "; the redirect was not followed, so that the sign-in is sent to the service alone";
  }
  return {};
}

// The proxy a request to `url` goes through: the setting for its scheme,
// unless NO_PROXY exempts the host (libcurl decides that).
const std::string& ProxyFor(const Client& client, const std::string& url) {
  static const std::string none;
  const std::string scheme = LowerScheme(url);
  if (scheme == "https") return client.proxy.httpsProxy;
  if (scheme == "http") return client.proxy.httpProxy;
  return none;
}

// Whether libcurl's `reason` for a connection that failed names the address
// of `proxy` (a host the proxy settings exempt is reached without it).
bool NamesAddressOf(const CurlLibrary& curl, const std::string& proxy, const std::string& reason) {
  if (proxy.empty()) return false;
  const std::optional<Origin> origin =
      OriginOf(curl, proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
  return origin && AsciiLower(reason).find(origin->host + " port " + origin->port) != std::string::npos;
}

// Why a transfer failed, in words that say what the server did.
std::string FailureText(CURLcode rc, const Transfer& transfer, const Client& client, const std::string& url,
                        const char* errorBuffer, const CurlLibrary& curl, CURL* handle) {
  const ClientSettings& s = client.settings;
  const std::string reason = errorBuffer[0] ? errorBuffer : curl.strerror(rc);
  if (transfer.tooLarge) return "the answer is larger than " + SizeText(s.maxBodyBytes);
  // libcurl refuses a single header line over its own limit as "out of memory".
  if (transfer.headersTooLarge || (rc == CURLE_OUT_OF_MEMORY && !transfer.headersDone)) {
    return "the answer's header block is too large (over " + SizeText(s.maxHeaderBytes) + ", over " +
           std::to_string(s.maxHeaderLines) + " lines, or a line too long to read)";
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return "the answer did not arrive in time (" + reason + ")";
  if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    const std::optional<Origin> origin = OriginOf(curl, url);
    return "the certificate of " + (origin ? origin->host : url) + " is not trusted (" + reason +
           "); if a private certificate authority signs it, set SSL_CERT_FILE to a PEM bundle that holds "
           "that authority's certificate";
  }
  if (rc == CURLE_SSL_CACERT_BADFILE) {
    std::string where;
    if (!client.trust.certFile.empty()) where += " SSL_CERT_FILE=" + client.trust.certFile;
    if (!client.trust.certDir.empty()) where += " SSL_CERT_DIR=" + client.trust.certDir;
    return "the trusted certificates cannot be read" + (where.empty() ? "" : " (" + where.substr(1) + ")") +
           ": " + reason;
  }
  const std::string& proxy = ProxyFor(client, url);
  long tunnelStatus = 0;
  curl.getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  if (tunnelStatus >= 300 && !proxy.empty()) {
    const std::optional<Origin> target = OriginOf(curl, url);
    return "the proxy " + WithoutCredentials(proxy) + " refused to connect to " +
           (target ? target->host + ":" + target->port : url) + " (HTTP " + std::to_string(tunnelStatus) +
           ")";
  }
  const bool proxyFailed = rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_PROXY ||
                           (tunnelStatus != 0 && tunnelStatus != 200) ||
                           (rc == CURLE_COULDNT_CONNECT && NamesAddressOf(curl, proxy, reason));
  if (proxyFailed && !proxy.empty()) {
    return "the proxy " + WithoutCredentials(proxy) + " did not pass the request on (" + reason + ")";
  }
  return reason;
}

bool BodyCarryingMethod(const std::string& method) { return method == "POST" || method == "PUT"; }

// The status codes that send a request on to their Location.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request as it travels on one leg of its way: a redirect may change its
// address and, for 301, 302 and 303, turn it into a GET without a body.
struct Leg {
  std::string method;
  std::string url;
  bool sendsBody = false;
};

// Sets the handle up for one leg and performs it; `timeLeft` bounds it.
CURLcode PerformLeg(const CurlLibrary& curl, Client& client, const Leg& leg, const std::string& body,
                    const HeaderList& list, Transfer& transfer, char* errorBuffer,
                    std::chrono::milliseconds timeLeft) {
  CURL* h = client.handle;
  const ClientSettings& s = client.settings;
  curl.reset(h);
  // The proxy is chosen here because libcurl on its own ignores an upper-case
  // HTTP_PROXY. An empty CURLOPT_PROXY means "no proxy".
  const std::string& proxy = ProxyFor(client, leg.url);
  const TrustSettings& trust = client.trust;
  // Null leaves libcurl's own store, the system's; a set variable replaces it.
  const bool ownTrust = !trust.certFile.empty() || !trust.certDir.empty();
  const char* certFile = trust.certFile.empty() ? nullptr : trust.certFile.c_str();
  const char* certDir = trust.certDir.empty() ? nullptr : trust.certDir.c_str();

  curl.setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl.setopt(h, CURLOPT_URL, leg.url.c_str());
  curl.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by Perform, which checks where each one leads.
  curl.setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
  curl.setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, timeLeft.count())));
  curl.setopt(h, CURLOPT_LOW_SPEED_LIMIT, s.lowSpeedBytesPerSecond);
  curl.setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.lowSpeedWindow.count()));
  curl.setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl.setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepAlive.count()));
  curl.setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepAlive.count()));
  curl.setopt(h, CURLOPT_MAXCONNECTS, s.maxIdleConnections);
  curl.setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idleTimeout.count()));
  curl.setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl.setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (ownTrust) {
    curl.setopt(h, CURLOPT_CAINFO, certFile);
    curl.setopt(h, CURLOPT_CAPATH, certDir);
    curl.setopt(h, CURLOPT_PROXY_CAINFO, certFile);
    curl.setopt(h, CURLOPT_PROXY_CAPATH, certDir);
  }
  curl.setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl.setopt(h, CURLOPT_NOPROXY, client.proxy.noProxy.c_str());
  // Compressed answers are negotiated and decoded before the body is read.
  curl.setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // A large answer then arrives in a few dozen reads instead of hundreds.
  curl.setopt(h, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl.setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl.setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl.setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl.setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl.setopt(h, CURLOPT_HTTPHEADER, list.list);

  if (leg.method == "GET") {
    curl.setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (leg.method == "DELETE") {
    curl.setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (leg.method == "POST") {
    curl.setopt(h, CURLOPT_POST, 1L);
    curl.setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.setopt(h, CURLOPT_POSTFIELDS, body.data());
  } else {
    transfer.upload = &body;
    curl.setopt(h, CURLOPT_UPLOAD, 1L);
    curl.setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.setopt(h, CURLOPT_READFUNCTION, ReadUpload);
    curl.setopt(h, CURLOPT_READDATA, &transfer);
    curl.setopt(h, CURLOPT_SEEKFUNCTION, SeekUpload);
    curl.setopt(h, CURLOPT_SEEKDATA, &transfer);
  }
  return curl.perform(h);
}

// The header lines of one leg: the caller's, libcurl's own suppressed, and a
// JSON content type when the leg carries a JSON body the caller did not type.
bool AddHeaderLines(HeaderList& list, const std::vector<std::pair<std::string, std::string>>& headers,
                    bool jsonBody) {
  bool ok = true;
  bool callerContentType = false;
  for (const auto& [name, value] : headers) {
    callerContentType = callerContentType || name == "Content-Type";
    // "Name:" with nothing after it tells libcurl to drop the header; "Name;" sends it empty.
    ok = ok && list.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would announce 100-continue and a form content type on its own.
  ok = ok && list.add("Expect:");
  if (!callerContentType) {
    ok = ok && list.add(jsonBody ? "Content-Type: application/json; charset=UTF-8" : "Content-Type:");
  }
  return ok;
}

HttpResponse Perform(Client& client, const HttpRequest& request) {
  const std::string& method = request.method;
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    return Failure("unsupported request method \"" + method + "\"");
  }
  const std::string url = WithQuery(request.url, request.params);
  const std::string label = method + " " + url + ": ";

  // Headers in canonical form, a later value replacing an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [rawName, value] : request.headers) {
    std::string name = CanonicalHeaderName(rawName);
    bool valid = !name.empty();
    for (unsigned char c : name) valid = valid && IsTokenChar(c);
    if (!valid) return Failure(label + "invalid header name \"" + rawName + "\"");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Failure(label + "invalid value of header " + name);
    }
    bool replaced = false;
    for (auto& h : headers) {
      if (h.first == name) {
        h.second = value;
        replaced = true;
      }
    }
    if (!replaced) headers.emplace_back(name, value);
  }

  Leg leg{method, url, BodyCarryingMethod(method) && (request.textBody || request.jsonBody)};
  std::string body;
  if (leg.sendsBody) body = request.jsonBody ? EncodeJsonBody(*request.jsonBody) : *request.textBody;

  std::string loadError;
  const CurlLibrary* curl = Curl(loadError);
  if (!curl) return Failure(loadError);

  std::lock_guard<std::mutex> lock(client.mutex);
  if (!client.handle) {
    client.handle = curl->init();
    if (!client.handle) return Failure(label + "cannot create an HTTP handle");
    if (client.keepCookies) {
      // Handing libcurl a cookie line switches on its in-memory cookie engine
      // (the empty line itself adds no cookie); engine and cookies outlive
      // curl_easy_reset. CURLOPT_COOKIEFILE "" would do the same, but this
      // libcurl loses the file-name list it keeps for that on reset.
      curl->setopt(client.handle, CURLOPT_COOKIELIST, "");
    }
  }
  CURL* h = client.handle;
  const ClientSettings& s = client.settings;
  const auto started = std::chrono::steady_clock::now();

  for (long redirects = 0;; ++redirects) {
    HeaderList list(*curl);
    if (!AddHeaderLines(list, headers, leg.sendsBody && request.jsonBody))
      return Failure(label + "out of memory");
    Transfer transfer;
    transfer.maxBody = s.maxBodyBytes;
    transfer.maxHeaders = s.maxHeaderBytes;
    transfer.maxHeaderLines = s.maxHeaderLines;
    char errorBuffer[CURL_ERROR_SIZE];
    errorBuffer[0] = '\0';
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    CURLcode rc = PerformLeg(*curl, client, leg, leg.sendsBody ? body : std::string(), list, transfer,
                             errorBuffer, client.deadline - spent);

    HttpResponse response;
    curl->getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    const char* contentType = nullptr;
    if (curl->getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType) {
      response.contentType = contentType;
    }
    const char* location = nullptr;
    std::string next;
    if (curl->getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) next = location;
    if (rc != CURLE_OK)
      response.error = label + FailureText(rc, transfer, client, leg.url, errorBuffer, *curl, h);
    // Nothing of this call's buffers may outlive it inside the reused handle.
    curl->setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl->setopt(h, CURLOPT_HTTPHEADER, nullptr);
    response.body = std::move(transfer.body);
    response.date = std::move(transfer.date);
    if (rc == CURLE_OK && !transfer.headersDone) {
      // libcurl takes a connection closed after the status line for a whole,
      // empty answer; an answer whose header block never ended is not one.
      response.error = label + "the answer ended before its header block did";
      return response;
    }
    if (rc != CURLE_OK) {
      // The headers of a proxy's refusal to open a tunnel are no answer of the service's.
      long tunnelStatus = 0;
      curl->getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
      response.bodyBroken =
          transfer.headersDone && !transfer.tooLarge && (tunnelStatus == 0 || tunnelStatus == 200) &&
          (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_OPERATION_TIMEDOUT ||
           rc == CURLE_BAD_CONTENT_ENCODING || rc == CURLE_HTTP2_STREAM || rc == CURLE_HTTP2);
      return response;
    }
    if (!IsRedirect(response.status) || next.empty()) return response;

    if (std::string refusal = RedirectRefusal(*curl, client, leg.url, next); !refusal.empty()) {
      return Failure(label + refusal);
    }
    if (redirects >= s.maxRedirects) {
      return Failure(label + "stopped after " + std::to_string(s.maxRedirects) + " redirects in a row");
    }
    // 301, 302 and 303 turn a request with a body into a GET without one;
    // 307 and 308 send it again as it was.
    if (response.status != 307 && response.status != 308 && leg.method != "GET") {
      leg.method = "GET";
      leg.sendsBody = false;
    }
    leg.url = std::move(next);
  }
}

}  // namespace

HttpClient CurlHttpClient(const ProxySettings& proxy, const ClientSettings& settings,
                          const TrustSettings& trust) {
  auto shared = std::make_shared<Client>();
  shared->settings = settings;
  shared->proxy = proxy;
  shared->trust = trust;
  shared->deadline = settings.requestTimeout;
  auto plain = std::make_shared<Client>();
  plain->settings = settings;
  plain->proxy = proxy;
  plain->trust = trust;
  plain->deadline = settings.downloadTimeout;
  plain->keepCookies = false;
  plain->sameOriginRedirectsOnly = false;
  return HttpClient{
      [shared](const HttpRequest& request) { return Perform(*shared, request); },
      [plain](const std::string& url) {
        HttpRequest request;
        request.url = url;
        return Perform(*plain, request);
      },
  };
}

ClientSettings WithTimeLimitsCappedAt(ClientSettings settings, std::chrono::seconds limit) {
  settings.requestTimeout = std::min<std::chrono::milliseconds>(settings.requestTimeout, limit);
  settings.downloadTimeout = std::min<std::chrono::milliseconds>(settings.downloadTimeout, limit);
  settings.connectTimeout = std::min<std::chrono::milliseconds>(settings.connectTimeout, limit);
  settings.lowSpeedWindow = std::min(settings.lowSpeedWindow, limit);
  return settings;
}

std::string UndecodableAnswer(const HttpRequest& request, const HttpResponse& answer,
                              std::string_view reason) {
  std::string why(reason);
  // The reader quotes the bytes it stopped in, and those could hold anything,
  // a text that looks like the reader's own included: all from there is dropped.
  why = why.substr(0, why.find("; last read:"));
  std::string text = "cannot read the answer to " + request.method + " " +
                     WithQuery(request.url, request.params) + " (HTTP status " +
                     std::to_string(answer.status) + ", ";
  text += answer.contentType.empty() ? "no content type" : "content type " + util::Quote(answer.contentType);
  if (answer.bodyBroken) {
    // Why it broke off says more than what the reader made of the part that came.
    const std::string prefix = request.method + " " + WithQuery(request.url, request.params) + ": ";
    std::string_view transport = answer.error;
    if (transport.starts_with(prefix)) transport.remove_prefix(prefix.size());
    text += ", broken off after " + std::to_string(answer.body.size()) + " bytes: " + std::string(transport);
  }
  return text + "): " + why;
}

std::string WithoutCredentials(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The last "@" ends the credentials even when a password holds "/" or "@".
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (AsciiLetter(c)) ch = static_cast<char>(upper ? (c & ~0x20) : (c | 0x20));
    upper = c == '-';
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += util::PercentEncode(key, true);
    out += '=';
    out += util::PercentEncode(value, true);
  }
  return out;
}

std::string WithQuery(const std::string& url, const std::map<std::string, std::string>& params) {
  if (params.empty()) return url;
  std::string query = EncodeQuery(params);
  std::size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  base += base.find('?') == std::string::npos ? '?' : '&';
  return base + query + fragment;
}

std::string EncodeJsonBody(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside strings JSON has none of these characters, so every one is inside a string.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kestrix::api
