// The everyday additions end to end against the sandbox: --json on the
// catalogue views, status, logout, login --org and the completion scripts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "config/config_file.h"
#include "model/record_json.h"
#include "support/account.h"
#include "support/process.h"
#include "support/result.h"
#include "support/sandbox.h"
#include "support/step_user.h"
#include "term/time.h"

namespace kestrix::testing {
namespace {

using Json = nlohmann::ordered_json;

// Runs the built tool against a sandbox service, or a small scripted HTTP server, and compares
// what it prints with its other views of the same data and with the files it leaves. EverydayE2E
// supplies a temporary home, a stored sign-in written without running `login`, and a fake browser
// that leaves a mark file when started. DoctorE2E builds on it with a fake docker and a controlled
// environment, and CompletionE2E with saved shell scripts. A test that needs the service creates
// its Sandbox first, then signs in, then calls the tool; several tests rewrite the stored sign-in
// between runs to reach the next state.
const std::vector<std::string> kStepMembers = {"id",    "sign",      "name",        "description",
                                               "image", "gmtCreate", "gmtModified", "stepYaml",
                                               "owner", "access",    "status",      "version"};
// Login prints this before it settles the organization, so it is expected even when the choice
// then fails.
const std::string kGreeting = "Hi Sandbox User! You've successfully authenticated.\n";

// Encodes through the tool's own configuration model, so the tests hold no second copy of the file
// format.
std::string storedConfig(const std::string& token, const std::string& orgId, const std::string& orgName) {
  model::KestrixConfig config;
  config.UserToken.AccessToken = token;
  config.Organization.Id = orgId;
  config.Organization.Name = orgName;
  return model::EncodeConfig(config);
}

// The first cell of every body line of a table (continuation lines start
// with spaces and are skipped).
std::vector<std::string> firstColumn(const std::string& table) {
  std::vector<std::string> cells;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    // The cell ends at the first space or tab. If the line has neither, find_first_of returns npos
    // and substr yields the whole line. An empty table gives an empty list.
    if (!line.empty() && line.front() != ' ') cells.push_back(line.substr(0, line.find_first_of(" \t")));
  }
  return cells;
}

class EverydayE2E : public ::testing::Test {
 protected:
  std::string configPath() const { return home_ / ".kestrix.json"; }
  std::string browserMark() const { return home_ / "browser-opened"; }

  // The defaults match the token the tests give their sandbox and the organization they expect to
  // see. Other arguments produce a refused token, or a sign-in with no organization chosen.
  void SignIn(const std::string& token = "tok-1", const std::string& orgId = "org-sandbox-1",
              const std::string& orgName = "Sandbox Team") {
    WriteConfigFile(configPath(), storedConfig(token, orgId, orgName));
    // A wider mode would make the tool print a warning about other accounts, and many tests
    // require an empty standard error.
    chmod(configPath().c_str(), 0600);
  }

  // `url` can lead the tool to another server or to a port where nothing listens, while the home
  // folder and the browser stay the same.
  ProcessOptions toolOptions(const std::string& url = Sandbox::Url()) const {
    ProcessOptions options;
    options.env = {{"HOME", home_.path()}, {"KESTRIX_SANDBOX_URL", url}, {"BROWSER", browser_}};
    options.cwd = home_.path();
    options.timeout = std::chrono::seconds(30);
    return options;
  }

  ProcessResult Tool(const std::vector<std::string>& args, const std::string& url = Sandbox::Url()) {
    return RunTool(args, toolOptions(url));
  }

  // A document the tool wrote: valid JSON, two-space indentation, one line
  // feed at the end and nothing else.
  Json Document(const ProcessResult& r) {
    // The `false` turns exceptions off: bad input yields a discarded value, and the expectation
    // below can show the output that failed to parse.
    Json document = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << r.out;
    // Printing the parsed value again must give the same bytes. That works because Json is the
    // ordered variant, which keeps members as they were read; the plain one would sort them by
    // name.
    EXPECT_EQ(r.out, document.dump(2) + "\n");
    return document;
  }

