/*
 * The POSIX socket calls, whose failures errno already holds as C library numbers, so none needs
 * translating.
 */
#include <sys/socket.h>

#include <cerrno>

#include "api/loopback_socket.h"

namespace kestrix::api {

void UseExclusiveAddress(std::intptr_t socket) {
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int LastSocketError() { return errno; }

void ClearSocketError() { errno = 0; }

}  // namespace kestrix::api
