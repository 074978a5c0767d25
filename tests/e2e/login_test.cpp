// The authorization gate and `login` end to end: the sandboxed tool, the
// sandbox service, and a browser named by BROWSER that completes the sign-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "api/endpoints.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace kestrix::testing {
namespace {

using namespace std::chrono_literals;

// Everything in the authorize address except the state, which differs per sign-in. Tests match
// this prefix and then check that 32 lower-case hex digits follow.
const std::string AUTHORIZE_PREFIX =
    Sandbox::Url() +
    "/oauth/authorize?redirect_uri=http://127.0.0.1/oauth/callback&app_id=" + api::BuiltInEndpoints().AppId +
    "&state=";
const std::string REFUSED = "permission denied, authorization failed\n";
const std::string GREETING = "Hi Sandbox User! You've successfully authenticated.\n";
const std::string PROMPT = "Please select an organization to continue: \n";
const std::string FAILURE_PAGE = "<p>The sign-in failed; the terminal says why.</p>";
const std::string PASTE_PROMPT = "Paste the address your browser was sent to: ";

// The configuration file is compared as text, so the order of the fields and the empty ones
// matter. Note that isDeleted is a string while isPublic is a boolean.
const std::string ORG_A =
    R"({"error":"","message":"","id":"org-a","creatorId":"u-1","name":"First Org","logo":"","location":"Here",)"
    R"("category":"","description":"","website":"","background":"","contactPhone":"","desiredMemberCount":"5",)"
    R"("isDeleted":"false","py":"","pinyin":"","isPublic":false,"defaultRoleId":"","defaultOrgRoleId":"",)"
    R"("okrProgressMode":"","defaultTeamId":"","openId":"","source":""})";
// Stored with <, > and & escaped; shown as they are.
const std::string ORG_B_STORED =
    R"({"error":"","message":"","id":"org-b","creatorId":"u-2","name":"Acme \u0026 \u003cCo\u003e","logo":"l.png",)"
    R"("location":"","category":"tools","description":"d","website":"https://acme.test","background":"",)"
    R"("contactPhone":"","desiredMemberCount":"","isDeleted":"","py":"ac","pinyin":"acme","isPublic":true,)"
    R"("defaultRoleId":"r1","defaultOrgRoleId":"r2","okrProgressMode":"m","defaultTeamId":"t","openId":"o",)"
    R"("source":"s"})";
// What the file holds while no organization is chosen: the object is still written, with all its
// fields present and empty.
const std::string ORG_EMPTY =
    R"({"error":"","message":"","id":"","creatorId":"","name":"","logo":"","location":"","category":"",)"
    R"("description":"","website":"","background":"","contactPhone":"","desiredMemberCount":"","isDeleted":"",)"
    R"("py":"","pinyin":"","isPublic":false,"defaultRoleId":"","defaultOrgRoleId":"","okrProgressMode":"",)"
    R"("defaultTeamId":"","openId":"","source":""})";
// The order fixes the menu numbers: 0 is First Org and 1 is Acme & <Co>.
const std::string ORG_LIST = "[" + ORG_A + "," + ORG_B_STORED + "]";

// The exact text of the configuration file, with the token first. storedFreshToken relies on that
// order when it cuts the token out.
std::string storedConfig(const std::string& tokenJson, const std::string& orgJson) {
  return R"({"userToken":)" + tokenJson + R"(,"organization":)" + orgJson + "}";
}
// Values are pasted in without escaping, so pass plain text. An access token of "tok-1" with
// expiry 0 begins {"access_token":"tok-1","expires_in":0, where the expiry is a number and the
// rest are strings.
std::string tokenJson(const std::string& access, int expires, const std::string& refresh,
                      const std::string& type, const std::string& user) {
  return R"({"access_token":")" + access + R"(","expires_in":)" + std::to_string(expires) +
         R"(,"refresh_token":")" + refresh + R"(","token_type":")" + type + R"(","user_id":")" + user +
         R"("})";
}