  void ExpectStepRecord(const Json& record) {
    // Ends this helper only, as it returns void; it keeps the member access below away from a
    // value that is not an object.
    ASSERT_TRUE(record.is_object()) << record;
    std::vector<std::string> members;
    for (const auto& [key, value] : record.items()) members.push_back(key);
    // Compares names and order together, so an added, missing or moved member fails.
    EXPECT_EQ(members, kStepMembers);
    EXPECT_TRUE(record["gmtCreate"].is_number_integer()) << record;
    EXPECT_TRUE(record["version"].is_number_integer()) << record;
  }

  // The table reads only the fields it shows; the JSON form must still get every one.
  static void ExpectFieldsTablesLeaveOut(const Json& list) {
    // One record must have all four fields filled at once; fields spread over several records do
    // not count, and an empty list fails. Both callers check the member names first, which matters
    // because reading an absent member of a const value is undefined.
    bool whole = false;
    for (const Json& record : list) {
      whole = whole || (record["id"] != 0 && record["image"] != "" && record["stepYaml"] != "" &&
                        record["owner"] != "");
    }
    EXPECT_TRUE(whole) << "no record has its id, image, descriptor and owner: " << list;
  }

  TempDir home_;
  // Initialised from home_, so it has to stay declared after it.
  const std::string browser_ = home_ / "browser.sh";

  void SetUp() override {
    // Exits with 1, as a browser that could not be started would, but touches the mark file first.
    // A test can thus tell that the tool tried to open a page.
    WriteFile(browser_, "#!/bin/sh\ntouch '" + browserMark() + "'\nexit 1\n");
    chmod(browser_.c_str(), 0755);
  }
};

TEST_F(EverydayE2E, JsonListsHoldTheRecordsTheTablesShow) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn();
  for (const std::string command : {"list", "search"}) {
    SCOPED_TRACE(command);
    ProcessResult table = Tool({"step", command});
    ProcessResult json = Tool({"step", command, "--json"});
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    Json list = Document(json);
    ASSERT_TRUE(list.is_array());
    ASSERT_FALSE(list.empty());
    std::vector<std::string> signs;
    // Collects the signs in the order of the JSON list; the later comparison with the table's
    // first column then covers number, order and identity of the records.
    for (const Json& record : list) {
      ExpectStepRecord(record);
      signs.push_back(record["sign"]);
      // Times are the service's milliseconds; the table shows them formatted.
      EXPECT_TRUE(Contains(table.out, term::TimeFormat(record["gmtModified"].get<std::int64_t>()).value()))
          << record;
    }
    EXPECT_EQ(signs, firstColumn(table.out));
    ExpectFieldsTablesLeaveOut(list);
  }
}

TEST_F(EverydayE2E, JsonVersionsDropTheHeadingLine) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn();
  ProcessResult table = Tool({"step", "version", "release-notes"});
  ASSERT_EQ(table.status, 0) << table.err;
  // rfind with position 0 can match only at the start, so this checks how the output begins.
  EXPECT_EQ(table.out.rfind("Version step:  release-notes\nVERSION", 0), 0u) << table.out;

  ProcessResult json = Tool({"step", "version", "--json", "release-notes"});
  ASSERT_EQ(json.status, 0) << json.err;
  Json list = Document(json);
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> versions;
  for (const Json& record : list) {
    ExpectStepRecord(record);
    versions.push_back(std::to_string(record["version"].get<int>()));
  }
  // The heading line is cut off first, because firstColumn drops just one line. What remains
  // starts at the `VERSION` header, and the cells below it are the numbers.
  EXPECT_EQ(versions, firstColumn(table.out.substr(table.out.find('\n') + 1)));
  ExpectFieldsTablesLeaveOut(list);
}

