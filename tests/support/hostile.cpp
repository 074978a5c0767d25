/*
 * Serves scripted bytes over loopback and notes the path of each request. The acceptor thread
 * starts a thread per connection, where Serve reads the request, picks an answer by path, sends
 * its bytes and then closes, holds, drips or resets. Waits also poll the read end of the wake
 * pipe; its byte is never read, so one write wakes every thread, now or later. The answers do not
 * change after construction and are read without a lock, while mutex_ guards the paths.
 */
#include "support/hostile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrix::testing {
namespace {

// After 1 << 20 = 1048576 bytes Serve stops waiting for the blank line that ends a head.
constexpr std::size_t kMaxHead = 1 << 20;

// The value of header `name` in a request head, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    std::size_t start = line + 2;
    std::size_t end = head.find("\r\n", start);
    std::string text = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t colon = text.find(':');
    // The colon must directly follow the name: "content-length: 12" has it at index 14, the length
    // of "Content-Length", and gives "12".
    if (colon == name.size() && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
      std::size_t value = text.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? "" : text.substr(value);
    }
    line = end;
  }
  return "";
}

}  // namespace

std::string HttpAnswer(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  bool length = false;
  for (const auto& h : headers) {
    out += h + "\r\n";
    // A length line from the caller, even a false one, suppresses the computed one; 15 is the
    // length of the compared text with its colon.
    length = length || strncasecmp(h.c_str(), "content-length:", 15) == 0;
  }
  if (!length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "Connection: close\r\n\r\n" + body;
}

HostileServer::HostileServer(HostileAnswer fallback, std::map<std::string, HostileAnswer> routes)
    : fallback_(std::move(fallback)), routes_(std::move(routes)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("hostile server: cannot make a pipe");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one and getsockname writes it back for
  // Url().
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("hostile server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

HostileServer::~HostileServer() {
  stop_ = true;
  (void)!::write(wake_[1], "", 1);
  // Only the acceptor adds to connections_, so it is joined first; the descriptors close last
  // because the threads poll them until they end.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

bool HostileServer::Ready(int fd, short events) const {
  pollfd p[] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
  // False once the server stops, even if fd is ready too; a failed poll also gives false, so
  // callers test stop_ again and retry.
  return ::poll(p, 2, -1) > 0 && p[0].revents != 0 && p[1].revents == 0;
}

void HostileServer::WaitForStop(std::chrono::milliseconds limit) const {
  pollfd p{wake_[0], POLLIN, 0};
  ::poll(&p, 1, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
}

std::string HostileServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HostileServer::Paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_;
}

void HostileServer::Accept() {
  while (!stop_) {
    if (!Ready(listener_, POLLIN)) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    connections_.emplace_back([this, connection] { Serve(connection); });
  }
}

const HostileAnswer& HostileServer::AnswerFor(const std::string& path) const {
  const HostileAnswer* chosen = &fallback_;
  std::size_t longest = 0;
  for (const auto& [prefix, answer] : routes_) {
    // With keys "/a" and "/a/b", the path "/a/b/c" matches both and gets the longer; >= lets an
    // empty key replace the fallback.
    if (path.starts_with(prefix) && prefix.size() >= longest) {
      chosen = &answer;
      longest = prefix.size();
    }
  }
  return *chosen;
}

void HostileServer::Serve(int connection) {
  std::string received;
  char buffer[16384];
  auto readMore = [&] {
    while (!stop_) {
      if (!Ready(connection, POLLIN)) continue;
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() < kMaxHead) {
    if (!readMore()) {
      ::close(connection);
      return;
    }
  }
  const std::string head = received.substr(0, headEnd);
  // The request's body is read whole, so that closing never resets a client still sending.
  std::size_t bodyLength = std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
  // A head of 100 bytes with a length of 20 needs 124 bytes, 4 of them for the line ends between;
  // a missing length counts as 0.
  while (received.size() < headEnd + 4 + bodyLength && readMore()) {
  }
  std::size_t pathStart = head.find(' ') + 1;
  std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Noted before the answer goes out, so a client that has its answer finds its path in Paths().
    paths_.push_back(path);
  }
  const HostileAnswer& answer = AnswerFor(path);
  auto send = [&](const char* data, std::size_t size) {
    while (size > 0 && !stop_) {
      if (!Ready(connection, POLLOUT)) continue;
      ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return size == 0;
  };
  bool open = send(answer.bytes.data(), answer.bytes.size());
  using Then = HostileAnswer::Then;
  if (answer.then == Then::Drip) {
    const std::string drip(answer.dripBytes, ' ');
    auto next = std::chrono::steady_clock::now();
    while (open && !stop_) {
      // Each due time builds on the last one, not on the present, so time spent sending does not
      // add up; rounding the wait up keeps a drip from coming early.
      next += answer.dripEvery;
      const auto now = std::chrono::steady_clock::now();
      if (now < next) WaitForStop(std::chrono::ceil<std::chrono::milliseconds>(next - now));
      open = !stop_ && send(drip.data(), drip.size());
    }
  } else if (answer.then == Then::Hold) {
    WaitForStop(std::chrono::milliseconds(-1));
  } else if (answer.then == Then::Reset) {
    // Lingering for zero seconds makes close send a reset and drop whatever is still unsent.
    linger hard{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(connection);
}

}  // namespace kestrix::testing