// A socket bound to 127.0.0.1:80, or -1 with errno. As the callback server
// does, connections of earlier sign-ins still in TIME_WAIT do not count as a
// taken port (SO_REUSEADDR); `sharePort` lets another listener bind it too.
int bindPort80(bool sharePort) {
  // SOCK_CLOEXEC keeps a tool started while this socket is open from inheriting it, which would
  // leave the port held after the close here.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Linux lets two listeners share a port if both set this option, so a holder without it shuts
  // the others out.
  if (sharePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and the callers turn errno into the reason they print.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Why 127.0.0.1:80 cannot be bound here, or nothing when it can.
std::optional<std::string> port80Unavailable() {
  // A trial bind that is never listened on and is closed at once, so the port is free again for
  // the tool.
  int fd = bindPort80(true);
  if (fd < 0) return std::string(std::strerror(errno));
  close(fd);
  return std::nullopt;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would end
// the helper and the test would carry on. Use it as a statement of its own in the test body.
#define REQUIRE_PORT_80()                                            \
  if (auto why = port80Unavailable())                                \
  GTEST_SKIP() << "127.0.0.1 port 80 cannot be bound here (" << *why \
               << "): the browser sign-in needs it; run the tests as root with the port free"

// The spinner as drawn on a stream that is not a terminal, taken out of `out`.
std::string withoutSpinner(std::string out) {
  // "\r\r" followed by one or more frames "\r" + mark + " \r  \r".
  auto frameAt = [&out](std::size_t at) {
    // A frame is 7 bytes: the carriage return, the mark, and the 5 bytes that wipe it. The size
    // test comes first so that the later reads stay inside the string.
    return out.size() >= at + 7 && out[at] == '\r' &&
           std::string_view("|/\\-").find(out[at + 1]) != std::string_view::npos &&
           out.compare(at + 2, 5, " \r  \r") == 0;
  };
  std::size_t at = 0;
  // After an erase `at` stays put, because the text that followed the spinner now begins there and
  // may be another spinner.
  while ((at = out.find("\r\r", at)) != std::string::npos) {
    std::size_t end = at + 2;
    while (frameAt(end)) end += 7;
    if (end > at + 2) {
      out.erase(at, end - at);
    } else {
      // A bare pair of carriage returns is not a spinner and stays in the text. Moving on by one
      // byte still finds a pair that overlaps this one, as in three or more returns in a row.
      ++at;
    }
  }
  return out;
}

// The address the sandbox's authorize page sends the browser to for `url`,
// without following it; empty when it answers otherwise.
std::string redirectOf(const std::string& url) {
  // Splits the address in two: what stands before the path names the server, and the rest is sent
  // as the request.
  auto at = url.find("/oauth/authorize");
  if (at == std::string::npos) return "";
  httplib::Client client(url.substr(0, at));
  // The query already holds a complete redirect address, so it goes out as printed and is not
  // encoded a second time.
  client.set_url_encode(false);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  auto answer = client.Get(url.substr(at).c_str());
  // The client does not follow redirects by default, so the 302 itself is seen. A failed request
  // gives an empty result, which is tested before the status is read.
  return answer && answer->status == 302 ? answer->get_header_value("Location") : "";
}

// The authorize address a paste-back sign-in printed, once its prompt is out; empty before.
std::string shownAddress(const std::string& out) {
  const std::string intro = "Open this address in a browser on any machine and sign in:\n";
  auto at = out.find(intro);
  // The output arrives in pieces. Waiting for the prompt, which is printed after the address,
  // makes sure that the address line is complete before it is cut out.
  if (at == std::string::npos || out.find(PASTE_PROMPT) == std::string::npos) return "";
  at += intro.size();
  return out.substr(at, out.find('\n', at) - at);
}

// Answers the paste prompt once with what `paste` makes of the address the
// browser is sent to, followed by `rest`.
std::function<std::string(const std::string&)> pasteOnce(std::function<std::string(const std::string&)> paste,
                                                         std::string rest = "") {
  // std::function copies its target, so the flag is shared: whichever copy answers, the others
  // know it. A bool captured by value could not be set in this lambda either.
  auto answered = std::make_shared<bool>(false);
  return [=](const std::string& out) -> std::string {
    const std::string address = shownAddress(out);
    // Called again as output grows; an empty string means there is nothing to type yet.
    if (*answered || address.empty()) return "";
    *answered = true;
    // The line break ends the pasted address. `rest` goes along in the same answer, for example
    // "1\n" for the organization menu that comes later.
    return paste(redirectOf(address)) + "\n" + rest;
  };
}

// For sign-ins that paste the address unchanged.
std::string asGiven(const std::string& redirect) { return redirect; }

// One user's run of the tool: its own home, the fake browser and its notes.
class SignInTest : public ::testing::Test {
 protected:
  std::string configPath() const { return home_ / ".kestrix.json"; }
  std::string browserLog() const { return home_ / "browser.log"; }

  // The environment for one run. `mode` tells the fake browser how to behave and `input` is the
  // tool's standard input. The log lies in home_ even if a test changes HOME afterwards, so the
  // notes of all runs in a test come together.
  ProcessOptions options(const std::string& mode = "follow", const std::string& input = "") const {
    ProcessOptions o;
    o.env = {{"HOME", home_.path()},
             {"BROWSER", KESTRIX_FAKE_BROWSER},
             {"KESTRIX_FAKE_BROWSER_LOG", browserLog()},
             {"KESTRIX_FAKE_BROWSER_MODE", mode},
             {"KESTRIX_SANDBOX_URL", Sandbox::Url()}};
    // Keeps the tester's own setting from reaching the tool and changing its output.
    o.unsetEnv = {"NO_COLOR"};
    o.input = input;
    // Bounds a run that would otherwise wait for a callback that does not come.
    o.timeout = std::chrono::seconds(60);
    return o;
  }

  // True when no browser was started: it notes its start at once, and the
  // tool has ended by now.
  bool noBrowser() const {
    std::this_thread::sleep_for(200ms);
    return access(browserLog().c_str(), F_OK) != 0;
  }

  // The fake browser's notes once it has finished (it may outlive the tool by a moment).
  std::vector<std::string> browserNotes() const {
    // Up to 1000 waits of 10 ms, about ten seconds. After that the notes are returned as they are,
    // or an empty list if no browser ever wrote any, so asking for notes without a browser run is
    // slow.
    for (int i = 0; i < 1000; ++i) {
      if (access(browserLog().c_str(), F_OK) == 0) {
        std::string text = ReadFile(browserLog());
        // Either mark means the browser is done: its closing "end" line, or a note that something
        // failed.
        if (text.find("\nend\n") != std::string::npos || text.find("fail ") != std::string::npos) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::vector<std::string> lines;
    if (access(browserLog().c_str(), F_OK) != 0) return lines;
    std::istringstream in(ReadFile(browserLog()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The notes starting with `kind` + " ", without that word.
  std::vector<std::string> notes(const std::string& kind) const {
    std::vector<std::string> found;
    // rfind from position 0 is a prefix test. With kind "callback" the line "callback 200
    // <p>success</p>" gives "200 <p>success</p>".
    for (const auto& line : browserNotes())
      if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
    return found;
  }

  // The line a started browser leaves on standard error, for the one URL it was given.
  std::string hint() const {
    // Built from the address the browser really received, since the state in it cannot be known
    // beforehand. Without a browser the placeholder makes the comparison fail with readable text.
    // Tests also use its length to cut this line off standard error.
    auto url = notes("url");
    return "If the browser does not open, visit: " + (url.empty() ? std::string("(no browser)") : url[0]) +
           "\n";
  }

  // The sandbox is given this file's path, so write it before the sandbox starts. The tests do
  // both in one comma expression, whose left side runs first.
  void writeOrgs(const std::string& json) { WriteFile(home_ / "orgs.json", json); }
  std::string orgsFile() const { return home_ / "orgs.json"; }

  // The stored token as the file's JSON, checked to be a fresh sandbox token;
  // `secrets` receives its access and refresh tokens.
  std::string storedFreshToken(std::vector<std::string>& secrets) const {
    const std::string text = ReadFile(configPath());
    const std::string prefix = R"({"userToken":)";
    // The token object is flat and its values hold no braces, so the first closing brace ends it.
    auto end = text.find('}');
    if (text.rfind(prefix, 0) != 0 || end == std::string::npos) {
      ADD_FAILURE() << "no token in " << text;
      return "";
    }
    const std::string stored = text.substr(prefix.size(), end + 1 - prefix.size());
    // Parsing without exceptions gives a discarded value on bad JSON. The next line turns that
    // into an empty object, because value() throws on anything that is not an object.
    auto token = nlohmann::json::parse(stored, nullptr, false);
    if (!token.is_object()) token = nlohmann::json::object();
    const std::string access = token.value("access_token", ""), refresh = token.value("refresh_token", "");
    const std::string user = token.value("user_id", "");
    // The 4 skips "usr-" or "ref-". It is capped at the length because substr throws when the
    // start lies past the end.
    if (!IsLowerHex(access.substr(std::min<std::size_t>(4, access.size()))) || access.rfind("usr-", 0) != 0 ||
        !IsLowerHex(refresh.substr(std::min<std::size_t>(4, refresh.size()))) ||
        refresh.rfind("ref-", 0) != 0 || user.empty() ||
        stored != tokenJson(access, 86400, refresh, "bearer", user)) {
      ADD_FAILURE() << "no fresh token in " << text;
      return "";
    }
    // Set on success only. After a failure the list stays as the caller passed it, and the test
    // has already been marked as failed.
    secrets = {access, refresh};
    return stored;
  }

  // Call it after storedFreshToken has filled the list, since an empty list checks nothing.
  void expectNoSecrets(const ProcessResult& r, const std::vector<std::string>& secrets) const {
    for (const auto& s : secrets) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << "a token on standard output";
      EXPECT_EQ(r.err.find(s), std::string::npos) << "a token on standard error";
    }
  }

  void expectOwnerOnly() const {
    struct stat st {};
    ASSERT_EQ(stat(configPath().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }

  TempDir home_;
};

TEST_F(SignInTest, TakenPortIsFatalWithTheSystemTextAndAHint) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet"});
  // Held as another sign-in holds it: without port sharing, so the tool's
  // callback server cannot bind it.
  int holder = bindPort80(false);
  ASSERT_GE(holder, 0) << "cannot take 127.0.0.1:80: " << std::strerror(errno);
  // Listening is part of holding the port. On Linux two sockets that both set SO_REUSEADDR may
  // bind the same address as long as neither listens, so a bound socket alone would not stop the
  // tool.
  ASSERT_EQ(listen(holder, 1), 0);
  ProcessResult r = RunTool({"login"}, options());
  close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(WithoutLogPrefix(r.err),
            "listen on 127.0.0.1:80: Address already in use (the sign-in needs this port: stop the program "
            "that holds it)\n");
  EXPECT_TRUE(noBrowser()) << "no browser is sent to a server that does not listen";
}

TEST_F(SignInTest, AcceptedTokenPassesTheGateSilently) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-accepted"});
  const std::string config = storedConfig(tokenJson("tok-accepted", 0, "", "", ""), ORG_EMPTY);
  WriteConfigFile(configPath(), config);
  chmod(configPath().c_str(), 0600);

  // The gate alone is judged here, and the exit status is left unchecked: the stored organization
  // is empty, and the list itself asks for one.
  ProcessResult r = RunTool({"step", "list"}, options());
  EXPECT_EQ(r.err.find("permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Failed to navigate"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("tok-accepted"), std::string::npos);
  EXPECT_EQ(r.err.find("tok-accepted"), std::string::npos);
  EXPECT_TRUE(noBrowser()) << "no browser for an accepted token";
  // An accepted token leaves the file byte for byte as it was, so passing the gate does not
  // rewrite it.
  EXPECT_EQ(ReadFile(configPath()), config);
}

TEST_F(SignInTest, ProtectedCommandWithoutConfigurationSignsIn) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet"});  // the authorize page shows its form
  ProcessResult r = RunTool({"step", "list"}, options());
  EXPECT_EQ(r.err.find("permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Failed to navigate"), std::string::npos) << r.err;

  auto url = notes("url");
  ASSERT_EQ(url.size(), 1u) << ReadFile(browserLog());
  // The browser gets exactly one argument, the address, although that address holds characters a
  // shell would split on.
  EXPECT_EQ(notes("args"), std::vector<std::string>{"1"});
  ASSERT_EQ(url[0].rfind(AUTHORIZE_PREFIX, 0), 0u) << url[0];
  EXPECT_TRUE(IsLowerHex(url[0].substr(AUTHORIZE_PREFIX.size()), 32)) << url[0];
  EXPECT_EQ(notes("callback"), std::vector<std::string>{"200 <p>success</p>"});

  std::vector<std::string> secrets;
  std::string token = storedFreshToken(secrets);
  // A sign-in that the gate starts does not ask for an organization, so the empty one is stored
  // next to the new token.
  EXPECT_EQ(ReadFile(configPath()), storedConfig(token, ORG_EMPTY)) << "a new token and no organization";
  expectOwnerOnly();
  expectNoSecrets(r, secrets);
}

TEST_F(SignInTest, CallbacksWithoutTheStateOrACodeAreRefusedAndTheGateWaits) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  // The browser sends three bad callbacks before the proper one. The "0" answers the menu, which
  // comes after the sign-in.
  ProcessResult r = RunTool({"login"}, options("bad-callbacks-first", "0\n"));
  auto callbacks = notes("callback");
  ASSERT_EQ(callbacks.size(), 4u) << ReadFile(browserLog());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(callbacks[i].substr(0, 4), "400 ") << callbacks[i];
    EXPECT_EQ(callbacks[i].find('\n'), std::string::npos);
  }
  // The code was not used up by the refused requests: the last one gets it exchanged.
  EXPECT_EQ(callbacks[3], "200 <p>success</p>");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutSpinner(r.out),
            GREETING + PROMPT + "[0] First Org\n[1] Acme & <Co>\nYor're now at organization: First Org\n");
  // Nothing but the hint: the refused callbacks are answered to the browser and not reported on
  // the terminal.
  EXPECT_EQ(r.err, hint());
  std::vector<std::string> secrets;
  EXPECT_EQ(ReadFile(configPath()), storedConfig(storedFreshToken(secrets), ORG_A));
  expectNoSecrets(r, secrets);
}

TEST_F(SignInTest, TheFirstOfTwoCodesIsExchanged) {
  REQUIRE_PORT_80();
  {
    // The inner block ends this sandbox before the next one starts, as both use the same address.
    Sandbox sandbox({"--quiet", "--auto-approve"});
    ProcessResult r = RunTool({"step", "list"}, options("extra-code-after"));
    EXPECT_EQ(notes("callback"), std::vector<std::string>{"200 <p>success</p>"});
    EXPECT_EQ(r.err.find("permission denied"), std::string::npos) << r.err;
    std::vector<std::string> secrets;
    EXPECT_FALSE(storedFreshToken(secrets).empty());
  }
  // Without this the stored token would still be there for the second round, and the first round's
  // callback would stand among its notes.
  unlink(configPath().c_str());
  unlink(browserLog().c_str());
  {
    // The service refuses the bogus code: the browser is told the sign-in
    // failed, the command ends with the service's reason, nothing is stored.
    Sandbox sandbox({"--quiet", "--auto-approve"});
    ProcessResult r = RunTool({"step", "list"}, options("extra-code-before"));
    EXPECT_EQ(notes("callback"), std::vector<std::string>{"500 " + FAILURE_PAGE});
    EXPECT_EQ(r.status, 1);
    // The hint comes first on standard error and is cut off by its length, leaving the one fatal
    // message.
    EXPECT_EQ(WithoutLogPrefix(r.err.substr(hint().size())),
              "the sign-in failed: the service refused the code: invalid_grant (the code is unknown, used or "
              "expired)\n");
    EXPECT_NE(access(configPath().c_str(), F_OK), 0) << "nothing stored";
  }
}

TEST_F(SignInTest, ExchangeWithoutATokenStoresNothingAndShowsAFailurePage) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve", "--exchange-without-token"});
  // This sandbox was not told to accept tok-old, so the gate starts a sign-in although a token is
  // stored.
  const std::string config = storedConfig(tokenJson("tok-old", 0, "", "", ""), ORG_A);
  WriteConfigFile(configPath(), config);
  ProcessResult r = RunTool({"step", "list"}, options());
  EXPECT_EQ(notes("callback"), std::vector<std::string>{"500 " + FAILURE_PAGE});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(WithoutLogPrefix(r.err.substr(hint().size())),
            "the sign-in failed: the service's answer to the code carries no token\n");
  EXPECT_EQ(ReadFile(configPath()), config) << "the file is left as it was";
}

TEST_F(SignInTest, LoginSignsInAndStoresTheChosenOrganization) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  // Two answers to the menu. "x" is refused and asked again; "| 1 |" is taken as 1, so blanks and
  // bars around the number do no harm.
  ProcessResult r = RunTool({"login"}, options("follow", "x\n| 1 |\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, hint());
  EXPECT_EQ(withoutSpinner(r.out), GREETING + PROMPT +
                                       "[0] First Org\n[1] Acme & <Co>\n"
                                       "error,\"x\\n\" is not an integer. "
                                       "Please type an integer number between [0, 1]\n"
                                       "Yor're now at organization: Acme & <Co>\n");
  EXPECT_EQ(r.out, withoutSpinner(r.out)) << "piped output carries no spinner bytes";
  std::vector<std::string> secrets;
  const std::string token = storedFreshToken(secrets);
  // The menu shows the name as Acme & <Co>, while the file keeps it with the characters escaped.
  EXPECT_EQ(ReadFile(configPath()), storedConfig(token, ORG_B_STORED));
  expectOwnerOnly();
  expectNoSecrets(r, secrets);

  // Signed in now: the gate lets a protected command through without a browser,
  // and a second login keeps the token while changing the organization.
  ProcessResult gated = RunTool({"step", "list"}, options());
  EXPECT_EQ(gated.err.find("permission denied"), std::string::npos) << gated.err;
  ProcessResult again = RunTool({"login"}, options("follow", "0\n"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(withoutSpinner(again.out),
            GREETING + PROMPT + "[0] First Org\n[1] Acme & <Co>\nYor're now at organization: First Org\n");
  // The notes cover all three runs, since they share one log: the first login opened a browser and
  // the two later runs did not.
  EXPECT_EQ(notes("url").size(), 1u) << "one browser sign-in in all";
  EXPECT_EQ(ReadFile(configPath()), storedConfig(token, ORG_A));
}

TEST_F(SignInTest, LoginEndsWhenInputEndsOrNoOrganizationExists) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  const std::string config = storedConfig(tokenJson("tok-1", 0, "", "", ""), ORG_EMPTY);
  WriteConfigFile(configPath(), config);

  // 7 is a number but outside 0 to 1, so the range is printed and the menu asks again. The input
  // then ends, which ends the command without touching the file.
  ProcessResult ended = RunTool({"login"}, options("follow", "7\n"));
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(withoutSpinner(ended.out), GREETING + PROMPT +
                                           "[0] First Org\n[1] Acme & <Co>\n"
                                           "Please type an integer number between [0, 1]\n");
  EXPECT_EQ(WithoutLogPrefix(ended.err), "no organization chosen: input ended\n");
  EXPECT_EQ(ReadFile(configPath()), config);
  EXPECT_TRUE(noBrowser());
}

TEST_F(SignInTest, LoginWithNoOrganizationToChoose) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1", "--orgs", (writeOrgs("[]"), orgsFile())});
  WriteConfigFile(configPath(), storedConfig(tokenJson("tok-1", 0, "", "", ""), ORG_EMPTY));
  ProcessResult r = RunTool({"login"}, options("follow", "0\n"));
  EXPECT_EQ(r.status, 1);
  // Greeting and prompt come before the empty list is noticed. The "0" on the input cannot select
  // anything.
  EXPECT_EQ(withoutSpinner(r.out), GREETING + PROMPT);
  EXPECT_EQ(WithoutLogPrefix(r.err),
            "no organization to choose from: the service lists none for this account\n");
}

TEST_F(SignInTest, LoginFailsWhenTheTokenIsRefusedAfterBeingAccepted) {
  // The first check passes, the second finds the token refused.
  Sandbox sandbox({"--quiet", "--user-token", "tok-1", "--user-info-limit", "1"});
  WriteConfigFile(configPath(), storedConfig(tokenJson("tok-1", 0, "", "", ""), ORG_EMPTY));
  ProcessResult r = RunTool({"login"}, options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A refusal at this point ends the command. It does not open a browser, unlike a stored token
  // that the gate itself finds refused.
  EXPECT_EQ(WithoutLogPrefix(r.err), REFUSED);
  EXPECT_TRUE(noBrowser());
}

TEST_F(SignInTest, BrowserThatFailsIsReportedAndTheGateKeepsWaiting) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve"});
  // Hands the page to the fake browser and reports failure at once.
  const std::string failing = home_ / "failing-browser.sh";
  // The fake browser runs in the background, so the script can exit with 3 while the sign-in still
  // goes on. "$1" is quoted because the address contains &, which the shell would otherwise act
  // on.
  WriteFile(failing, "#!/bin/sh\n'" + std::string(KESTRIX_FAKE_BROWSER) + "' \"$1\" &\nexit 3\n");
  chmod(failing.c_str(), 0755);
  ProcessOptions o = options();
  o.env["BROWSER"] = failing;
  ProcessResult r = RunTool({"step", "list"}, o);
  auto url = notes("url");
  ASSERT_EQ(url.size(), 1u);
  // Searched for and not compared whole, because the list command may add its own text after the
  // sign-in.
  EXPECT_NE(
      WithoutLogPrefix(r.err.substr(hint().size()))
          .find(
              "Failed to navigate to your browser, please copy and paste the URL in your browser to open it "
              "manually: \n" +
              url[0] + "\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(notes("callback"), std::vector<std::string>{"200 <p>success</p>"});
  EXPECT_EQ(r.err.find("permission denied"), std::string::npos) << r.err;
}

TEST_F(SignInTest, UnprivilegedUserIsToldHowToAllowThePort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  std::ifstream startFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int start = 0;
  // Ports from this number upward are open to all users. A value of 80 or less therefore lets the
  // tool bind the port and the expected error cannot occur; at 81 or more it does.
  if (!(startFile >> start) || start <= 80) GTEST_SKIP() << "port 80 is open to every user on this machine";
  Sandbox sandbox({"--quiet"});
  // The tool runs as user 65534 below and needs access to a home folder that root created.
  chmod(home_.path().c_str(), 0777);
  ProcessOptions o = options();
  // setpriv drops the user, the group and the extra groups and then runs the tool in its place, so
  // status and output are the tool's own.
  ProcessResult r = RunProcess(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "--", KESTRIX_SANDBOXED_BINARY, "login"}, o);
  // 127 is the usual status for a program that could not be started. That, or a complaint from
  // setpriv, says nothing about the tool, so the test is skipped.
  if (r.status == 127 || r.err.find("setpriv") != std::string::npos)
    GTEST_SKIP() << "setpriv failed: " << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      WithoutLogPrefix(r.err),
      "listen on 127.0.0.1:80: Permission denied (the sign-in needs this port: run as root, or allow it "
      "with sysctl net.ipv4.ip_unprivileged_port_start=80)\n");
}

TEST_F(SignInTest, HeadlessChromiumCompletesTheSignIn) {
  if (access("/usr/bin/chromium", X_OK) != 0)
    GTEST_SKIP()
        << "/usr/bin/chromium is not installed (scripts/setup.sh installs it with KESTRIX_WITH_BROWSER=1)";
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  ProcessOptions o = options("follow", "1\n");
  // Takes the place of the fake browser, so the fake's notes stay empty here. What the page showed
  // is read from the Chromium log instead.
  o.env["BROWSER"] = std::string(KESTRIX_SOURCE_DIR) + "/tests/e2e/browser/chromium.sh";
  o.env["KESTRIX_CHROMIUM_LOG"] = home_ / "chromium.log";
  // Twice the usual limit, as a real browser has to start first.
  o.timeout = std::chrono::seconds(120);
  ProcessResult r = RunTool({"login"}, o);
  EXPECT_EQ(r.status, 0) << r.err << "\nchromium: " << ReadFile(home_ / "chromium.log");
  EXPECT_EQ(withoutSpinner(r.out),
            GREETING + PROMPT + "[0] First Org\n[1] Acme & <Co>\nYor're now at organization: Acme & <Co>\n");
  std::vector<std::string> secrets;
  EXPECT_EQ(ReadFile(configPath()), storedConfig(storedFreshToken(secrets), ORG_B_STORED));
  EXPECT_NE(ReadFile(home_ / "chromium.log").find("<p>success</p>"), std::string::npos)
      << "the browser shows the success page";
}

TEST_F(SignInTest, PasteBackSignsInWithoutABrowser) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  ProcessOptions o = options();
  // The address and the menu choice are handed over together, so the tool must leave the second
  // line unread until the menu asks for it.
  o.respond = pasteOnce(asGiven, "1\n");
  ProcessResult r = RunTool({"login", "--no-browser"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string address = shownAddress(r.out);
  ASSERT_EQ(address.rfind(AUTHORIZE_PREFIX, 0), 0u) << r.out;
  EXPECT_TRUE(IsLowerHex(address.substr(AUTHORIZE_PREFIX.size()), 32)) << address;
  // The greeting follows the prompt on the same line, because piped input is not echoed and brings
  // no line break into the output.
  EXPECT_EQ(withoutSpinner(r.out),
            "Open this address in a browser on any machine and sign in:\n" + address + "\n" + PASTE_PROMPT +
                GREETING + PROMPT +
                "[0] First Org\n[1] Acme & <Co>\nYor're now at organization: Acme & <Co>\n");
  EXPECT_EQ(r.err, "");
  // BROWSER is still set in these options, so it is the flag that holds the browser back.
  EXPECT_TRUE(noBrowser());
  std::vector<std::string> secrets;
  EXPECT_EQ(ReadFile(configPath()), storedConfig(storedFreshToken(secrets), ORG_B_STORED));
  expectNoSecrets(r, secrets);
}

TEST_F(SignInTest, OverSshWithoutADisplayTheGateReadsThePastedAddress) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve"});
  ProcessOptions o = options();
  o.env.erase("BROWSER");
  o.env["SSH_CONNECTION"] = "10.0.0.1 50000 10.0.0.2 22";
  // Erasing BROWSER above removes the test's own value; this list removes what the tester's
  // session may pass on. A display or a browser left over from there could send the tool down the
  // browser path.
  o.unsetEnv = {"NO_COLOR", "BROWSER", "DISPLAY", "WAYLAND_DISPLAY", "KESTRIX_NO_BROWSER"};
  auto withState = [](const std::string& redirect, const std::string& state) {
    // The 7 is the length of "&state=". Everything up to there is kept, the code included, so the
    // state is the one thing that differs.
    return redirect.substr(0, redirect.find("&state=") + 7) + state;
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> paste;
    std::string failure;  // empty: signed in
  } cases[] = {
      {"another state",
       [&](const std::string& r) { return withState(r, "0123456789abcdef0123456789abcdef"); },
       "the pasted address belongs to another sign-in: paste the address of this one"},
      {"no code",
       [](const std::string& r) { return "http://127.0.0.1/oauth/callback?" + r.substr(r.find("state=")); },
       "the pasted address carries no authorization code"},
      {"as given", asGiven, ""},
  };
  // The order matters: the refused cases store nothing, so the next one meets the gate again. The
  // case that signs in comes last, because with a stored token no prompt would appear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    o.respond = pasteOnce(c.paste);
    ProcessResult r = RunTool({"step", "list"}, o);
    EXPECT_EQ(r.out.rfind("Open this address in a browser on any machine and sign in:\n", 0), 0u) << r.out;
    if (c.failure.empty()) {
      // Signed in; the list itself then wants an organization, which a
      // sign-in through the gate does not choose.
      EXPECT_EQ(r.err, "") << r.out;
      EXPECT_TRUE(Contains(r.out, PASTE_PROMPT + "No organization chosen")) << r.out;
      std::vector<std::string> secrets;
      EXPECT_FALSE(storedFreshToken(secrets).empty());
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(WithoutLogPrefix(r.err), c.failure + "\n");
      EXPECT_NE(access(configPath().c_str(), F_OK), 0) << "nothing stored";
    }
  }
}

TEST_F(SignInTest, ABrowserHereMayCompleteTheSignInWhileThePromptWaits) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  ProcessOptions o = options();
  std::string callback;
  bool chose = false;
  o.respond = [&](const std::string& out) -> std::string {
    // `callback` doubles as the mark that this step is done: it is never empty afterwards, as even
    // a failed request leaves "no answer".
    if (callback.empty() && !shownAddress(out).empty()) {
      // As a browser on this machine would: follow the redirect to the tool.
      const std::string redirect = redirectOf(shownAddress(out));
      httplib::Client client("127.0.0.1", 80);
      client.set_url_encode(false);
      // Sent while the tool waits at its prompt, so its callback server has to answer at the same
      // time as it reads the input.
      auto answer = client.Get(redirect.substr(redirect.find("/oauth/callback")).c_str());
      callback = answer ? std::to_string(answer->status) + " " + answer->body : "no answer";
    }
    // The choice is held back until the last menu line is out. Sent earlier, it could be read as
    // the pasted address.
    if (chose || out.find("[1] Acme & <Co>\n") == std::string::npos) return "";
    chose = true;
    return "0\n";
  };
  ProcessResult r = RunTool({"login", "--no-browser"}, o);
  EXPECT_EQ(callback, "200 <p>success</p>");
  EXPECT_EQ(r.status, 0) << r.err;
  // The extra line break after the prompt is the tool's own: nobody typed one, so it ends the
  // prompt line before it greets.
  EXPECT_EQ(withoutSpinner(r.out),
            "Open this address in a browser on any machine and sign in:\n" + shownAddress(r.out) + "\n" +
                PASTE_PROMPT + "\n" + GREETING + PROMPT +
                "[0] First Org\n[1] Acme & <Co>\nYor're now at organization: First Org\n");
  std::vector<std::string> secrets;
  EXPECT_EQ(ReadFile(configPath()), storedConfig(storedFreshToken(secrets), ORG_A));
}

TEST_F(SignInTest, ASecondSignInWhileOneWaitsEndsAtOnce) {
  REQUIRE_PORT_80();
  Sandbox sandbox({"--quiet", "--auto-approve", "--orgs", (writeOrgs(ORG_LIST), orgsFile())});
  // The two promises fix the order: the first login reaches its prompt, the second run starts and
  // ends, and then the first gets its answer.
  std::promise<void> firstWaits, secondEnded;
  std::future<void> waits = firstWaits.get_future();
  std::shared_future<void> ended = secondEnded.get_future().share();
  ProcessOptions first = options();
  bool answered = false;
  first.respond = [&, ended](const std::string& out) -> std::string {
    if (answered || shownAddress(out).empty()) return "";
    // Set before the promise, since a second set_value on the same promise throws.
    answered = true;
    firstWaits.set_value();
    // Blocks the first run's answer, and so keeps its sign-in open, until the second run has
    // ended. The limit keeps a failure elsewhere from hanging the test.
    ended.wait_for(std::chrono::seconds(60));
    return redirectOf(shownAddress(out)) + "\n0\n";
  };
  ProcessResult firstResult;
  std::thread firstRun([&] { firstResult = RunTool({"login", "--no-browser"}, first); });
  // Kept for a check after the join. An ASSERT here would leave the function with the thread still
  // running, and destroying a joinable std::thread ends the whole program.
  const bool firstWaited = waits.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  TempDir otherHome;
  ProcessOptions second = options();
  // A home of its own, so the two runs share no configuration file and the refusal must come from
  // something that spans the machine. The browser log is still the fixture's, so noBrowser covers
  // this run too.
  second.env["HOME"] = otherHome.path();
  ProcessResult r = RunTool({"step", "list"}, second);
  // Before the join, or the first run would sit out its whole wait.
  secondEnded.set_value();
  firstRun.join();
  ASSERT_TRUE(firstWaited) << firstResult.out << firstResult.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutLogPrefix(r.err), "another sign-in is waiting for its browser on this machine\n");
  EXPECT_TRUE(noBrowser());
  EXPECT_EQ(firstResult.status, 0) << firstResult.err;
  std::vector<std::string> secrets;
  EXPECT_EQ(ReadFile(configPath()), storedConfig(storedFreshToken(secrets), ORG_A));
}

TEST_F(SignInTest, KestrixTokenWithAReadOnlyHomeWritesNothing) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-ci"});
  // A root run may write there all the same: the folder is also compared.
  chmod(home_.path().c_str(), 0555);
  ProcessOptions o = options();
  o.env["KESTRIX_TOKEN"] = "tok-ci";
  struct Case {
    const char* org;
    std::string line;
  } cases[] = {
      {"org-sandbox-2", "Organization: Demo Company (org-sandbox-2)\n"},
      {"Sandbox Team", "Organization: Sandbox Team (org-sandbox-1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org);
    o.env["KESTRIX_ORG"] = c.org;
    ProcessResult list = RunTool({"step", "list"}, o);
    EXPECT_EQ(list.status, 0) << list.err;
    ProcessResult status = RunTool({"status"}, o);
    EXPECT_EQ(status.out, "Signed in as Sandbox User\nToken: from KESTRIX_TOKEN\n" + c.line +
                              "Configuration: " + configPath() + "\n");
    EXPECT_FALSE(Contains(list.out + list.err + status.out + status.err, "tok-ci"));
  }
  o.env.erase("KESTRIX_ORG");
  // There is no menu to fall back on with a token from the environment: a missing organization is
  // an error that names the variable to set.
  ProcessResult noOrganization = RunTool({"step", "list"}, o);
  EXPECT_EQ(noOrganization.status, 1);
  EXPECT_EQ(WithoutLogPrefix(noOrganization.err), "set KESTRIX_ORG to the organization to work in\n");

  // A refused token from the environment ends the command. It does not lead to a browser sign-in,
  // as a refused stored token would.
  o.env["KESTRIX_TOKEN"] = "tok-refused";
  ProcessResult refused = RunTool({"step", "list"}, o);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(WithoutLogPrefix(refused.err), "the token in KESTRIX_TOKEN is not accepted by the service\n");
  EXPECT_FALSE(Contains(refused.out + refused.err, "tok-refused"));
  ProcessResult login = RunTool({"login"}, o);
  EXPECT_EQ(login.status, 1);
  EXPECT_EQ(
      WithoutLogPrefix(login.err),
      "KESTRIX_TOKEN is set, so every command signs in with it; unset it first to sign in with login\n");
  EXPECT_TRUE(noBrowser());
  chmod(home_.path().c_str(), 0700);
  EXPECT_TRUE(std::filesystem::is_empty(home_.path())) << "nothing written";
}

TEST_F(SignInTest, TokenPrintsTheStoredTokenAloneWithoutARequest) {
  // No sandbox runs: a request would fail.
  ProcessResult none = RunTool({"token"}, options());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(WithoutLogPrefix(none.err), "not signed in\n");
  WriteConfigFile(configPath(), storedConfig(tokenJson("tok-stored", 0, "", "", ""), ORG_A));
  ProcessResult stored = RunTool({"token"}, options());
  EXPECT_EQ(stored.status, 0) << stored.err;
  // The token and a line break and nothing else, so that a script can capture the output as it is.
  // The stored expiry of 0 does not hold it back.
  EXPECT_EQ(stored.out, "tok-stored\n");
  EXPECT_EQ(stored.err, "");
}

}  // namespace
}  // namespace kestrix::testing
