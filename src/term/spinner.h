#pragma once
// The terminal spinner shown while a slow request runs.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace kestrix::term {

// Draws "|", "/", "-", "\" in turn on `out` from a thread of its own, one frame
// every `interval`, each replacing the last ("\r" + erase + "\r" + frame + " ").
// Stop erases the last frame; drawing and stopping share one lock, so no frame
// follows a stop. The destructor stops a running spinner.
class Spinner {
 public:
  // `colour` shows the frame in white; the caller decides when that is
  // welcome (standard output a terminal, TERM not "dumb", NO_COLOR unset).
  Spinner(std::ostream& out, bool colour,
          std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Draws the first frame at once and starts the thread; no effect when running.
  void Start();
  // Erases the last frame and ends the thread; no effect when not running.
  void Stop();

 private:
  void DrawLocked();
  void Spin();

  std::ostream& out_;
  const bool colour_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool running_ = false;
  std::size_t frame_ = 0;      // the next frame to draw
  std::size_t lastWidth_ = 0;  // characters of the frame on screen
};

}  // namespace kestrix::term
