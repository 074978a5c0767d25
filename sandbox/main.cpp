// kestrix-sandbox: the local stand-in for the hosted service, on 127.0.0.1.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "options.h"
#include "service.h"
#include "util/failure.h"

namespace {

using kestrix::util::ExitRequest;

// httplib reports a failed bind without the reason; a trial bind names it.
std::string bindProblem(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string problem;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) problem = std::strerror(errno);
  close(fd);
  return problem;
}

// The server of the options: HTTPS when they name a certificate and key.
std::unique_ptr<httplib::Server> makeServer(const kestrix::sandbox::Options& options) {
  if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
  if (!server->is_valid()) {
    throw ExitRequest{1, kestrix::util::Shown::LogLine,
                      "kestrix-sandbox: cannot serve HTTPS with the certificate " + options.tlsCert +
                          " and the key " + options.tlsKey +
                          ": they cannot be read, are not PEM, or do not belong together"};
  }
  return server;
}

int run(const std::vector<std::string>& args, const sigset_t& stopSignals) {
  kestrix::sandbox::Options options = kestrix::sandbox::ParseOptions(args);
  if (options.help) {
    std::cout << kestrix::sandbox::HelpText();
    return 0;
  }
  kestrix::sandbox::Service service(options);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<httplib::Server> server = makeServer(options);
  // httplib closes a connection after 5 requests by default; a hosted
  // service keeps it for a whole run of the tool. Without TCP_NODELAY a
  // handshake flight or an answer written in two parts waits for the
  // client's delayed acknowledgement: a round trip that a service on the
  // network does not cost.
  server->set_keep_alive_max_count(100);
  server->set_tcp_nodelay(true);
  service.Install(*server);
  const int port = options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                     : (server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::string problem = bindProblem(options.port);
    throw ExitRequest{1, kestrix::util::Shown::LogLine,
                      "kestrix-sandbox: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                          (problem.empty() ? "" : ": " + problem)};
  }
  const std::string where =
      (options.tlsCert.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port);
  // The socket listens from here on: a harness that reads this line can
  // connect at once, even before the accept loop runs.
  if (options.port == 0) std::cout << "listening on " << where << std::endl;

  std::atomic<bool> listening{true};
  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (!listening) return;
    signalled = true;
    // A stop that comes before the accept loop runs is lost on httplib's
    // server, so it is repeated until the loop has ended.
    while (listening) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  if (!options.quiet) std::cerr << "kestrix-sandbox: listening on " << where << std::endl;
  server->listen_after_bind();
  listening = false;
  // Wakes the stopper when the server ended on its own; the signal stays
  // blocked, so it cannot end the process.
  if (!signalled) kill(getpid(), SIGTERM);
  stopper.join();
  if (!signalled) {
    std::cerr << "kestrix-sandbox: the server stopped unexpectedly" << std::endl;
    return 1;
  }
  if (!options.quiet) std::cerr << "kestrix-sandbox: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM and SIGINT are blocked from the first moment, in every thread
  // (httplib's workers included); one thread takes them and stops the server.
  // A signal that comes while the sandbox starts up waits for it, pending.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc), stopSignals);
  } catch (const ExitRequest& request) {
    kestrix::util::ShowExit(request, std::cout, std::cerr, std::chrono::system_clock::now());
    return request.status;
  }
}
