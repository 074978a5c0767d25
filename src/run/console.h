#pragma once
#include <chrono>
#include <functional>
#include <iostream>

namespace kestrix::run {

// The console of a run: its streams and whether each is a terminal.
struct Console {
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  // Whether a line can be read from `in` within the time given (the end of
  // the input counts); unset: at once, always.
  std::function<bool(std::chrono::milliseconds)> inputReady;
};

}  // namespace kestrix::run
