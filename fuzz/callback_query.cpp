// The sign-in's callback server, over the loopback: any query on the callback
// path gets an HTTP answer, and a token is handed over only for a request that
// carries the sign-in's state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "api/signin.h"
#include "common.h"

using kestrix::fuzz::Require;

namespace {

constexpr char kState[] = "0123456789abcdef0123456789abcdef";

// One running callback server; a new one replaces it after each finished sign-in.
struct Server {
  std::atomic<int> tokens{0};
  std::unique_ptr<kestrix::api::CallbackServer> callback = Listen();
  int port = callback->Port();

  std::unique_ptr<kestrix::api::CallbackServer> Listen() {
    auto listening = kestrix::api::CallbackServer::Listen(
        kState, 0,
        [this](const std::string& code)
            -> kestrix::util::Result<kestrix::model::OAuthToken, kestrix::util::Failure> {
          ++tokens;
          kestrix::model::OAuthToken token;
          token.AccessToken = code;
          return token;
        });
    Require(listening.has_value(), "the callback server listens on a free port");
    return std::move(*listening);
  }
};

// The query as it may stand on a request line: the bytes that would end the
// line or the target are percent-encoded.
std::string Target(const std::string& query) {
  std::string target = "/oauth/callback?";
  for (unsigned char c : query) {
    if (c <= ' ' || c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      target += '%';
      target += hex[c >> 4];
      target += hex[c & 15];
    } else {
      target += static_cast<char>(c);
    }
  }
  return target;
}

// True once `answer` holds its header block and as many body bytes as its Content-Length says.
bool Complete(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::size_t length = 0;
  std::size_t field = answer.find("Content-Length: ");
  if (field != std::string::npos && field < end)
    length = std::strtoul(answer.c_str() + field + 16, nullptr, 10);
  return answer.size() >= end + 4 + length;
}

// Sends one GET for `target` and returns the whole answer.
std::string Exchange(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Require(fd >= 0, "a socket");
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer interrupts waiting calls once a second: each is retried.
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EISCONN) {
    Require(errno == EINTR || errno == EALREADY, "the server accepts");
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    Require(n > 0 || errno == EINTR, "the request is sent");
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  // Read to the end of the answer's body rather than to the close, which the
  // server may delay.
  while (!Complete(answer)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  // Closed without TIME_WAIT: a long run would otherwise use up the local ports.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<Server> server;
  if (!server) server = std::make_unique<Server>();
  const std::string query = kestrix::fuzz::Text(data, size);
  const std::string answer = Exchange(server->port, Target(query));
  Require(answer.starts_with("HTTP/1.1 "), "every request gets an HTTP answer");
  if (server->tokens > 0) {
    Require(query.find(kState) != std::string::npos || query.find('%') != std::string::npos,
            "a token only for the sign-in's state");
    Require(server->callback->Outcome().get().has_value(), "a finished sign-in reports success");
    server.reset();
  }
  return 0;
}
