/*
 * Checks how the token and organization records become JSON text and come back, and how a store
 * keeps them in one file in the home folder. The first tests compare the encoder and decoders with
 * exact text and error words, without touching a file. The later ones each use a store in a fresh
 * home folder and look at the file from outside: its bytes, its permission and its neighbours in
 * the folder. A save is expected to write a temporary file beside the real one and rename it into
 * place, so the last tests cover failed renames, symbolic links, leftovers and saves killed
 * midway.
 */
#include "config/config_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "model/record_json.h"
#include "support/process.h"
#include "support/result.h"

namespace kestrix::config {
namespace {

using namespace ::kestrix::model;

using kestrix::testing::ReadFile;
using kestrix::testing::TempDir;
using kestrix::testing::WriteFile;
using model::KestrixConfig;

// The exact bytes for a record with nothing set: each key is written even when empty, in a fixed
// order and without spaces. Both the encoder test and the save test compare with it, so a new or
// moved field must be changed here too.
const std::string EMPTY_FILE =
    R"({"userToken":{"access_token":"","expires_in":0,"refresh_token":"","token_type":"","user_id":""},)"
    R"("organization":{"error":"","message":"","id":"","creatorId":"","name":"","logo":"","location":"",)"
    R"("category":"","description":"","website":"","background":"","contactPhone":"","desiredMemberCount":"",)"
    R"("isDeleted":"","py":"","pinyin":"","isPublic":false,"defaultRoleId":"","defaultOrgRoleId":"",)"
    R"("okrProgressMode":"","defaultTeamId":"","openId":"","source":""}})";

// Its values need care on the way to text and back: a quote, a negative number, the characters & <
// > and a line break. Fields not set here stay empty.
KestrixConfig sample() {
  KestrixConfig c;
  c.UserToken = {"acc\"ess", -7, "refresh", "bearer", "u1"};
  c.Organization.Id = "org-1";
  c.Organization.Name = "A&B <c>";
  c.Organization.IsPublic = true;
  c.Organization.Source = "line\nbreak";
  return c;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  // A directory iterator gives names in no set order, so they are sorted for comparison with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EncodeJsonString, EscapesAsTheFileRequires) {
  struct Case {
    // Strings with a length, not C strings, because one input starts with a zero byte and is built
    // with its length of 6.
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0b\x0c\x1f", 6), R"("\u0000\u0001\u0008\u000b\u000c\u001f")"},
      {"\x7f~", "\"\x7f~\""},
      {"<a href>&amp;", R"("\u003ca href\u003e\u0026amp;")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"é中😀\uFFFD", "\"é中😀\uFFFD\""},
      {"a\x80"
       "b",
       R"("a\ufffdb")"},
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"\xc3", R"("\ufffd")"},  // cut short at the end
      {"\xe2\x82"
       "x",
       R"("\ufffd\ufffdx")"},                                 // cut short before ASCII
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate half
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJsonString(c.in), c.out) << "input: " << c.in;
}

TEST(EncodeConfig, WritesEveryKeyInOrder) {
  EXPECT_EQ(EncodeConfig({}), EMPTY_FILE);
  std::string full = EncodeConfig(sample());
  // Only the start and the end are compared as text; the decoding below covers the fields between
  // them.
  EXPECT_TRUE(full.starts_with(
      R"({"userToken":{"access_token":"acc\"ess","expires_in":-7,"refresh_token":"refresh","token_type":"bearer","user_id":"u1"},)"
      R"("organization":{"error":"","message":"","id":"org-1","creatorId":"","name":"A\u0026B \u003cc\u003e",)"))
      << full;
  EXPECT_TRUE(full.ends_with(
      R"("isPublic":true,"defaultRoleId":"","defaultOrgRoleId":"","okrProgressMode":"","defaultTeamId":"","openId":"","source":"line\nbreak"}})"))
      << full;
  // Reading the text back must give an equal record, which shows that each escape is undone.
  KestrixConfig back;
  ASSERT_EQ(kestrix::testing::FailureOf(DecodeConfig(full, back)), std::nullopt);
  EXPECT_EQ(back, sample());
}

