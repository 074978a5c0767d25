// The spinner's frames, its erase on stop, and when it colours.
#include "kestrix/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace kestrix::kestrix {
namespace {

using namespace std::chrono_literals;

// Goes back to column 0, blanks the two cells that a frame fills, and goes back again. Its four
// characters are the size that the parsing loop below counts on.
constexpr const char* ERASE = "\r  \r";

TEST(Spinner, DrawsFirstFrameAtOnceAndErasesOnStop) {
  std::ostringstream out;
  // With ten seconds between frames no second one comes before Stop, so the whole output can be
  // compared exactly: the lead-in "\r\r", one frame, one erase.
  Spinner spinner(out, false, 10s);
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), std::string("\r\r\r| ") + ERASE);
  spinner.Stop();  // a second stop writes nothing
  EXPECT_EQ(out.str(), std::string("\r\r\r| ") + ERASE);
}

TEST(Spinner, CyclesFramesAndDrawsNothingAfterStop) {
  std::ostringstream out;
  {
    Spinner spinner(out, false, 5ms);
    spinner.Start();
    // At 5 ms a frame this leaves room for about 16 frames, yet only 5 are required below, so a
    // slow machine still passes.
    std::this_thread::sleep_for(80ms);
    spinner.Stop();
  }
  const std::string text = out.str();
  // "\r\r" then, per frame, "\r" + character + " ", each later one after an erase.
  ASSERT_EQ(text.substr(0, 2), "\r\r");
  std::string rest = text.substr(2);
  const char frames[] = {'|', '/', '-', '\\'};
  std::size_t drawn = 0;
  // A frame takes 3 characters and its erase 4, so 7 go in each round. A remainder of 1 to 4
  // characters ends the loop and fails the check for an empty rest.
  while (rest.size() > 4) {
    ASSERT_EQ(rest.substr(0, 3), std::string("\r") + frames[drawn % 4] + " ") << "frame " << drawn;
    rest = rest.substr(3);
    ASSERT_EQ(rest.substr(0, 4), ERASE);
    rest = rest.substr(4);
    ++drawn;
  }
  EXPECT_EQ(rest, "") << "the output must end with the erase of the last frame";
  EXPECT_GE(drawn, 5u);
  // Four more intervals pass, in which a drawing thread that outlived Stop would add to the
  // output.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(out.str(), text);
}

// The escape codes wrap the character alone and take no columns, so the same two-cell erase still
// fits.
TEST(Spinner, ColouredFrame) {
  std::ostringstream out;
  Spinner spinner(out, true, 10s);
  spinner.Start();
  spinner.Stop();
  EXPECT_EQ(out.str(), std::string("\r\r\r\x1b[37m|\x1b[0m ") + ERASE);
}

// Standard output on a pseudo-terminal for the time of one check.
class TerminalStdout {
 public:
  TerminalStdout() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // An early return leaves saved_ at -1, which ok() reports as failure, while the destructor
    // still closes the master if it was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    // Text still buffered belongs to the real output and would otherwise end up on the
    // pseudo-terminal.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
  }
  ~TerminalStdout() {
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return saved_ >= 0; }

 private:
  int master_ = -1;
  int saved_ = -1;
};

TEST(Spinner, ColourOnlyOnAColourTerminal) {
  const char* term = getenv("TERM");
  const char* noColor = getenv("NO_COLOR");
  // Copied because setenv and unsetenv may invalidate what getenv returned. Afterwards the
  // pointers only tell whether the variable was set.
  std::string savedTerm = term ? term : "";
  std::string savedNoColor = noColor ? noColor : "";
  // Results are kept and checked at the end, once standard output and the environment are
  // restored, so that failure messages reach the real output.
  bool colourTerm, dumbTerm, noColour;
  {
    TerminalStdout terminal;
    ASSERT_TRUE(terminal.ok());
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    colourTerm = SpinnerColour();
    setenv("TERM", "dumb", 1);
    dumbTerm = SpinnerColour();
    setenv("TERM", "xterm", 1);
    setenv("NO_COLOR", "1", 1);
    noColour = SpinnerColour();
  }
  unsetenv("NO_COLOR");
  setenv("TERM", "xterm", 1);
  // When the test itself runs on a terminal this case cannot be tried and counts as passed.
  bool notTerminal = isatty(STDOUT_FILENO) ? false : SpinnerColour();
  term ? setenv("TERM", savedTerm.c_str(), 1) : unsetenv("TERM");
  noColor ? setenv("NO_COLOR", savedNoColor.c_str(), 1) : unsetenv("NO_COLOR");
  EXPECT_TRUE(colourTerm);
  EXPECT_FALSE(dumbTerm);
  EXPECT_FALSE(noColour);
  EXPECT_FALSE(notTerminal);
}

}  // namespace
}  // namespace kestrix::kestrix
