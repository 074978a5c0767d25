#pragma once
// A small HTTP server on a loopback address, for the browser's sign-in
// callback, on cpp-httplib.
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace kestrix::api {

// The query of a request URL, keys and values decoded; the values of one key
// keep their order.
using QueryValues = std::multimap<std::string, std::string>;

struct LoopbackReply {
  int status = 200;
  std::string contentType;
  std::string body;
  // Runs once the reply is done with: written, or given up on.
  std::function<void()> afterSent;
};

struct LoopbackServer {
  std::string host;
  // Sent as the "Server" header of every answer, so that a second server
  // wanting the port can tell who holds it.
  std::string name;
  int port = 0;  // 0: any free port
  // The one route, answered for any verb; every other path gets 404.
  std::string path;
  // Bounds the keep-alive wait and every read and write of a connection.
  int timeoutSeconds = 1;
  std::size_t maxPayload = 64 * 1024;
  // Answers a request to `path` from the query of its URL (never its body).
  std::function<LoopbackReply(const QueryValues& query)> handle;
  // Told once the port is bound, with the routine that stops the server; the
  // stop may be called from any thread, more than once, until `ended` returns.
  std::function<void(int port, std::function<void()> stop)> listening;
  // Told when a server that listened has ended, before its resources go.
  std::function<void()> ended;
};

struct LoopbackEnd {
  bool failed = false;  // binding or serving failed; false after a stop
  int port = 0;         // the port bound, or the one that could not be
  int error = 0;        // the system's error number of the failure, 0 when unknown
};

// Binds and serves until stopped. The port is bound exclusively: no other
// socket may listen on it at the same time.
LoopbackEnd ServeLoopback(const LoopbackServer& server);

// The query of a URL or request target as a form decoder reads it: pairs
// split at "&", key and value at the first "=", "%XX" and "+" decoded, order
// kept; a fragment is not part of it.
QueryValues QueryOf(const std::string& target);

// Whether the server that listens on `host`:`port` answers a GET of `path`
// naming itself `name` (asked with one request, waiting at most a second for
// it): a program that holds the port but is no such server answers otherwise,
// or not in time.
bool LoopbackServerNamed(const std::string& host, int port, const std::string& path, const std::string& name);

}  // namespace kestrix::api