// Null or missing values leave the defaults, unknown keys are skipped, and keys match whatever
// their case. When a key comes twice, the later one in the text wins, even in another spelling.
// Both ends of the 32-bit range, 2147483647 and -2147483648, are still accepted. The long s,
// U+017F, counts as an "s" in a key, since it folds to that letter.
TEST(DecodeConfig, AcceptsWhatDecodes) {
  // Builds the expected record for cases that set just the token and its expiry.
  auto token = [](std::string access, int32_t expires = 0) {
    KestrixConfig c;
    c.UserToken.AccessToken = std::move(access);
    c.UserToken.ExpiresIn = expires;
    return c;
  };
  KestrixConfig org;
  org.Organization.Name = "A&B <c>";
  org.Organization.IsPublic = true;
  struct Case {
    std::string text;
    KestrixConfig want;
  } cases[] = {
      {"null", {}},
      {" \n\tnull\r\n", {}},
      {"{}", {}},
      {R"( { "userToken" : { "access_token" : "a" } } )", token("a")},
      {"{\n\t\"userToken\":\r\n{\"access_token\":\"a\"}}", token("a")},
      {R"({"UserToken":{"Access_Token":"b","EXPIRES_IN":5}})", token("b", 5)},
      {R"({"USERTOKEN":{"acce\u017fs_token":"long s"}})", token("long s")},
      {R"({"userToken":{"ACCESS_TOKEN":"first","access_token":"second"}})", token("second")},
      {R"({"userToken":{"access_token":"first","Access_Token":"second"}})", token("second")},
      {R"({"userToken":{"access_token":null,"expires_in":null},"organization":null})", {}},
      {R"({"userToken":null})", {}},
      {R"({"other":[1,{"x":2}],"userToken":{"zzz":true,"access_token":"a"}})", token("a")},
      {R"({"userToken":{"expires_in":2147483647}})", token("", 2147483647)},
      {R"({"userToken":{"expires_in":-2147483648}})", token("", -2147483648)},
      {R"({"userToken":{"expires_in":-0}})", token("")},
      {R"({"organization":{"name":"A\u0026B \u003cc\u003e","isPublic":true}})", org},
      {R"({"organization":{"NAME":"A&B <c>","ispublic":true}})", org},
  };
  for (const auto& c : cases) {
    KestrixConfig got;
    EXPECT_EQ(kestrix::testing::FailureOf(DecodeConfig(c.text, got)), std::nullopt) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
    // Decodes again from an already parsed value.
    KestrixConfig fromValue;
    EXPECT_EQ(kestrix::testing::FailureOf(DecodeConfig(nlohmann::json::parse(c.text), fromValue)),
              std::nullopt)
        << c.text;
    // The token is left out because nlohmann::json keeps keys sorted, not in the order of the
    // text. For "access_token":"first","Access_Token":"second" the parsed value no longer tells
    // which came last. No case gives an organization key twice, so that part can be compared.
    EXPECT_EQ(fromValue.Organization, c.want.Organization) << c.text;
  }
}

// The number cases sit just outside what fits: 2147483648 is one above the largest 32-bit value,
// and 18446744073709551615 would become -1 if merely cut to 32 bits. 1.0 and 1e3 are refused
// although their values are whole, because of how they are written. Errors name the field by its
// own spelling, so "Access_Token" is reported as userToken.access_token.
TEST(DecodeConfig, RejectsWhatDoesNot) {
  struct Case {
    // A part the error must contain, so the parser's exact wording is not fixed here.
    std::string text, mentions;
  } cases[] = {
      {"", "parse error"},
      {"{", "parse error"},
      {"{}x", "parse error"},
      {"{} {}", "parse error"},
      {"nul", "parse error"},
      {R"({"userToken":{"access_token":"a",}})", "parse error"},
      {"[]", "expected an object, got array"},
      {"\"text\"", "expected an object, got string"},
      {"5", "expected an object"},
      {R"({"userToken":"x"})", "userToken: expected an object, got string"},
      {R"({"organization":[]})", "organization: expected an object, got array"},
      {R"({"userToken":{"expires_in":"5"}})", "userToken.expires_in: expected a whole number"},
      {R"({"userToken":{"expires_in":1.5}})", "got number 1.5"},
      {R"({"userToken":{"expires_in":1.0}})", "expires_in"},
      {R"({"userToken":{"expires_in":1e3}})", "expires_in"},
      {R"({"userToken":{"expires_in":2147483648}})", "got number 2147483648"},
      {R"({"userToken":{"expires_in":-2147483649}})", "got number -2147483649"},
      {R"({"userToken":{"expires_in":18446744073709551615}})", "expires_in"},
      {R"({"userToken":{"expires_in":99999999999999999999999}})", "expires_in"},
      {R"({"userToken":{"expires_in":true}})", "got true"},
      {R"({"userToken":{"access_token":5}})", "userToken.access_token: expected a string, got number 5"},
      {R"({"userToken":{"Access_Token":false}})", "userToken.access_token: expected a string, got false"},
      {R"({"organization":{"desiredMemberCount":3}})", "organization.desiredMemberCount"},
      {R"({"organization":{"isDeleted":false}})", "organization.isDeleted"},
      {R"({"organization":{"isPublic":"true"}})",
       "organization.isPublic: expected true or false, got string"},
      {R"({"organization":{"isPublic":1}})", "organization.isPublic"},
      {R"({"organization":{"name":{}}})", "organization.name"},
  };
  for (const auto& c : cases) {
    KestrixConfig got;
    std::optional<std::string> e = kestrix::testing::FailureOf(DecodeConfig(c.text, got));
    // Must stop the test, as the next line reads the error through e.
    ASSERT_TRUE(e.has_value()) << c.text;
    EXPECT_NE(e->find(c.mentions), std::string::npos) << c.text << " gave " << *e;
  }
}

