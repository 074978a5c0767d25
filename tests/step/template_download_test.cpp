// One template download against a small loopback server: what lands in the
// file, with which mode, and which answers fail instead.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "step/templates.h"
#include "support/process.h"
#include "support/result.h"

namespace kestrix::step {
namespace {

namespace fs = std::filesystem;
using testing::FailureOf;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The length is explicit because the text holds a NUL: built from the bare literal, the string
// would end after the 10 bytes of the first line. With 19, the NUL and the byte 0xff belong to the
// body, so a download that treats it as C text shows up in the comparison.
const std::string kBody("#!/bin/sh\n\0binary\xff\n", 19);

// A constructed server already answers: the constructor returns after is_running() turns true, so
// tests need no retry before their first request.
class StoreServer {
 public:
  StoreServer() {
    server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/octet-stream");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not found", "text/plain");
    });
    server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("<html>error</html>", "text/html");
    });
    // One request per connection, so that stopping does not wait for an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    // Binding happens before the thread starts, so port_ is final by the time Url() can read it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StoreServer() {
    // stop() makes listen_after_bind() return, which lets join() finish. Without the join,
    // destroying a running std::thread would end the whole test program.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The failure of a download; a test failure when it succeeded.
std::string FailureText(const util::Result<>& download) {
  // ADD_FAILURE records the failure without leaving the function, so the caller then goes on with
  // an empty text.
  if (download) ADD_FAILURE() << "the download succeeded";
  return FailureOf(download).value_or("");
}

class GetFileTest : public ::testing::Test {
 protected:
  StoreServer server_;
  TempDir dir_;
  api::HttpClient http_ = api::CurlHttpClient({});
};

TEST_F(GetFileTest, SavesTheBodyWithTheModeLessTheUmask) {
  // The masks give 0666 & ~022 = 0644 and 0666 & ~077 = 0600. The mask is part of the file name,
  // so the second round also creates a new file instead of overwriting the first.
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    // The umask belongs to the whole process, so it is put back right after the download, before
    // anything is checked.
    mode_t old = umask(mask);
    const std::string file = dir_ / ("file" + std::to_string(mask));
    std::optional<std::string> failure = FailureOf(getFile(http_, file, server_.Url("/file")));
    umask(old);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(ReadFile(file), kBody);
    EXPECT_EQ(ModeOf(file), 0666 & ~mask);
  }
}

TEST_F(GetFileTest, OverwritesKeepingTheModeAndFollowsRedirects) {
  const std::string file = dir_ / "exec.sh";
  // The old content is longer than the 19 bytes of kBody, so a write that did not truncate would
  // leave a tail behind.
  WriteFile(file, "the user's own, much longer content than the download brings along");
  // 0750 has execute bits, which a file newly created from 0666 cannot have, so a replaced file
  // would be noticed.
  ASSERT_EQ(chmod(file.c_str(), 0750), 0);
  ASSERT_EQ(FailureOf(getFile(http_, file, server_.Url("/moved"))), std::nullopt);
  EXPECT_EQ(ReadFile(file), kBody);
  EXPECT_EQ(ModeOf(file), 0750u);
}

TEST_F(GetFileTest, AnErrorAnswerFailsAndSavesNothing) {
  for (const auto& [path, status] : {std::pair{"/missing", 404}, {"/broken", 500}}) {
    const std::string url = server_.Url(path);
    const std::string fresh = FailureText(getFile(http_, dir_ / "Dockerfile", url));
    EXPECT_NE(fresh.find(url), std::string::npos) << fresh;
    EXPECT_NE(fresh.find(std::to_string(status)), std::string::npos) << fresh;
    EXPECT_FALSE(fs::exists(dir_ / "Dockerfile"));

    WriteFile(dir_ / "kept", "earlier content");
    // The text is not looked at here; the call still reports a download that wrongly succeeds.
    FailureText(getFile(http_, dir_ / "kept", url));
    EXPECT_EQ(ReadFile(dir_ / "kept"), "earlier content");
  }
}

TEST_F(GetFileTest, UnreachableStoreFailsWithTheClientText) {
  std::string url;
  {
    // A port that was just free: nothing listens there any more.
    StoreServer gone;
    // The URL is a copy that outlives the server; leaving the block closes the port.
    url = gone.Url("/file");
  }
  EXPECT_FALSE(FailureText(getFile(http_, dir_ / "step.yaml", url)).empty());
  EXPECT_FALSE(fs::exists(dir_ / "step.yaml"));
}

TEST_F(GetFileTest, UncreatableFileFailsWithTheSystemText) {
  // The parent folder is absent, so creating the file fails although the server would answer with
  // 200.
  const std::string file = dir_ / "no-folder/step.sh";
  const std::string failure = FailureText(getFile(http_, file, server_.Url("/file")));
  EXPECT_NE(failure.find(file), std::string::npos) << failure;
  EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
}

}  // namespace
}  // namespace kestrix::step
