// The spinner's frames, its erase on stop, and when it colours.
#include "term/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>

namespace kestrix::term {
namespace {

using namespace std::chrono_literals;

constexpr const char* ERASE = "\r  \r";

TEST(Spinner, DrawsFirstFrameAtOnceAndErasesOnStop) {
  std::ostringstream out;
  Spinner spinner(out, false, 10s);
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), std::string("\r\r\r| ") + ERASE);
  spinner.Stop();  // a second stop writes nothing
  EXPECT_EQ(out.str(), std::string("\r\r\r| ") + ERASE);
}

// A string stream that the spinner's thread may write while the test reads.
class SharedText : public std::stringbuf {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::mutex mutex_;
};

TEST(Spinner, CyclesFramesAndDrawsNothingAfterStop) {
  SharedText buffer;
  std::ostream out(&buffer);
  {
    Spinner spinner(out, false, 1ms);
    spinner.Start();
    // Five frames and their erases, however long this machine takes to draw them.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (buffer.Text().size() < 2 + 5 * 7 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    spinner.Stop();
  }
  const std::string text = buffer.Text();
  // "\r\r" then, per frame, "\r" + character + " ", each later one after an erase.
  ASSERT_EQ(text.substr(0, 2), "\r\r");
  std::string rest = text.substr(2);
  const char frames[] = {'|', '/', '-', '\\'};
  std::size_t drawn = 0;
  while (rest.size() > 4) {
    ASSERT_EQ(rest.substr(0, 3), std::string("\r") + frames[drawn % 4] + " ") << "frame " << drawn;
    rest = rest.substr(3);
    ASSERT_EQ(rest.substr(0, 4), ERASE);
    rest = rest.substr(4);
    ++drawn;
  }
  EXPECT_EQ(rest, "") << "the output must end with the erase of the last frame";
  EXPECT_GE(drawn, 5u);
  // Stop joined the drawing thread: nothing can follow.
  EXPECT_EQ(buffer.Text(), text);
}

TEST(Spinner, ColouredFrame) {
  std::ostringstream out;
  Spinner spinner(out, true, 10s);
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), std::string("\r\r\r\x1b[37m|\x1b[0m ") + ERASE);
}

}  // namespace
}  // namespace kestrix::term