TEST(DecodeRecords, TokenAndOrganizationAnswers) {
  model::OAuthToken token;
  ASSERT_EQ(kestrix::testing::FailureOf(DecodeToken(
                R"({"access_token":"t","expires_in":7200,"token_type":"bearer","extra":1})", token)),
            std::nullopt);
  // The two keys missing from the text, refresh_token and user_id, stay empty, and the unknown
  // "extra" does no harm.
  EXPECT_EQ(token, (model::OAuthToken{"t", 7200, "", "bearer", ""}));
  EXPECT_FALSE(DecodeToken("[1]", token));
  // A number written as a string is not converted.
  EXPECT_FALSE(DecodeToken(R"({"expires_in":"7200"})", token));

  // Starts with one entry, so the size of 3 below proves that decoding replaces the list and does
  // not add to it.
  std::vector<model::Organization> list{model::Organization{}};
  ASSERT_EQ(kestrix::testing::FailureOf(
                DecodeOrganizations(R"([{"id":"1","name":"One"},null,{"ID":"3","isPublic":true}])", list)),
            std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "One");
  // A null entry keeps its place as an empty record, so the entries after it do not move up.
  EXPECT_EQ(list[1], model::Organization{});
  EXPECT_EQ(list[2].Id, "3");
  EXPECT_TRUE(list[2].IsPublic);
  // The list still holds three entries here, and a null answer must empty it.
  ASSERT_EQ(kestrix::testing::FailureOf(DecodeOrganizations(nlohmann::json(nullptr), list)), std::nullopt);
  EXPECT_TRUE(list.empty());
  std::optional<std::string> bad =
      kestrix::testing::FailureOf(DecodeOrganizations(R"([{"id":"1"},{"id":2}])", list));
  ASSERT_TRUE(bad.has_value());
  // Entries are counted from 0 in errors, so the number in the second one is reported at [1].id.
  EXPECT_NE(bad->find("[1].id"), std::string::npos) << *bad;
  EXPECT_FALSE(DecodeOrganizations(R"({"id":"1"})", list));

  model::Organization one;
  // The single record is decoded from a parsed value, and "Name" matches whatever its case.
  ASSERT_EQ(kestrix::testing::FailureOf(
                DecodeOrganization(nlohmann::json::parse(R"({"Name":"x","website":"w"})"), one)),
            std::nullopt);
  EXPECT_EQ(one.Name, "x");
  EXPECT_EQ(one.Website, "w");
}