TEST_F(EverydayE2E, JsonGetShowsOneRecordOrSaysNotFoundOnStandardError) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn();
  // The version comes from `-v` or from the third word, where `release-notes x 3` shows version 3.
  // With neither, the catalogue's record 4 is shown.
  struct Case {
    std::vector<std::string> words;  // after "step get"
    std::string version;             // of the record shown
  } found[] = {
      {{"release-notes"}, "4"}, {{"-v", "2", "release-notes"}, "2"}, {{"release-notes", "x", "3"}, "3"}};
  for (const auto& c : found) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // `--json` goes in front of the other words because a positional word ends the options.
    std::vector<std::string> plainWords{"step", "get"}, jsonWords{"step", "get", "--json"};
    plainWords.insert(plainWords.end(), c.words.begin(), c.words.end());
    jsonWords.insert(jsonWords.end(), c.words.begin(), c.words.end());
    ProcessResult plain = Tool(plainWords);
    ProcessResult json = Tool(jsonWords);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(json.status, 0) << json.err;
    Json record = Document(json);
    ExpectStepRecord(record);
    EXPECT_EQ(std::to_string(record["version"].get<int>()), c.version);
    EXPECT_EQ(record["sign"], "release-notes");
    // The details the plain view prints come from the same record.
    EXPECT_TRUE(Contains(plain.out, "OWNER:  " + record["owner"].get<std::string>() + "\n")) << plain.out;
    EXPECT_TRUE(Contains(plain.out, "\n" + record["stepYaml"].get<std::string>() + "\n")) << plain.out;
  }

  struct Missing {
    std::vector<std::string> words;
    std::string message;
  } missing[] = {{{"nosuch"}, "Step nosuch not found!\n"},
                 {{"release-notes", "x", "9"}, "Step release-notes not found with version 9\n"}};
  for (const auto& c : missing) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<std::string> words{"step", "get", "--json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessResult r = Tool(words);
    // The message moves to standard error so that a program reading standard output as JSON is not
    // handed a sentence; the status alone tells it about the failure.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
  }
  // Without --json the message stays a plain standard-output line.
  ProcessResult plain = Tool({"step", "get", "nosuch"});
  EXPECT_EQ(plain.status, 1);
  // The space before the first line feed is part of the tool's output.
  EXPECT_EQ(plain.out, "Get step:  nosuch \nStep nosuch not found!\n");
}

TEST_F(EverydayE2E, StatusReportsAnAcceptedSignInWithoutItsToken) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn();
  ProcessResult r = Tool({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signed in as Sandbox User\nToken: stored in " + configPath() +
                       "\nOrganization: Sandbox Team (org-sandbox-1)\nConfiguration: " + configPath() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Contains(r.out + r.err, "tok-1"));

  // Overwrites the stored file with the same token and an empty organization, so this one line of
  // the report is all that should change.
  SignIn("tok-1", "", "");
  ProcessResult noOrganization = Tool({"status"});
  EXPECT_EQ(noOrganization.status, 0) << noOrganization.err;
  EXPECT_TRUE(Contains(noOrganization.out, "Organization: none chosen; run 'kestrix login' to choose one\n"))
      << noOrganization.out;
  EXPECT_NE(access(browserMark().c_str(), F_OK), 0) << "status never opens a browser";
}

