#pragma once
// The standard streams as the platform has them: whether they are a terminal
// (a console on Windows), waiting for input, the echo of typed input, and the
// console's text encoding.
#include <chrono>

namespace kestrix::util {

// Sets a console, when the program has one, to UTF-8 for output and input
// (Windows); POSIX terminals take the bytes as they are.
void UseUtf8Console();

// Whether standard stream `fd` (0, 1 or 2) is a terminal.
bool IsTerminal(int fd);

// Waits at most `wait` for standard input to hold something to read, or to
// end; true also when that cannot be told, so that the read finds out why.
bool StandardInputReady(std::chrono::milliseconds wait);

// Turns the echo of what is typed on standard input off, keeping the
// terminal's settings, and puts those settings back when turned on again. A
// signal (Ctrl-C, a closed terminal) that ends the run while the echo is off
// first gives the terminal its echo back. Nothing happens for an input that
// is no terminal.
void SetStandardInputEcho(bool on);

}  // namespace kestrix::util