// The file and the account answers are read into a document that is built,
// copied and freed without recursion, however deep the text nests.
TEST(DecodeRecords, DeepNestingNeedsNoDeepStack) {
  // With 200000 levels, a parser, copy or destructor that called itself once per level could run
  // out of stack and crash the test program.
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  model::OAuthToken token;
  // The nested value sits under an unknown key ahead of the token, so it must be skipped whole for
  // the token to be found.
  ASSERT_EQ(kestrix::testing::FailureOf(DecodeToken(R"({"x":)" + nested + R"(,"access_token":"t"})", token)),
            std::nullopt);
  EXPECT_EQ(token.AccessToken, "t");

  std::vector<model::Organization> list;
  ASSERT_EQ(kestrix::testing::FailureOf(
                DecodeOrganizations(R"([{"x":)" + nested + R"(,"id":"1","name":"One"},null])", list)),
            std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Id, "1");
  EXPECT_EQ(list[0].Name, "One");

  KestrixConfig config;
  // Nested once inside a known record and once beside it, so skipping is tried at both levels.
  ASSERT_EQ(kestrix::testing::FailureOf(DecodeConfig(
                R"({"userToken":{"x":)" + nested + R"(,"access_token":"t"},"y":)" + nested + "}", config)),
            std::nullopt);
  EXPECT_EQ(config.UserToken.AccessToken, "t");
  // Under a known key the value cannot be skipped; it must be refused for its type, and building
  // that error must not recurse either.
  std::optional<std::string> deep =
      kestrix::testing::FailureOf(DecodeConfig(R"({"organization":)" + nested + "}", config));
  ASSERT_TRUE(deep.has_value());
  EXPECT_NE(deep->find("organization: expected an object, got array"), std::string::npos) << *deep;
}

// A configuration store in a fresh home folder for one test.
class ConfigFile : public ::testing::Test {
 protected:
  std::string path() const { return home_ / ".kestrix.json"; }
  // Static, so that the initializer of store_ and tests with other folders can use it. The empty
  // second part of Home means there is no failure to report.
  static ConfigStore storeAt(const std::string& home) { return ConfigStore{Home{home, {}}, {}}; }
  // Must stay declared before store_, whose initializer reads its path; members are initialized in
  // the order of declaration.
  TempDir home_;
  ConfigStore store_ = storeAt(home_.path());
};

TEST_F(ConfigFile, PathFollowsHome) {
  EXPECT_EQ(configFilePath(store_), home_.path() + "/.kestrix.json");
  passwd* entry = getpwuid(getuid());
  // getpwuid gives null for a user without an entry, so the test stops before pw_dir is read.
  ASSERT_NE(entry, nullptr);
  // HOME when set and not empty, else the account's entry.
  EXPECT_EQ(FindHome("/somewhere").dir, "/somewhere");
  EXPECT_EQ(FindHome("").dir, entry->pw_dir);
  EXPECT_EQ(FindHome(nullptr).dir, entry->pw_dir);
  EXPECT_EQ(configFilePath(ConfigStore{FindHome(""), {}}), std::string(entry->pw_dir) + "/.kestrix.json");
  // No home at all fails only when the file is needed, with the reason; so
  // does every use of the file.
  const std::string reason = "cannot determine the home directory: no account entry for user id 7";
  // An empty folder together with a reason stands for a home that was not found. Building the
  // store succeeds; the reason comes back from each of the calls below.
  ConfigStore homeless{Home{"", reason}, {}};
  EXPECT_EQ(kestrix::testing::FailureOf(configFilePath(homeless)), reason);
  // Without a reason, the general message stands alone.
  EXPECT_EQ(kestrix::testing::FailureOf(HomeDirectory(Home{"", ""})), "cannot determine the home directory");
  KestrixConfig read;
  EXPECT_EQ(kestrix::testing::FailureOf(ReadConfigs(homeless, read)), reason);
  EXPECT_EQ(kestrix::testing::FailureOf(SaveConfigs(homeless, sample())), reason);
  EXPECT_EQ(kestrix::testing::FailureOf(StoredConfig(homeless)), reason);
}

TEST_F(ConfigFile, OnlyARegularFileOfSaneSizeIsRead) {
  const std::string advice = "; remove it and sign in again with \"kestrix login\"";
  // A FIFO would block the read for ever, a device never end it.
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  // FailureOf gives nothing on success, and value_or("") turns that into empty text, so an
  // unexpected success fails the comparison.
  std::string text = kestrix::testing::FailureOf(StoredConfig(store_)).value_or("");
  EXPECT_EQ(text, "read " + path() + ": not a regular file" + advice);
  std::filesystem::remove(path());
  // The link is followed, so the kind of its target counts, not that of the link.
  std::filesystem::create_symlink("/dev/zero", path());
  EXPECT_EQ(kestrix::testing::FailureOf(StoredConfig(store_)).value_or(""),
            "read " + path() + ": not a regular file" + advice);
  std::filesystem::remove(path());
  // 2 << 20 is 2097152 letters, twice the limit of 1048576 bytes. The text is valid JSON, so its
  // size is the one thing to refuse.
  WriteFile(path(), "{\"userToken\":{\"access_token\":\"" + std::string(2 << 20, 'a') + "\"}}");
  text = kestrix::testing::FailureOf(StoredConfig(store_)).value_or("");
  EXPECT_EQ(text, "read " + path() + ": larger than 1048576 bytes" + advice);
}

