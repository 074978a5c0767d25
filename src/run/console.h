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
  // Turns the terminal's echo of what is typed on `in` off or back on; unset:
  // nothing to turn.
  std::function<void(bool on)> setInputEcho;
};

// While it lives, what is typed on a terminal's input is not shown; the echo
// comes back when it ends, whichever way the scope is left. Nothing happens
// when the input is not a terminal.
class HiddenInput {
 public:
  explicit HiddenInput(const Console& console)
      : console_(console), active_(console.inIsTerminal && console.setInputEcho) {
    if (active_) console_.setInputEcho(false);
  }
  ~HiddenInput() {
    if (active_) console_.setInputEcho(true);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  const Console& console_;
  bool active_;
};

}  // namespace kestrix::run
