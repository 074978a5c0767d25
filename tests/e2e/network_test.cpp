// The tool over the networks its users sit behind: the service over HTTPS
// signed by a private certificate authority, a company proxy in the way, and
// a sandbox told to stop while it starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/tls.h"

extern char** environ;

namespace kestrix::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kSignedIn[] =
    R"({"userToken":{"access_token":"tok-1"},"organization":{"id":"org-sandbox-1","name":"Sandbox Team"}})";

// Variables of the test's own environment that would change how a run connects.
const std::vector<std::string> kNetworkVariables = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",    "NO_PROXY",
    "no_proxy",    "ALL_PROXY",   "all_proxy",  "SSL_CERT_FILE", "SSL_CERT_DIR"};

// How often `part` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// True when 127.0.0.1:80, where the sign-in's callback listens, can be bound here.
bool Port80Free() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

// Starts `argv` and waits until it accepts connections on `port`; a failure is thrown.
pid_t StartListening(std::vector<std::string> argv, int port) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::string(std::strerror(rc)));
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!PortAcceptsConnections(port)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(argv[0] + " did not start");
    std::this_thread::sleep_for(10ms);
  }
  return pid;
}

// Debian's tinyproxy on a free loopback port, with `extraConfig` lines, its
// log kept; stopped on destruction.
class TinyProxy {
 public:
  explicit TinyProxy(const std::vector<std::string>& extraConfig = {}) : port_(FreeLoopbackPort()) {
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Connect\n"
                         "LogFile \"" +
                         dir_ / "tinyproxy.log" + "\"\n";
    for (const std::string& line : extraConfig) config += line + "\n";
    WriteFile(dir_ / "tinyproxy.conf", config);
    pid_ = StartListening({"/usr/bin/tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"}, port_);
  }
  ~TinyProxy() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // http://[credentials]127.0.0.1:<port>
  std::string Url(const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
  }
  std::string Log() const { return ReadFile(dir_ / "tinyproxy.log"); }
  int Port() const { return port_; }

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

// An https:// proxy: Debian's stunnel on a free loopback port, with the
// certificate `certFile`, in front of `inner`; stopped on destruction.
class TlsProxy {
 public:
  TlsProxy(const TinyProxy& inner, const std::string& certFile, const std::string& keyFile)
      : port_(FreeLoopbackPort()) {
    WriteFile(dir_ / "stunnel.conf",
              "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" + std::to_string(port_) +
                  "\nconnect = 127.0.0.1:" + std::to_string(inner.Port()) + "\ncert = " + certFile +
                  "\nkey = " + keyFile + "\n");
    pid_ = StartListening({"/usr/bin/stunnel4", dir_ / "stunnel.conf"}, port_);
  }
  ~TlsProxy() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TlsProxy(const TlsProxy&) = delete;
  TlsProxy& operator=(const TlsProxy&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

// Runs of the sandboxed tool against the sandbox serving HTTPS with a
// certificate of the suite's private authority, each with a home of its own.
class NetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = std::make_unique<TestAuthority>(); }
  static void TearDownTestSuite() { authority_.reset(); }
  static const TestAuthority& Authority() { return *authority_; }

  static std::vector<std::string> HttpsSandbox(std::vector<std::string> more = {}) {
    std::vector<std::string> args = Sandbox::HttpsArgs(Authority().certFile(), Authority().keyFile());
    args.insert(args.end(), {"--quiet", "--user-token", "tok-1"});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // A run that reaches the sandbox at `host` and trusts the authority through SSL_CERT_FILE.
  ProcessOptions Options(const std::string& host = "127.0.0.1") const {
    ProcessOptions o;
    o.unsetEnv = kNetworkVariables;
    o.env = {{"HOME", home_.path()},
             {"KESTRIX_SANDBOX_URL", Sandbox::HttpsUrl(host)},
             {"KESTRIX_SANDBOX_TIME_LIMIT", "10"},
             {"SSL_CERT_FILE", Authority().caFile()},
             {"BROWSER", KESTRIX_FAKE_BROWSER},
             {"KESTRIX_FAKE_BROWSER_LOG", BrowserLog()}};
    o.cwd = work_.path();
    o.timeout = 30s;
    return o;
  }
  void SignIn() const { WriteConfigFile(home_ / ".kestrix.json", kSignedIn); }
  std::string BrowserLog() const { return home_ / "browser.log"; }
  bool BrowserStarted() const { return std::filesystem::exists(BrowserLog()); }

  TempDir home_, work_;

 private:
  static std::unique_ptr<TestAuthority> authority_;
};

std::unique_ptr<TestAuthority> NetworkTest::authority_;

TEST_F(NetworkTest, EveryPathRunsOverHttpsTrustingAPrivateAuthority) {
  Sandbox sandbox(HttpsSandbox());
  SignIn();
  ProcessResult list = RunTool({"step", "list"}, Options());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "legacy-deploy")) << list.out;