TEST_F(ConfigFile, MissingFileGivesEmptyRecordsAndCreatesNothing) {
  // A missing file means "nothing stored yet" to StoredConfig, while ReadConfigs below reports it
  // as an error.
  EXPECT_EQ(StoredConfig(store_).value().UserToken, model::OAuthToken{});
  EXPECT_EQ(StoredConfig(store_).value().Organization, model::Organization{});
  // Checked after the reads, so a read that created the file would show.
  EXPECT_TRUE(filesIn(home_.path()).empty());
  KestrixConfig c;
  std::optional<std::string> e = kestrix::testing::FailureOf(ReadConfigs(store_, c));
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("No such file or directory"), std::string::npos) << *e;
  EXPECT_NE(e->find(path()), std::string::npos) << *e;

  // A folder on the path that does not exist counts as a missing file too.
  EXPECT_EQ(StoredConfig(storeAt(home_ / "gone/deeper")).value(), model::KestrixConfig{});
}

// An empty file is a parse error and not the same as a missing one. 4294967296 is 2 to the power
// of 32, which would turn into 0 if it were cut to 32 bits, so it has to fail instead.
TEST_F(ConfigFile, StoredContentDecides) {
  struct Case {
    std::string content;
    std::string failureMentions;  // empty: no failure
    std::string accessToken;
  } cases[] = {
      {"null", "", ""},
      {R"({"userToken":{"access_token":"abc"}})", "", "abc"},
      {R"({"Usertoken":{"ACCESS_TOKEN":"abc"},"unknown":{}})", "", "abc"},
      {"", "parse error", ""},
      {"{\"userToken\":", "parse error", ""},
      {R"({"userToken":{"expires_in":4294967296}})", "expires_in", ""},
  };
  for (const auto& c : cases) {
    WriteFile(path(), c.content);
    // The record is read through value() only where no failure is expected; the other cases look
    // at the error.
    if (c.failureMentions.empty()) {
      EXPECT_EQ(StoredConfig(store_).value().UserToken.AccessToken, c.accessToken) << c.content;
      EXPECT_EQ(StoredConfig(store_).value().Organization, model::Organization{}) << c.content;
    } else {
      std::string text = kestrix::testing::FailureOf(StoredConfig(store_)).value_or("");
      EXPECT_NE(text.find(c.failureMentions), std::string::npos) << c.content << " gave " << text;
      // Asking again must fail again; the first failure may not turn into an empty record.
      EXPECT_NE(kestrix::testing::FailureOf(StoredConfig(store_)).value_or(""), "");
    }
  }
}

TEST_F(ConfigFile, UnreadableFileFails) {
  // A folder in the file's place gives the system's own message, unlike the FIFO and the device
  // above, which are "not a regular file".
  std::filesystem::create_directory(path());
  std::string text = kestrix::testing::FailureOf(StoredConfig(store_)).value_or("");
  EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
}

TEST_F(ConfigFile, SaveWritesExactBytesOwnerOnly) {
  // With no umask, nothing takes permission bits away, so 0600 has to come from the save itself.
  // The old mask is put back before the assertion, which may leave the test early and would
  // otherwise change the mask for later tests.
  mode_t old = umask(0);
  std::optional<std::string> e = kestrix::testing::FailureOf(SaveConfigs(store_, {}));
  umask(old);
  ASSERT_EQ(e, std::nullopt);
  EXPECT_EQ(ReadFile(path()), EMPTY_FILE);
  EXPECT_EQ(kestrix::testing::ModeOf(path()), 0600u);

  // An existing file with wider permission is replaced by an owner-only one;
  // keys that match no field are gone after the save.
  WriteFile(path(), R"({"userToken":{"access_token":"old"},"extra":1})");
  // Others may read the file now, so the check for 0600 below proves that the old permission is
  // not carried over.
  chmod(path().c_str(), 0644);
  KestrixConfig c;
  ASSERT_EQ(kestrix::testing::FailureOf(ReadConfigs(store_, c)), std::nullopt);
  // Changes one record between reading and saving, the way an update works; the token "old" read
  // from the file must survive it.
  c.Organization = sample().Organization;
  ASSERT_EQ(kestrix::testing::FailureOf(SaveConfigs(store_, c)), std::nullopt);
  EXPECT_EQ(kestrix::testing::ModeOf(path()), 0600u);
  EXPECT_EQ(ReadFile(path()), EncodeConfig(c));
  EXPECT_EQ(StoredConfig(store_).value().UserToken.AccessToken, "old");
  EXPECT_EQ(StoredConfig(store_).value().Organization, sample().Organization);
  // The temporary file must be gone after two successful saves.
  EXPECT_EQ(filesIn(home_.path()), std::vector<std::string>{".kestrix.json"});
}

