// Of the sandbox's helpers, what the Windows tests use: the sandbox service
// itself runs on Linux only.
#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "support/sandbox.h"

namespace kestrix::testing {

int FreeLoopbackPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Winsock");
  SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) throw std::runtime_error("socket: error " + std::to_string(WSAGetLastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const int error = WSAGetLastError();
    closesocket(sock);
    throw std::runtime_error("cannot find a free port: error " + std::to_string(error));
  }
  closesocket(sock);
  return ntohs(addr.sin_port);
}

}  // namespace kestrix::testing