TEST_F(EverydayE2E, StatusWithoutAnAcceptedSignInEndsWithAHint) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  // The port was free a moment ago and nothing here listens on it, so a connection should be
  // refused at once instead of running into the time limit.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  struct Case {
    const char* name;
    std::string token;  // empty: no configuration file
    std::string why;
  } cases[] = {
      {"no file", "", "no sign-in is stored"},
      {"refused", "tok-stale", "the stored sign-in is no longer accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous round left, otherwise the row without a token would find a stored
    // sign-in.
    unlink(configPath().c_str());
    if (!c.token.empty()) SignIn(c.token);
    ProcessResult r = Tool({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Not signed in: " + c.why, 0), 0u) << r.out;
    EXPECT_TRUE(Contains(r.out, "\nConfiguration: " + configPath() + "\nRun 'kestrix login' to sign in.\n"))
        << r.out;
    // The shared start `tok-` covers both the stale token and the accepted one.
    EXPECT_FALSE(Contains(r.out + r.err, "tok-"));
    EXPECT_NE(access(browserMark().c_str(), F_OK), 0) << "status never opens a browser";
  }
  // A service that cannot be reached ends as every request's failure does.
  SignIn();
  // The sandbox is still running; only the address changes, so a stored sign-in that is good
  // cannot be the cause of the failure.
  ProcessResult down = Tool({"status"}, nobody);
  EXPECT_EQ(down.status, 1);
  EXPECT_FALSE(WithoutLogPrefix(down.err).empty());
  EXPECT_FALSE(Contains(down.out + down.err, "tok-"));
}

TEST_F(EverydayE2E, LogoutForgetsTheSignInAndSaysSoOnce) {
  // No sandbox is created in this test: signing out has to work from the file alone.
  SignIn();
  ProcessResult first = Tool({"logout"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Signed out: the sign-in and organization are removed from " + configPath() + "\n");
  // The file stays and holds an empty configuration; it is not deleted.
  EXPECT_EQ(ReadFile(configPath()), model::EncodeConfig(model::KestrixConfig{}));
  EXPECT_EQ(ModeOf(configPath()) & 0777, 0600u);

  const std::string nothing = "Not signed in: nothing to remove from " + configPath() + "\n";
  ProcessResult again = Tool({"logout"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, nothing);

  unlink(configPath().c_str());
  ProcessResult noFile = Tool({"logout"});
  EXPECT_EQ(noFile.status, 0);
  EXPECT_EQ(noFile.out, nothing);
  EXPECT_NE(access(configPath().c_str(), F_OK), 0) << "logout creates no file";
}

TEST_F(EverydayE2E, LogoutReplacesAFileThatDoesNotDecodeAndLeavesAnUnreadableOneAlone) {
  WriteConfigFile(configPath(), "{\"userToken\":");
  ProcessResult r = Tool({"logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signed out: the sign-in and organization are removed from " + configPath() + "\n");
  // The damaged file is reported although the command succeeds, since whatever it held is lost.
  EXPECT_TRUE(Contains(WithoutLogPrefix(r.err), configPath() + " is not a Kestrix configuration (")) << r.err;
  EXPECT_TRUE(Contains(r.err, "; it is replaced\n")) << r.err;
  model::KestrixConfig stored;
  EXPECT_EQ(kestrix::testing::FailureOf(model::DecodeConfig(ReadFile(configPath()), stored)), std::nullopt);
  EXPECT_EQ(stored, model::KestrixConfig{});

  // A file that cannot be read at all is not touched: it may still hold a
  // sign-in. Root reads every file, so an ordinary account signs out.
  std::string why;
  std::optional<OrdinaryAccount> account = OrdinaryAccount::Find(why);
  // The checks above have run by now. Without a suitable account only the part below is left out,
  // and the test is reported as skipped.
  if (!account) GTEST_SKIP() << why;
  // Written again because the first half has just replaced the damaged content.
  WriteConfigFile(configPath(), "{\"userToken\":");
  // Write permission without read permission: simply overwriting the file would work, so the
  // refusal below must be a decision of the tool and not a failed write.
  chmod(configPath().c_str(), 0200);
  account->Own(home_.path());
  account->Own(configPath());
  r = account->RunTool({"logout"}, toolOptions());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "chmod 600 " + configPath())) << r.err;
  // Gives read permission back before the content is compared.
  chmod(configPath().c_str(), 0600);
  EXPECT_EQ(ReadFile(configPath()), "{\"userToken\":");
}

TEST_F(EverydayE2E, AConfigurationOthersCanReadIsNarrowedOnceWithAWarning) {
  // Written directly and not through SignIn, which would set the narrow mode this test has to
  // start without.
  WriteFile(configPath(), "{}");
  chmod(configPath().c_str(), 0644);
  ProcessResult first = Tool({"token"});
  // Both messages arrive in one run: the warning about the mode, then the failure of `token`, as
  // `{}` holds no sign-in.
  EXPECT_EQ(WithoutLogPrefix(first.err),
            configPath() +
                " could be read by other accounts; it is now readable by you alone (0600)\nnot signed in\n");
  struct stat info {};
  ASSERT_EQ(stat(configPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The first run left the mode at 0600, so there is nothing to warn about any more.
  ProcessResult second = Tool({"token"});
  EXPECT_FALSE(Contains(second.err, "could be read by other accounts")) << second.err;
}

TEST_F(EverydayE2E, LoginOrgChoosesWithoutAPrompt) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  struct Case {
    std::string wanted, id, name;
  } cases[] = {
      {"org-sandbox-2", "org-sandbox-2", "Demo Company"},
      {"Sandbox Team", "org-sandbox-1", "Sandbox Team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    // Starts each round with no organization, so the stored one can only come from `--org`.
    SignIn("tok-1", "", "");
    ProcessResult r = Tool({"login", "--org", c.wanted});
    EXPECT_EQ(r.status, 0) << r.err;
    // Spelled as the tool prints it; changing the spelling here alone would fail the comparison.
    EXPECT_EQ(r.out, kGreeting + "Yor're now at organization: " + c.name + "\n");
    model::KestrixConfig stored;
    ASSERT_EQ(kestrix::testing::FailureOf(model::DecodeConfig(ReadFile(configPath()), stored)), std::nullopt);
    EXPECT_EQ(stored.UserToken.AccessToken, "tok-1");
    EXPECT_EQ(stored.Organization.Id, c.id);
    EXPECT_EQ(stored.Organization.Name, c.name);
    EXPECT_EQ(ModeOf(configPath()) & 0777, 0600u);
  }
}

TEST_F(EverydayE2E, LoginOrgUnknownListsTheNamesAndStoresNothing) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn("tok-1", "org-sandbox-1", "Sandbox Team");
  const std::string before = ReadFile(configPath());
  // The second name differs from a real one only in case, which must not match. The empty text
  // counts as a wanted name too, not as a missing option.
  for (const std::string wanted : {"Nope", "sandbox team", ""}) {
    SCOPED_TRACE(wanted);
    ProcessResult r = Tool({"login", "--org", wanted});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kGreeting);
    EXPECT_EQ(WithoutLogPrefix(r.err), "no organization \"" + wanted +
                                           "\"; the organizations are: \"Sandbox Team\", \"Demo Company\"\n");
    // A failed choice must leave the earlier organization and token stored as they were.
    EXPECT_EQ(ReadFile(configPath()), before);
  }
}

// `kestrix doctor` against the sandbox (or a scripted stand-in), with a fake
// docker on PATH unless a case takes it away.
class DoctorE2E : public EverydayE2E {
 protected:
  // Besides returning the result, it checks what holds for each doctor run here: findings go to
  // standard output even when they are failures, the accepted token is not shown and no browser
  // starts.
  ProcessResult Doctor(const std::string& url = Sandbox::Url(), bool withDocker = true) {
    ProcessOptions options;
    options.env = {{"HOME", home_.path()},
                   {"KESTRIX_SANDBOX_URL", url},
                   {"BROWSER", browser_},
                   {"KESTRIX_SANDBOX_TIME_LIMIT", "5"}};
    if (withDocker) {
      for (const auto& [name, value] : docker_.env()) options.env[name] = value;
    } else {
      // The search path is reduced to the temporary home, which has no program called docker, so
      // starting it fails.
      options.env["PATH"] = home_.path();
    }
    // Proxy and certificate settings of the machine running the tests would change the network
    // line of the report and could redirect the requests.
    options.unsetEnv = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",    "http_proxy",
                        "NO_PROXY",    "no_proxy",    "SSL_CERT_FILE", "SSL_CERT_DIR"};
    options.cwd = home_.path();
    options.timeout = std::chrono::seconds(30);
    ProcessResult r = RunTool({"doctor"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Contains(r.out, "tok-1")) << r.out;
    EXPECT_NE(access(browserMark().c_str(), F_OK), 0) << "doctor never opens a browser";
    return r;
  }

  // A final line feed adds no empty element: `a\nb\n` gives two lines. The number of elements is
  // therefore the number of report lines.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  FakeDocker docker_;
};

TEST_F(DoctorE2E, EverythingFine) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn();
  ProcessResult r = Doctor();
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines = Lines(r.out);
  // Stops the test before an index below could reach past the end. The report has a fixed order:
  // docker, service, sign-in, organization, proxy and certificates, clock.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "ok   docker answers (docker version)");
  EXPECT_EQ(lines[1], "ok   service answers at " + Sandbox::Url());
  EXPECT_EQ(lines[2], "ok   signed in as Sandbox User");
  EXPECT_EQ(lines[3], "ok   organization: Sandbox Team (org-sandbox-1)");
  EXPECT_EQ(lines[4],
            "ok   proxy and certificates: no variables set (direct connections, the system's certificates)");
  EXPECT_TRUE(lines[5].starts_with("ok   clock: within 0 min ")) << lines[5];
  // Docker is asked once, with `version`, and nothing else is run.
  EXPECT_EQ(docker_.Calls(), (std::vector<std::vector<std::string>>{{"version"}}));
}

TEST_F(DoctorE2E, EachFailingCheckSaysWhatToDo) {
  Sandbox sandbox({"--quiet", "--user-token", "tok-1"});
  SignIn();
  ProcessResult noDocker = Doctor(Sandbox::Url(), false);
  EXPECT_EQ(noDocker.status, 1);
  EXPECT_TRUE(Lines(noDocker.out).at(0).starts_with("FAIL docker: `docker version` failed: start "))
      << noDocker.out;
  EXPECT_TRUE(Contains(noDocker.out, "install Docker")) << noDocker.out;
  // A failed check does not end the report; the service is still tried.
  EXPECT_EQ(Lines(noDocker.out).at(1), "ok   service answers at " + Sandbox::Url());

  SignIn("refused-token");
  ProcessResult refused = Doctor();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Lines(refused.out).at(2),
            "FAIL sign-in: the stored sign-in is no longer accepted; run 'kestrix login'");
  EXPECT_FALSE(Contains(refused.out, "refused-token"));

  sandbox.Stop();
  // Stores an accepted token again, so the failures that follow come from the stopped service and
  // not from the refused token.
  SignIn();
  ProcessResult stopped = Doctor();
  EXPECT_EQ(stopped.status, 1);
  std::vector<std::string> lines = Lines(stopped.out);
  // All six lines remain. Checks that depend on the service say they were not made instead of
  // disappearing.
  ASSERT_EQ(lines.size(), 6u) << stopped.out;
  EXPECT_TRUE(lines[1].starts_with("FAIL service: " + Sandbox::Url() + " does not answer: ")) << lines[1];
  EXPECT_TRUE(
      lines[1].ends_with("; check the network connection and the proxy settings, or try again later"));
  EXPECT_EQ(lines[2], "FAIL sign-in: not checked, the service does not answer (see above)");
  EXPECT_EQ(lines[5], "FAIL clock: not compared, the service does not answer (see above)");
}

TEST_F(DoctorE2E, AClockFarFromTheServicesFails) {
  // A scripted service whose clock is an hour and a half behind this machine's.
  httplib::Server server;
  // The service is 90 minutes behind, so the tool should call this machine's clock 90 minutes
  // ahead.
  const auto behind = std::chrono::system_clock::now() - std::chrono::minutes(90);
  const std::time_t when = std::chrono::system_clock::to_time_t(behind);
  std::tm utc{};
  gmtime_r(&when, &utc);
  // The HTTP date form takes 29 characters, 30 with the closing zero, so it fits.
  char date[40];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  // Captures `date` by reference, which holds because the serving thread is joined before the
  // array goes out of scope.
  server.Get("/openapi/app-token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Date", date);
    res.set_content(R"({"successful":true,"object":"app-token-1"})", "application/json");
  });
  server.Post("/qms/user/v1/oauth/users/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"result":{"name":"Clock User"}})", "application/json");
  });
  // Binding before the thread starts makes the port number known for the address given to Doctor.
  const int port = server.bind_to_any_port("127.0.0.1");
  // Has to come before the thread exists: returning from the test with a thread that can still be
  // joined would terminate the program.
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  SignIn();
  ProcessResult r = Doctor("http://127.0.0.1:" + std::to_string(port));
  // Ends listen_after_bind, so that join can return. Both happen before the next ASSERT, which
  // might leave the test early.
  server.stop();
  serving.join();
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[2], "ok   signed in as Clock User");
  EXPECT_TRUE(lines[5].starts_with("FAIL clock: this machine's clock is 90 min ")) << lines[5];
  EXPECT_TRUE(
      lines[5].ends_with(" ahead of the service's; set it right (for example turn on network time "
                         "synchronisation)"))
      << lines[5];
}

