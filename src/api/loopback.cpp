#include "api/loopback.h"

// cpp-httplib in its single-header form (third_party/cpp-httplib), compiled
// without TLS or compression: Debian's library of it is built with OpenSSL,
// which would then load with every start of the tool. Its namespace is renamed
// here, so that programs that also link Debian's library (the sandbox, the
// tests) keep its functions and these apart.
#define httplib kestrix_plain_httplib
#include <cpp-httplib/httplib.h>
#undef httplib
namespace httplib = kestrix_plain_httplib;

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "api/loopback_socket.h"

namespace kestrix::api {
namespace {

void Answer(const LoopbackServer& server, const httplib::Request& req, httplib::Response& res) {
  auto reply = std::make_shared<LoopbackReply>(server.handle(QueryOf(req.target)));
  res.status = reply->status;
  // The releaser runs when the response is done with, after it was written.
  res.set_content_provider(
      reply->body.size(), reply->contentType,
      [reply](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(reply->body.data() + offset, length);
      },
      [reply](bool) {
        if (reply->afterSent) reply->afterSent();
      });
}

void Serve(const LoopbackServer& settings, LoopbackEnd& end) {
  httplib::Server server;
  std::atomic<bool> ended{false};
  std::atomic<bool> stopped{false};
  // The server only honours a stop once it runs; the bind is done by then, so
  // the wait is short unless serving ended on its own.
  auto stop = [&server, &ended, &stopped] {
    if (stopped.exchange(true)) return;
    while (!server.is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  };

  server.set_socket_options([](socket_t sock) { UseExclusiveAddress(static_cast<std::intptr_t>(sock)); });
  if (!settings.name.empty()) server.set_default_headers({{"Server", settings.name}});
  server.set_tcp_nodelay(true);  // headers and body are separate writes; no delayed-ACK wait
  server.set_keep_alive_timeout(settings.timeoutSeconds);
  server.set_read_timeout(settings.timeoutSeconds, 0);
  server.set_write_timeout(settings.timeoutSeconds, 0);
  server.set_payload_max_length(settings.maxPayload);
  auto handler = [&settings](const httplib::Request& req, httplib::Response& res) {
    Answer(settings, req, res);
  };
  server.Get(settings.path, handler);
  server.Post(settings.path, handler);
  server.Put(settings.path, handler);
  server.Patch(settings.path, handler);
  server.Delete(settings.path, handler);
  server.Options(settings.path, handler);

  ClearSocketError();
  end.port = settings.port;
  bool bound = false;
  if (settings.port == 0) {
    int port = server.bind_to_any_port(settings.host);
    bound = port > 0;
    if (bound) end.port = port;
  } else {
    bound = server.bind_to_port(settings.host, settings.port);
  }
  if (!bound) {
    end.failed = true;
    end.error = LastSocketError();
    return;
  }
  settings.listening(end.port, stop);
  ClearSocketError();
  bool clean = server.listen_after_bind();
  end.error = LastSocketError();
  ended = true;
  settings.ended();
  end.failed = !clean && !stopped;
  if (!end.failed) end.error = 0;
}

}  // namespace

QueryValues QueryOf(const std::string& target) {
  QueryValues query;
  std::string_view rest(target);
  rest = rest.substr(0, rest.find('#'));
  auto mark = rest.find('?');
  if (mark == std::string_view::npos) return query;
  rest.remove_prefix(mark + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    query.emplace(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
  }
  return query;
}

bool LoopbackServerNamed(const std::string& host, int port, const std::string& path,
                         const std::string& name) {
  httplib::Client client(host, port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);
  client.set_write_timeout(1, 0);
  auto answer = client.Get(path);
  return answer && answer->get_header_value("Server") == name;
}

LoopbackEnd ServeLoopback(const LoopbackServer& server) {
  LoopbackEnd end;
  Serve(server, end);
  return end;
}
}  // namespace kestrix::api
