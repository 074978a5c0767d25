// The Windows variants of util's platform jobs, as they behave under Wine.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
// windows.h names ReplaceFileW so; these tests call util::ReplaceFile.
#undef ReplaceFile

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/result.h"
#include "util/account_home.h"
#include "util/files.h"
#include "util/random_bytes.h"
#include "util/system_environment.h"
#include "util/terminal.h"
#include "util/utf16.h"

namespace kestrix::util {
namespace {

using testing::TempDir;

// The account the tests run as, as a security identifier's text ("S-1-5-21-…").
std::wstring accountSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  std::wstring sid = text ? text : L"";
  LocalFree(text);
  return sid;
}

// The security identifiers that the access list of `path` grants anything to.
std::vector<std::wstring> grantedTo(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::wstring> sids;
  const DWORD got =
      GetNamedSecurityInfoW(WideFromUtf8(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (got != ERROR_SUCCESS) return sids;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(&ace->SidStart, &text)) sids.emplace_back(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sids;
}

// The configuration file and params.env (saved 0600) are the account's
// alone, whatever the folder passes on, also when the file they replace let
// everyone read it; a file saved 0644 keeps the folder's access.
TEST(WindowsFiles, FilesSavedOwnerOnlyAreTheAccountsAlone) {
  TempDir folder;
  const std::wstring account = accountSid();
  ASSERT_FALSE(account.empty());
  const std::wstring everyone = L"S-1-1-0";
  const std::string config = folder / ".kestrix.json";
  const std::string params = folder / "params.env";
  const std::string shared = folder / "shared.txt";

  ASSERT_TRUE(ReplaceFile(shared, "shared", 0644, false));
  const std::vector<std::wstring> inherited = grantedTo(shared);
  ASSERT_NE(std::find(inherited.begin(), inherited.end(), everyone), inherited.end())
      << "the folder lets everyone read: the files below must not";

  ASSERT_TRUE(ReplaceFile(config, "{\"first\":1}", 0600, false));
  ASSERT_TRUE(ReplaceFile(params, "OLD=1\n", 0644, false));
  ASSERT_TRUE(ReplaceFile(params, "NEW=2\n", 0600, false, AtLink::Replace));
  const std::string created = folder / "created.env";
  ASSERT_TRUE(CreateIfMissing(created, 0600));
  // Besides the account, only the system itself (LocalSystem, as root on
  // Linux) may be listed: Wine lists it with every file.
  const std::wstring system = L"S-1-5-18";
  for (const std::string& path : {config, params, created}) {
    const std::vector<std::wstring> granted = grantedTo(path);
    EXPECT_NE(std::find(granted.begin(), granted.end(), account), granted.end()) << path;
    for (const std::wstring& sid : granted) {
      EXPECT_TRUE(sid == account || sid == system) << path << " grants " << Utf8FromWide(sid);
    }
  }
  EXPECT_EQ(testing::ReadFile(params), "NEW=2\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 4)
      << "a temporary was left";
}

TEST(WindowsFiles, NamesAndFaultsAreThoseOfPosix) {
  TempDir dir;
  const std::string name = dir / "p\xC3\xA4r\xC3\xA4ms-\xE4\xB8\xAD.env";  // "päräms-中.env"
  ASSERT_TRUE(ReplaceFile(name, "A=1\n", 0600, false));
  EXPECT_EQ(ReadWholeFile(name).value(), "A=1\n");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(WideFromUtf8(name))));
  EXPECT_EQ(KindAt(name), PathKind::File);

  struct Case {
    std::string path;
    int errnum;
    std::string reason;
  } cases[] = {
      {dir / "missing", ENOENT, "No such file or directory"},
      {dir.path(), EISDIR, ""},
      {"NUL", EINVAL, "not a regular file"},
  };
  for (const Case& c : cases) {
    auto read = ReadWholeFile(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().errnum, c.errnum) << c.path;
    if (!c.reason.empty()) {
      EXPECT_EQ(read.error().reason, c.reason) << c.path;
    }
  }
  EXPECT_EQ(KindAt(dir / "missing"), tl::unexpected(ENOENT));
  EXPECT_EQ(MakeFolder(dir / "folder"), 0);
  EXPECT_EQ(MakeFolder(dir / "folder"), EEXIST);
  EXPECT_EQ(KindFollowing(dir / "folder"), PathKind::Folder);

  testing::WriteFile(dir / "from", "new");
  testing::WriteFile(dir / "to", "old");
  EXPECT_EQ(RenameOver(dir / "from", dir / "to"), 0);
  EXPECT_EQ(testing::ReadFile(dir / "to"), "new");
  EXPECT_EQ(KindAt(dir / "from"), tl::unexpected(ENOENT));
}

TEST(WindowsSystem, EnvironmentAndHomeAreReadAsUtf8) {
  const std::string value =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE4\xB8\xAD";  // "Grüße 中"
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTRIX_TEST_WIDE", WideFromUtf8(value).c_str()));
  EXPECT_EQ(EnvironmentVariable("KESTRIX_TEST_WIDE"), value);
  EXPECT_EQ(EnvironmentVariable("kestrix_test_wide"), value) << "names are the system's: without case";
  bool listed = false;
  for (const std::string& entry : EnvironmentEntries())
    listed = listed || entry == "KESTRIX_TEST_WIDE=" + value;
  EXPECT_TRUE(listed);
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTRIX_TEST_WIDE", nullptr));
  EXPECT_EQ(EnvironmentVariable("KESTRIX_TEST_WIDE"), std::nullopt);
  EXPECT_TRUE(SameVariableName("Path", "PATH"));
  EXPECT_FALSE(SameVariableName("PATH", "PATHS"));

  // The profile folder as the system keeps it for the account.
  Result<std::string> home = AccountHomeDirectory();
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(KindFollowing(*home), PathKind::Folder) << *home;
  EXPECT_NE(home->find(':'), std::string::npos) << *home;
}

TEST(WindowsSystem, RandomBytesAndTheStandardStreams) {
  unsigned char first[16] = {}, second[16] = {};
  ASSERT_TRUE(FillRandom(first, sizeof first));
  ASSERT_TRUE(FillRandom(second, sizeof second));
  EXPECT_NE(std::string(first, first + 16), std::string(second, second + 16));
  // ctest hands the tests pipes, which are no console.
  EXPECT_FALSE(IsTerminal(1));
  EXPECT_FALSE(IsTerminal(2));
}

}  // namespace
}  // namespace kestrix::util
