/*
 * Runs Windows programs under a Wine prefix that lives in a temporary folder and is shared by the
 * whole test process. The first call of Shared() boots the prefix, puts a folder behind drive D:
 * and finds the profile folder; the destructor stops the prefix's server. RunTool() starts the
 * tool with that prefix's environment, while Folder() and OnDriveZ() translate paths between the
 * two systems. WhyNotUsable() starts nothing and is to be asked before Shared(), whose
 * construction throws on failure.
 */
#include "e2e_windows/wine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/sandbox.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

// The environment's setting, else the build's.
std::string setting(const char* name, const char* built) {
  const char* given = std::getenv(name);
  // A variable that is set but empty counts as not set, so KESTRIX_WINE="" still gives the build's
  // path.
  return given && *given ? given : built;
}

// The quoted word is the environment variable, the bare one a macro that the build defines.
std::string wineProgram() { return setting("KESTRIX_WINE", KESTRIX_WINE); }
std::string toolProgram() { return setting("KESTRIX_WINDOWS_TOOL", KESTRIX_WINDOWS_TOOL); }

bool isExecutableFile(const std::string& path) {
  return !path.empty() && fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

// Enough for the .exe files: Wine loads them, so they need no execute permission on Linux.
bool isFile(const std::string& path) { return !path.empty() && fs::is_regular_file(path); }

// The NUL-separated entries of /proc/<pid>/<name>.
std::vector<std::string> procEntries(const std::string& pid, const char* name) {
  std::vector<std::string> entries;
  const std::string text = ReadFile("/proc/" + pid + "/" + name);  // empty once it is gone
  std::size_t start = 0;
  // Each entry ends with a NUL, so "a\0b\0" gives a and b; text after the last NUL is dropped.
  for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

}  // namespace

std::string WithoutCarriageReturns(std::string text) {
  // Drops only the CR of a CRLF pair; a CR standing alone is kept. The search goes on from the
  // same index, which now holds the newline.
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

std::string Wine::WhyNotUsable() {
  if (!isExecutableFile(wineProgram())) return "no Wine at \"" + wineProgram() + "\" (KESTRIX_WINE)";
  if (!isFile(toolProgram()))
    return "no Windows build of the sandboxed tool: set KESTRIX_WINDOWS_TOOL to its kestrix.exe";
  if (!isFile(FakeDockerProgram()))
    return "no fake docker.exe of the Windows build: set KESTRIX_WINDOWS_FAKE_DOCKER to it";
  return "";
}

std::string Wine::FakeDockerProgram() {
  return setting("KESTRIX_WINDOWS_FAKE_DOCKER", KESTRIX_WINDOWS_FAKE_DOCKER);
}

Wine& Wine::Shared() {
  // Built at the first call and destroyed at process exit, so the slow boot happens once. If the
  // constructor throws, the next call tries again.
  static Wine wine;
  return wine;
}

// prefix_ is made from dir_, so the class has to declare dir_ first. The home folder has to exist
// before the boot, whose HOME points to it.
Wine::Wine() : prefix_(dir_ / "prefix") {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "drive-d");
  ProcessOptions options;
  options.env = environment();
  options.timeout = std::chrono::seconds(120);
  ProcessResult booted = RunProcess(wineProgram(), {"wineboot", "--init"}, options);
  if (booted.status != 0) throw std::runtime_error("wineboot failed: " + booted.err);
  // D: is a folder of the test's own.
  fs::create_directory_symlink(dir_ / "drive-d", prefix_ + "/dosdevices/d:");
  for (const auto& entry : fs::directory_iterator(prefix_ + "/drive_c/users")) {
    const std::string name = entry.path().filename().string();
    // The profile is named after the user, which is not known beforehand: it is the real folder
    // under users that is not Public.
    if (name != "Public" && entry.is_directory() && !entry.is_symlink()) user_ = name;
  }
  if (user_.empty()) throw std::runtime_error("the Wine prefix has no profile folder");
}

Wine::~Wine() {
  // Its wineserver would outlive the prefix a few seconds, holding it.
  ProcessOptions options;
  // WINEPREFIX in here decides which server is ended, so other prefixes keep theirs.
  options.env = environment();
  // The server beside the configured Wine is preferred; otherwise the name is looked up on the
  // PATH.
  const std::string server = fs::path(wineProgram()).parent_path() / "wineserver";
  RunProcess(fs::exists(server) ? server : "wineserver", {"--kill"}, options);
}

std::map<std::string, std::string> Wine::environment() const {
  return {{"WINEPREFIX", prefix_},
          {"WINEDEBUG", "-all"},
          {"HOME", dir_ / "home"},
          // No window and no other program of the desktop is wanted.
          {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d"},
          {"DISPLAY", ""}};
}

ProcessResult Wine::RunTool(const std::vector<std::string>& args, const ProcessOptions& options) const {
  ProcessOptions wine = options;
  // emplace() leaves the caller's values alone, so `options` wins over these defaults and over the
  // sandbox's address below.
  for (const auto& [name, value] : environment()) wine.env.emplace(name, value);
  wine.env.emplace("KESTRIX_SANDBOX_URL", Sandbox::Url());
  std::vector<std::string> words{toolProgram()};
  words.insert(words.end(), args.begin(), args.end());
  ProcessResult result = RunProcess(wineProgram(), words, wine);
  result.out = WithoutCarriageReturns(result.out);
  result.err = WithoutCarriageReturns(result.err);
  return result;
}

std::string Wine::Folder(const std::string& windowsPath) const {
  if (windowsPath.size() < 3 || windowsPath[1] != ':')
    throw std::invalid_argument("not a drive's path: " + windowsPath);
  // Drops the drive, colon and separator: "C:\my dev\steps" becomes "my dev/steps" under drive_c.
  // "D:/code" works too, as forward slashes are left alone. The folder is created, so callers can
  // write into it at once.
  std::string rest = windowsPath.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  std::string folder;
  if (drive == 'c') folder = prefix_ + "/drive_c/" + rest;
  if (drive == 'd') folder = dir_ / "drive-d/" + rest;
  if (folder.empty()) throw std::invalid_argument("no such drive here: " + windowsPath);
  fs::create_directories(folder);
  return folder;
}

std::string Wine::ProfileFolder() const { return prefix_ + "/drive_c/users/" + user_; }

std::string Wine::OnDriveZ(const std::string& linuxPath) {
  // Wine shows the Linux root as drive Z:, so the path has to be absolute: "/tmp/a" becomes
  // "Z:\tmp\a".
  std::string path = "Z:" + linuxPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

int Wine::ToolProcessId() const {
  // The name alone could match a tool running under some other prefix; its environment tells
  // whether it is ours. The result is -1 when nothing matches.
  const std::string ours = "WINEPREFIX=" + prefix_;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  int found = -1;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> command = procEntries(pid, "cmdline");
    // A process may end during the scan; its entries then read as empty and it is passed over.
    if (command.empty() || command[0].find("kestrix.exe") == std::string::npos) continue;
    for (const std::string& variable : procEntries(pid, "environ"))
      if (variable == ours) found = std::stoi(pid);
  }
  closedir(proc);
  return found;
}

}  // namespace kestrix::testing