// The bash script, loaded into a plain bash, asked to complete `line` (the
// last word is the one being completed).
class CompletionE2E : public EverydayE2E {
 protected:
  // Saves what `completion` printed under the home folder, because the shells load it by path with
  // `source`.
  std::string Script(const std::string& shell) {
    ProcessResult r = Tool({"completion", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = home_ / ("kestrix." + shell);
    WriteFile(path, r.out);
    return path;
  }
};

TEST_F(CompletionE2E, BashCompletesCommandsAliasesAndOptions) {
  const std::string script = Script("bash");
  struct Case {
    std::vector<std::string> words;  // as typed, the last one being completed
    std::string offered;
  } cases[] = {
      {{"kestrix", "st"}, "step status"},
      {{"kestrix", "step", "p"}, "publish public"},
      {{"kestrix", "step", "get", "--"}, "--version --help --json"},
      {{"kestrix", ""}, "step login status logout token completion doctor help"},
      {{"kestrix", "step", "run", "--"}, "--input --inputs-file --help"},
      {{"kestrix", "step", "p", "--d"}, "--dry-run"},
      {{"kestrix", "step", "ls", "-"}, "--json --help -h"},
      {{"kestrix", "-v", "step", "g"}, "get"},
      {{"kestrix", "login", "--"}, "--org --no-browser --help"},
      // The value of -v is not a command word; a positional word ends the options.
      {{"kestrix", "step", "get", "-v", "2", "--j"}, "--json"},
      {{"kestrix", "step", "get", "release-notes", "--"}, ""},
      {{"kestrix", "nosuch", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // After `-c` and its command, bash takes the next word as `$0`, here the script's path, and
    // the rest as `$@`, the typed words. For `kestrix step p` there are three of them, so
    // COMP_CWORD is 2, the index of the word being completed. The function is called directly,
    // with its candidates printed on one line.
    std::vector<std::string> args{
        "--norc", "--noprofile", "-c",
        "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _kestrix && "
        "printf '%s\\n' \"${COMPREPLY[*]}\"",
        script};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ProcessResult r = RunProcess("/bin/bash", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Short and long names match alike; the order is the script's.
    std::string offered = r.out.substr(0, r.out.find('\n'));
    // Both lists are split at blanks and sorted, so order does not matter, but a candidate offered
    // twice still fails.
    std::vector<std::string> got, want;
    std::istringstream a(offered), b(c.offered);
    for (std::string w; a >> w;) got.push_back(w);
    for (std::string w; b >> w;) want.push_back(w);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << offered;
  }
  ProcessResult registered =
      RunProcess("/bin/bash", {"--norc", "-c", "source \"$0\" && complete -p kestrix", script});
  // `-F` ties the function to the command, and `-o default` lets bash fall back to file names when
  // the function offers nothing.
  EXPECT_EQ(registered.out, "complete -o default -F _kestrix kestrix\n");
}

TEST_F(CompletionE2E, ZshAndFishScriptsLoadAndComplete) {
  const std::string zsh = Script("zsh");
  // Asked the way zsh's bash compatibility asks while completing.
  ProcessResult z = RunProcess(
      "/usr/bin/zsh",
      {"-f", "-c", "source \"$0\" && COMP_WORDS=(kestrix step p) && COMP_CWORD=2 && compgen -F _kestrix -- p",
       zsh});
  EXPECT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.out, "publish\npublic\n");

  const std::string fish = Script("fish");
  ProcessResult f =
      RunProcess("/usr/bin/fish", {"--no-config", "-c",
                                   "source $argv[1]; complete -C 'kestrix st'; complete -C 'kestrix step "
                                   "get --'; complete -C 'kestrix step get x -'",
                                   fish});
  EXPECT_EQ(f.status, 0) << f.err;
  // Holds the answers of three queries in a row. The last adds nothing, as the word `x` has ended
  // the options of `get`. A tab separates a candidate from its description, and `step` has none.
  EXPECT_EQ(f.out,
            "status\tShow the stored sign-in and organization\nstep\n"
            "--help\tshow help\n--json\tPrint the step as JSON\n--version\tVersion of step\n");
}

TEST_F(CompletionE2E, UnknownShellIsAUsageError) {
  // An empty name is refused like an unknown one, and standard output stays empty, so redirecting
  // it to a file stores no message as a script.
  for (const std::string shell : {"tcsh", ""}) {
    ProcessResult r = Tool({"completion", shell});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(WithoutLogPrefix(r.err), "Incorrect Usage: 'completion' needs a shell: bash, zsh or fish\n");
  }
}

}  // namespace
}  // namespace kestrix::testing
