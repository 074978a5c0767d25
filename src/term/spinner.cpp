/*
 * Draws a turning frame from a background thread until stopped. Start draws the first frame and
 * launches the thread, which redraws after each interval; Stop clears the frame and joins the
 * thread. One mutex guards the running flag, the frame state and the drawing.
 */
#include "term/spinner.h"

#include <string>

namespace kestrix::term {
namespace {

constexpr const char* FRAMES[] = {"|", "/", "-", "\\"};
constexpr std::size_t FRAME_COUNT = sizeof FRAMES / sizeof FRAMES[0];
// A frame is its character and one space.
constexpr std::size_t FRAME_WIDTH = 2;

}  // namespace

Spinner::Spinner(std::ostream& out, bool colour, std::chrono::milliseconds interval)
    : out_(out), colour_(colour), interval_(interval) {}

Spinner::~Spinner() { Stop(); }

void Spinner::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  frame_ = 0;
  DrawLocked();
  thread_ = std::thread([this] { Spin(); });
}

void Spinner::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    out_ << '\r' << std::string(lastWidth_, ' ') << '\r';
    out_.flush();
    lastWidth_ = 0;
  }
  wake_.notify_all();
  // Joined with the lock released, because Spin must take the mutex again to leave its wait.
  thread_.join();
}

void Spinner::DrawLocked() {
  out_ << '\r' << std::string(lastWidth_, ' ') << '\r';
  out_ << '\r';
  if (colour_) {
    out_ << "\x1b[37m" << FRAMES[frame_] << "\x1b[0m";
  } else {
    out_ << FRAMES[frame_];
  }
  out_ << ' ';
  out_.flush();
  lastWidth_ = FRAME_WIDTH;
  frame_ = (frame_ + 1) % FRAME_COUNT;
}

void Spinner::Spin() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    // True means the spinner was stopped; a timeout gives false and the next frame is drawn.
    if (wake_.wait_for(lock, interval_, [this] { return !running_; })) break;
    DrawLocked();
  }
}

}  // namespace kestrix::term
