#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "api/browser.h"
#include "support/result.h"

namespace kestrix::api {
namespace {

// The browser is rundll32.exe of SYSTEMROOT's System32 folder; a program
// that cannot start fails at once, naming the program, and reports nothing later.
TEST(WindowsBrowser, IsRundllOfTheSystemRootsSystem32Folder) {
  auto failedLater = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> failure = testing::FailureOf(SystemBrowser("", "C:\\kestrix-nowhere")(
      "https://example.test/a?b=c&d", [failedLater] { *failedLater = true; }));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("\"C:\\kestrix-nowhere\\System32\\rundll32.exe\""), std::string::npos) << *failure;
  EXPECT_FALSE(*failedLater);

  failure = testing::FailureOf(
      SystemBrowser("C:\\kestrix-nowhere\\browser.exe", "")("https://example.test", [] {}));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("C:\\kestrix-nowhere\\browser.exe"), std::string::npos) << *failure;
  EXPECT_FALSE(BrowserNeedsDisplay());
}

}  // namespace
}  // namespace kestrix::api
