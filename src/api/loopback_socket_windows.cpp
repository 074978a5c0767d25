#include <winsock2.h>

#include <cerrno>

#include "api/loopback_socket.h"

namespace kestrix::api {

// Winsock's SO_REUSEADDR would let a second listener take the port over;
// SO_EXCLUSIVEADDRUSE keeps it ours alone.
void UseExclusiveAddress(std::intptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Winsock keeps its own error, apart from errno.
int LastSocketError() {
  switch (const int error = WSAGetLastError()) {
    case 0:
      return 0;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEACCES:
      return EACCES;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETDOWN:
      return ENETDOWN;
    default:
      return error;
  }
}

void ClearSocketError() { WSASetLastError(0); }

}  // namespace kestrix::api