  // The authority in a hashed folder, and the other name of the certificate.
  ProcessOptions byFolder = Options("localhost");
  byFolder.env.erase("SSL_CERT_FILE");
  byFolder.env["SSL_CERT_DIR"] = Authority().caDir();
  ProcessResult get = RunTool({"step", "get", "legacy-deploy"}, byFolder);
  EXPECT_EQ(get.status, 0) << get.err;

  ProcessResult login = RunTool({"login", "--org", "org-sandbox-2"}, Options());
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(login.out.starts_with("Hi Sandbox User! You've successfully authenticated.\n")) << login.out;

  ProcessResult init = RunTool({"step", "init", "echo"}, Options());
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(Contains(ReadFile(work_ / "echo/step.yaml"), "echo"));
  EXPECT_FALSE(BrowserStarted());

  if (!Port80Free()) GTEST_SKIP() << "127.0.0.1:80 cannot be bound here: the browser sign-in needs it";
  std::filesystem::remove(home_ / ".kestrix.json");
  ProcessResult signIn = RunTool({"login", "--org", "org-sandbox-1"}, Options());
  EXPECT_EQ(signIn.status, 0) << signIn.err << ReadFile(BrowserLog());
  EXPECT_TRUE(Contains(ReadFile(BrowserLog()), "end")) << ReadFile(BrowserLog());
  EXPECT_TRUE(Contains(ReadFile(home_ / ".kestrix.json"), "org-sandbox-1"));
}

TEST_F(NetworkTest, HeadlessChromiumSignsInTrustingThePrivateAuthority) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "/usr/bin/chromium is not installed";
  if (!Port80Free()) GTEST_SKIP() << "127.0.0.1:80 cannot be bound here: the browser sign-in needs it";
  Sandbox sandbox(HttpsSandbox({"--auto-approve"}));
  ProcessOptions o = Options();
  o.env["BROWSER"] = std::string(KESTRIX_SOURCE_DIR) + "/tests/e2e/browser/chromium.sh";
  o.env["KESTRIX_CHROMIUM_LOG"] = home_ / "chromium.log";
  o.env["KESTRIX_CHROMIUM_TRUST_KEY"] = Authority().serverKeyHash();
  o.timeout = 120s;
  ProcessResult r = RunTool({"login", "--org", "org-sandbox-1"}, o);
  EXPECT_EQ(r.status, 0) << r.err << "\nchromium: " << ReadFile(home_ / "chromium.log");
  EXPECT_TRUE(Contains(ReadFile(home_ / "chromium.log"), "<p>success</p>"));
}

// A certificate the run cannot verify ends it with the host, the reason and
// the way to trust a private authority; the gate does not take it for a
// refused sign-in, so no browser is sent anywhere.
TEST_F(NetworkTest, AnUntrustedCertificateEndsTheRunSayingHowToTrustIt) {
  Sandbox sandbox(HttpsSandbox());
  SignIn();
  ProcessOptions o = Options();
  o.env.erase("SSL_CERT_FILE");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"step", "list"}, {"login"}, {"status"}, {"step", "init", "echo"}}) {
    SCOPED_TRACE(args.back());
    ProcessResult r = RunTool(args, o);
    EXPECT_EQ(r.status, 1);
    const std::string message = WithoutLogPrefix(r.err);
    EXPECT_TRUE(Contains(message, "the certificate of 127.0.0.1 is not trusted (SSL certificate problem: "))
        << message;
    EXPECT_TRUE(Contains(message, "set SSL_CERT_FILE to a PEM bundle")) << message;
  }
  EXPECT_FALSE(BrowserStarted());
}

