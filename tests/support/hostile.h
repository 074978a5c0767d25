#pragma once
// A loopback HTTP server that answers with scripted bytes, well-formed or not,
// for tests of what the tool does with a hostile or broken service.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrix::testing {

// One scripted answer: `bytes` are written as soon as the request has arrived,
// then the connection ends as `then` says.
struct HostileAnswer {
  enum class Then {
    Close,  // closed in order
    Reset,  // reset (TCP RST)
    Hold,   // kept open without a further byte until the server stops
    Drip,   // `dripBytes` more bytes every `dripEvery`, until the peer leaves or the server stops
  };
  std::string bytes;
  Then then = Then::Close;
  std::size_t dripBytes = 1;
  std::chrono::milliseconds dripEvery{1000};
};

// A complete HTTP/1.1 answer: status line, the given header lines (each
// without its line end), Content-Length unless `headers` names one, and `body`.
std::string HttpAnswer(int status, const std::string& body, const std::vector<std::string>& headers = {});

// Listens on 127.0.0.1 on a port of the system's choice. A request whose path
// begins with a key of `routes` gets that answer (the longest key wins), every
// other request `fallback`. Each connection is served on a thread of its own.
class HostileServer {
 public:
  explicit HostileServer(HostileAnswer fallback, std::map<std::string, HostileAnswer> routes = {});
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string Url() const;                 // http://127.0.0.1:<port>
  std::vector<std::string> Paths() const;  // of the requests so far, in arrival order

 private:
  void Accept();
  void Serve(int connection);
  const HostileAnswer& AnswerFor(const std::string& path) const;
  // Waits for `events` on `fd`; false when the server stops first.
  bool Ready(int fd, short events) const;
  // Returns when the server stops, or after `limit` (negative: no limit).
  void WaitForStop(std::chrono::milliseconds limit) const;

  HostileAnswer fallback_;
  std::map<std::string, HostileAnswer> routes_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe, written to once to wake every wait when the server stops
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kestrix::testing