TEST_F(ConfigFile, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
  // A folder in the file's place makes the final rename fail after the
  // temporary file was written.
  std::filesystem::create_directories(path() + "/inside");
  std::optional<std::string> e = kestrix::testing::FailureOf(SaveConfigs(store_, sample()));
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("rename"), std::string::npos) << *e;
  EXPECT_EQ(filesIn(home_.path()), std::vector<std::string>{".kestrix.json"});
  // The failed save must not have cleared what stood in its way.
  EXPECT_TRUE(std::filesystem::is_directory(path() + "/inside"));

  // Here the home folder itself is missing; a save reports that and does not create it.
  e = kestrix::testing::FailureOf(SaveConfigs(storeAt(home_ / "missing"), sample()));
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("No such file or directory"), std::string::npos) << *e;
}

TEST_F(ConfigFile, SaveThroughSymbolicLinkKeepsTheLink) {
  std::filesystem::create_directory(home_ / "dotfiles");
  WriteFile(home_ / "dotfiles/kestrix.json", "null");
  // The relative target is looked up from the link's own folder, home_, and not from the current
  // folder.
  std::filesystem::create_symlink("dotfiles/kestrix.json", path());
  ASSERT_EQ(kestrix::testing::FailureOf(SaveConfigs(store_, sample())), std::nullopt);
  // A rename onto the link's path would replace the link with a plain file; the save has to find
  // the target and replace that.
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(ReadFile(home_ / "dotfiles/kestrix.json"), EncodeConfig(sample()));
  EXPECT_EQ(StoredConfig(store_).value().UserToken, sample().UserToken);
}

// Sets the last-change time of `path` to `age` ago.
void makeOld(const std::string& path, std::chrono::seconds age) {
  // Whole seconds are enough here, so the part below a second is dropped.
  const auto then = std::chrono::system_clock::now() - age;
  // The first entry is the access time and the second the last-change time; utimensat wants both.
  const timespec times[2] = {{std::chrono::system_clock::to_time_t(then), 0},
                             {std::chrono::system_clock::to_time_t(then), 0}};
  // A failed assertion leaves this helper only, but the calling test still counts as failed.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ConfigFile, SaveRemovesTemporariesThatKilledSavesLeft) {
  // What a save killed before its rename leaves: a token in a hidden file
  // named after the file (".kestrix.json") with "." before and ".tmp-XXXXXX" after.
  const std::string stale = home_ / "..kestrix.json.tmp-Ab3xYz";
  WriteFile(stale, R"({"userToken":{"access_token":"leaked"}})");
  makeOld(stale, std::chrono::hours(1));
  // One a save under way may be writing right now, and files that only look alike.
  const std::string fresh = home_ / "..kestrix.json.tmp-Qw7rTy";
  WriteFile(fresh, "{");
  // These are an hour old, so only their names can save them: seven characters at the end, none at
  // all, one leading dot too few, and another file's name.
  const std::vector<std::string> others = {"..kestrix.json.tmp-toolong", "..kestrix.json.tmp-",
                                           ".kestrix.json.tmp-Ab3xYz", "..other.json.tmp-Ab3xYz"};
  for (const auto& name : others) {
    WriteFile(home_ / name, "x");
    makeOld(home_ / name, std::chrono::hours(1));
  }
  ASSERT_EQ(kestrix::testing::FailureOf(SaveConfigs(store_, sample())), std::nullopt);
  std::vector<std::string> expected = others;
  expected.push_back(".kestrix.json");
  expected.push_back("..kestrix.json.tmp-Qw7rTy");
  // filesIn returns sorted names, so the expected list must be sorted as well.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesIn(home_.path()), expected);

  // Through a link, the temporaries lie beside the link's target.
  std::filesystem::create_directory(home_ / "dotfiles");
  WriteFile(home_ / "dotfiles/kestrix.json", "null");
  // A link cannot be created where a file exists, so the file saved above goes first.
  std::filesystem::remove(path());
  std::filesystem::create_symlink("dotfiles/kestrix.json", path());
  // The target is called "kestrix.json" without a dot, so its temporaries start with one dot. The
  // same form was left alone in the home folder, where the file's name differs.
  const std::string staleThere = home_ / "dotfiles/.kestrix.json.tmp-Zz9zZz";
  WriteFile(staleThere, "{");
  makeOld(staleThere, std::chrono::hours(1));
  ASSERT_EQ(kestrix::testing::FailureOf(SaveConfigs(store_, sample())), std::nullopt);
  EXPECT_EQ(filesIn(home_ / "dotfiles"), std::vector<std::string>{"kestrix.json"});
}

