#pragma once
// Loopback servers for the client tests: one that records what arrived, and a
// raw one that misbehaves on purpose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "api/catalogue.h"
#include "api/http.h"
#include "support/process.h"
#include "support/runtime.h"
#include "util/failure.h"

namespace kestrix::testing {

// What one request looked like on arrival.
struct Arrived {
  std::string method;
  std::string target;  // as on the request line: path and raw query, or the absolute form
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string remotePort;

  // The raw query string, without "?".
  std::string query() const {
    auto q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
  }
  // Names are compared exactly, so a test can see the capitalisation used.
  std::vector<std::string> valuesOf(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers) {
      if (n == name) values.push_back(v);
    }
    return values;
  }
  // Any capitalisation.
  bool has(const std::string& name) const {
    for (const auto& h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
};

// An httplib server on 127.0.0.1 and an ephemeral port that records every
// request and answers through `handler` (by default with `answer`).
class RecordingServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit RecordingServer(std::string answer = R"({"successful":true,"object":null})")
      : answer_(std::move(answer)) {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Arrived a;
      a.method = req.method;
      a.target = req.target;
      a.body = req.body;
      for (const auto& [n, v] : req.headers) {
        // httplib adds the peer's address among the headers.
        if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") {
          if (n == "REMOTE_PORT") a.remotePort = v;
          continue;
        }
        a.headers.emplace_back(n, v);
      }
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_.push_back(std::move(a));
        handler = handler_;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.set_content(answer_, "application/json");
      }
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Put(".*", record);
    server_.Delete(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is lost on a server whose loop has not started yet.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A client's pooled connection to it holds a server thread for its
  // keep-alive time: let the client go first (ClientTest does).
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<Arrived> arrived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }
  Arrived last() const {
    auto all = arrived();
    return all.empty() ? Arrived{} : all.back();
  }

 private:
  std::string answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Arrived> arrived_;
  Handler handler_;
};

// A TCP listener on 127.0.0.1 that reads each request's head, writes `reply`
// (possibly nothing) and then closes the connection, or keeps it open without
// a further word until the server is destroyed.
class RawServer {
 public:
  RawServer(std::string reply, bool hold) : reply_(std::move(reply)), hold_(hold) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    for (int c : open_) ::close(c);
    ::close(fd_);
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // The request heads read so far.
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head);
      }
      if (!reply_.empty()) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (hold_) {
        open_.push_back(c);
      } else {
        ::close(c);
      }
    }
  }

  std::string reply_;
  bool hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> open_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

// Runs `f`, keeping either what it returned or the ExitRequest it threw.
struct Outcome {
  std::optional<std::string> value;
  std::optional<util::ExitRequest> exit;
};
// What `f` gives: its text, or the fatal end it throws or that its returned
// failure asks for (status 1, shown as it says).
template <typename F>
Outcome Capture(F f) {
  Outcome o;
  try {
    auto given = f();
    using Given = decltype(given);
    if constexpr (std::is_convertible_v<Given, std::string>) {
      o.value = std::move(given);
    } else if (!given) {
      o.exit = util::ExitRequest{1, given.error().shown, given.error().text};
    } else if constexpr (std::is_void_v<typename Given::value_type>) {
      o.value = std::string();
    } else {
      o.value = std::move(*given);
    }
  } catch (const util::ExitRequest& e) {
    o.exit = e;
  }
  return o;
}

// The JSON text of what a step request gives, its failure kept.
template <class Steps>
util::Result<std::string, util::Failure> StepsJson(util::Result<Steps, util::Failure> steps) {
  if (!steps) return tl::unexpected(steps.error());
  if constexpr (std::is_same_v<Steps, model::Step>) {
    return api::EncodeStepJson(*steps);
  } else {
    return api::EncodeStepsJson(*steps);
  }
}

// Each test has a runtime of its own: a fresh libcurl client (no cookies, no
// pooled connections, shipped limits, no proxy) and a home folder of its own.
// Recording servers made through Server() outlive the client, so pooled
// connections close before the servers stop.
class ClientTest : public ::testing::Test {
 protected:
  RecordingServer& Server(std::string answer = R"({"successful":true,"object":null})") {
    return servers_.emplace_back(std::move(answer));
  }
  TestRuntime& Rt() { return *runtime_; }
  api::Service Service() { return runtime_->Service(); }
  void StoreConfig(const std::string& json) { WriteFile(runtime_->ConfigPath(), json); }
  // A fresh client in place of the one in use: its cookies and connections are gone.
  void UseClient(const api::ProxySettings& proxy = {}, const api::ClientSettings& settings = {},
                 const api::TrustSettings& trust = {}) {
    runtime_->runtime().http = api::CurlHttpClient(proxy, settings, trust);
  }
  // Every endpoint of the service at `base`.
  void ServiceAt(const std::string& base) {
    runtime_->runtime().endpoints = api::SandboxEndpoints(base, runtime_->runtime().endpoints);
  }
  api::HttpResponse Send(const api::HttpRequest& request) { return runtime_->runtime().http.Send(request); }
  api::HttpResponse PlainGet(const std::string& url) { return runtime_->runtime().http.PlainGet(url); }

 private:
  std::list<RecordingServer> servers_;
  std::unique_ptr<TestRuntime> runtime_ = std::make_unique<TestRuntime>();
};

}  // namespace kestrix::testing
