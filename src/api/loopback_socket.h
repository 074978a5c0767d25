#pragma once
// What the sign-in's loopback server does with its socket that each platform
// does its own way (loopback_socket_posix.cpp, loopback_socket_windows.cpp).
#include <cstdint>

namespace kestrix::api {

// Lets no second listener bind the socket's address, while connections of
// earlier sign-ins still closing do not block it: SO_REUSEADDR on POSIX
// (SO_REUSEPORT, cpp-httplib's default, would let two sign-ins share the port
// and split the callbacks), SO_EXCLUSIVEADDRUSE on Windows. `socket` is the
// platform's socket (cpp-httplib's socket_t).
void UseExclusiveAddress(std::intptr_t socket);

// The last socket call's failure as a C library error number (EADDRINUSE,
// EACCES, …); 0 when there was none.
int LastSocketError();

// Clears the last socket failure before a call whose failure is read.
void ClearSocketError();

}  // namespace kestrix::api