TEST_F(NetworkTest, HttpsGoesThroughTheProxyOfTheEnvironmentUnlessNoProxyExemptsTheHost) {
  Sandbox sandbox(HttpsSandbox());
  TinyProxy proxy;
  SignIn();
  const std::string url = proxy.Url();
  const std::string port = std::to_string(Sandbox::Port());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string host;
    bool viaProxy;
  } cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", url}}, "127.0.0.1", true},
      {"https_proxy", {{"https_proxy", url}}, "localhost", true},
      {"HTTP_PROXY is for http", {{"HTTP_PROXY", url}}, "127.0.0.1", false},
      {"NO_PROXY by name",
       {{"HTTPS_PROXY", url}, {"NO_PROXY", "example.test,localhost"}},
       "localhost",
       false},
      {"no_proxy by address", {{"https_proxy", url}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", false},
      {"NO_PROXY *", {{"HTTPS_PROXY", url}, {"NO_PROXY", "*"}}, "127.0.0.1", false},
      {"NO_PROXY of another domain",
       {{"HTTPS_PROXY", url}, {"NO_PROXY", ".example.test"}},
       "localhost",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions o = Options(c.host);
    for (const auto& [name, value] : c.env) o.env[name] = value;
    const std::size_t tunnelsBefore = Count(proxy.Log(), "CONNECT " + c.host + ":" + port);
    ProcessResult r = RunTool({"step", "list"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "legacy-deploy"));
    const std::size_t tunnels = Count(proxy.Log(), "CONNECT " + c.host + ":" + port) - tunnelsBefore;
    if (c.viaProxy) {
      EXPECT_GE(tunnels, 1u) << proxy.Log();
    } else {
      EXPECT_EQ(tunnels, 0u) << proxy.Log();
    }
  }
}

// A proxy that asks for a password takes it from the proxy URL; one that
// refuses, or is not there, is named in the failure without the credentials,
// which nothing the run prints ever shows.
TEST_F(NetworkTest, ProxyFailuresNameTheProxyWithoutItsCredentials) {
  Sandbox sandbox(HttpsSandbox());
  TinyProxy guarded({"BasicAuth kestrix pa55-SECRET"});
  TinyProxy portsLimited({"ConnectPort 443"});
  TinyProxy plain;
  TlsProxy overTls(plain, Authority().certFile(), Authority().keyFile());
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string service = Sandbox::HttpsUrl("127.0.0.1").substr(std::string("https://").size());
  SignIn();
  struct Case {
    const char* name;
    std::string proxy;
    std::string says;  // empty: the run succeeds
  } cases[] = {
      {"the right password", guarded.Url("kestrix:pa55-SECRET@"), ""},
      {"a wrong password", guarded.Url("kestrix:wrong-SECRET@"),
       "the proxy " + guarded.Url() + " refused to connect to " + service + " (HTTP 401)"},
      {"a port the proxy refuses", portsLimited.Url("kestrix:pa55-SECRET@"),
       "the proxy " + portsLimited.Url() + " refused to connect to " + service + " (HTTP 403)"},
      {"no proxy there", "http://kestrix:pa55-SECRET@" + nowhere.substr(7),
       "the proxy " + nowhere + " did not pass the request on ("},
      {"a proxy reached over https", overTls.Url(), ""},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"step", "list"}, {"login"}}) {
      SCOPED_TRACE(std::string(c.name) + ": " + args.front());
      ProcessOptions o = Options();
      o.env["HTTPS_PROXY"] = c.proxy;
      o.input = "0\n";
      ProcessResult r = RunTool(args, o);
      EXPECT_FALSE(Contains(r.out + r.err, "SECRET")) << r.out << r.err;
      if (c.says.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(WithoutLogPrefix(r.err), c.says)) << r.err;
        EXPECT_FALSE(Contains(r.err, "parse error"))
            << "the proxy's refusal is no answer to decode: " << r.err;
      }
    }
  }
  EXPECT_FALSE(BrowserStarted());
}

// kestrix-sandbox told to stop at some moment of its start: it ends, with
// status 0 once its own code runs (a signal that comes before that ends the
// process as the system does).
TEST(SandboxSignals, EndsCleanlyOnASignalAtAnyMomentOfItsStart) {
  for (int signal : {SIGTERM, SIGINT}) {
    // -1: as soon as it announces its port, when the server is bound but may
    // not accept yet.
    for (int delayMs : {-1, 0, 1, 3, 10, 30}) {
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delayMs) + " ms");
      int out[2];
      ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
      std::string program = KESTRIX_SANDBOX_BINARY, port = "--port", zero = "0", quiet = "--quiet";
      char* argv[] = {program.data(), port.data(), zero.data(), quiet.data(), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      pid_t pid = 0;
      const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      close(out[1]);
      ASSERT_EQ(rc, 0);
      if (delayMs < 0) {
        char c = 0;
        pollfd ready{out[0], POLLIN, 0};
        while (poll(&ready, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      }
      kill(pid, signal);
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 1000 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(10ms);
      }
      close(out[0]);
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      EXPECT_TRUE(ended) << "it kept running";
      const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      const bool beforeItsCode = WIFSIGNALED(status) && WTERMSIG(status) == signal && delayMs >= 0;
      EXPECT_TRUE(clean || beforeItsCode) << "status " << status;
    }
  }
}

}  // namespace
}  // namespace kestrix::testing