// A child saves in a loop and is killed at random moments: the file must always
// hold one whole record, the old or the new.
TEST_F(ConfigFile, KilledSaveLeavesOldOrNewContent) {
  KestrixConfig small = sample();
  KestrixConfig large = sample();
  // 256 KiB makes the two texts very unlike in length and a large save long enough to be hit
  // midway, while staying under the reader's size limit.
  large.Organization.Description = std::string(256 * 1024, 'd');
  const std::string smallText = EncodeConfig(small), largeText = EncodeConfig(large);

  // Kill moments are spread over a few save cycles as long as this machine
  // takes for one right now.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(kestrix::testing::FailureOf(SaveConfigs(store_, large)), std::nullopt);
  // The small record is saved last, so the file already holds one of the two texts before the
  // first child starts.
  ASSERT_EQ(kestrix::testing::FailureOf(SaveConfigs(store_, small)), std::nullopt);
  // Four saves were timed, which is about two cycles of one large and one small save, hence the
  // division by 2.
  auto cycle =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 2;

  std::random_device seedSource;
  // Printed when a round fails, so that its delays can be drawn again.
  const unsigned seed = seedSource();
  std::mt19937 random(seed);
  // From zero to three cycles, but never a range below 1000 microseconds. A cycle of 2000 gives
  // delays of up to 6000.
  std::uniform_int_distribution<long> delayUs(0, std::max<long>(cycle.count() * 3, 1000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0, sawSmall = 0, sawLarge = 0;
  // Runs at least 10 rounds even on a slow machine and at most 80; between those the three seconds
  // decide.
  while (rounds < 80 && (rounds < 10 || std::chrono::steady_clock::now() < deadline)) {
    ++rounds;
    int started[2];
    // The child sends one byte through this pipe once it runs, so the delay is counted from then
    // and not from the fork.
    ASSERT_EQ(pipe(started), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(started[0]);
      // _exit leaves without running the test program's own cleanup in the child. The codes 3 and
      // 4 tell a failed save from a failed write.
      if (write(started[1], "s", 1) != 1) _exit(4);
      for (;;) {
        if (!SaveConfigs(store_, large) || !SaveConfigs(store_, small)) _exit(3);
      }
    }
    // With the parent's writing end closed, a child that dies early makes the read below return 0
    // instead of blocking for ever.
    close(started[1]);
    char byte;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing can change the file while it is read below,
    // and no dead child is left behind.
    waitpid(pid, &status, 0);
    // False if the child ended through _exit before the kill, which means that a save failed with
    // no one disturbing it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own, status " << status;
    std::string content = ReadFile(path());
    // Compares the whole text, so a cut, mixed or empty file fails the round.
    ASSERT_TRUE(content == smallText || content == largeText)
        << "round " << rounds << " (seed " << seed << ") left " << content.size() << " bytes";
    (content == smallText ? sawSmall : sawLarge)++;
    // Owner-only permission must hold after a kill as well, not just after a finished save.
    EXPECT_EQ(kestrix::testing::ModeOf(path()), 0600u);
  }
  // Kills landed on both sides of a save, so the rounds did exercise it.
  EXPECT_GT(sawSmall, 0);
  EXPECT_GT(sawLarge, 0);
}

}  // namespace
}  // namespace kestrix::config
