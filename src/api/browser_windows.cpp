#include <windows.h>

#include <thread>

#include "api/browser.h"
#include "util/command_line.h"
#include "util/utf16.h"

namespace kestrix::api {
namespace {

// The Windows folder: `systemRoot`, else the one the system names.
std::wstring windowsFolder(const std::string& systemRoot) {
  if (!systemRoot.empty()) return util::WideFromUtf8(systemRoot);
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"C:\\Windows";
}

}  // namespace

bool BrowserNeedsDisplay() { return false; }

BrowserLauncher SystemBrowser(const std::string& program, const std::string& systemRoot) {
  std::wstring application;
  std::wstring commandLine;
  if (program.empty()) {
    // rundll32 hands the rest of its command line to the handler as the URL,
    // which the shell then opens with the user's browser.
    application = windowsFolder(systemRoot) + L"\\System32\\rundll32.exe";
    commandLine = util::WideFromUtf8(util::QuoteArgument(util::Utf8FromWide(application))) +
                  L" url.dll,FileProtocolHandler ";
  } else {
    commandLine = util::WideFromUtf8(util::QuoteArgument(program)) + L" ";
  }
  const std::string shown = program.empty() ? util::Utf8FromWide(application) : program;
  return [application, commandLine, shown, rundll = program.empty()](
             const std::string& url, std::function<void()> failedLater) -> util::Result<> {
    std::wstring line = commandLine + util::WideFromUtf8(rundll ? url : util::QuoteArgument(url));
    // Standard input and output on the null device, standard error the
    // tool's; no other handle is inherited.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE handles[] = {null, err};
    const std::size_t handleCount = err && err != INVALID_HANDLE_VALUE && err != null ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string storage(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                              handleCount * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null;
    startup.StartupInfo.hStdOutput = null;
    startup.StartupInfo.hStdError = handleCount == 2 ? err : null;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                                   nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, nullptr, &startup.StartupInfo, &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!ok) return util::Failed("start \"" + shown + "\": error " + std::to_string(error));
    CloseHandle(started.hThread);
    // The browser may run for as long as the user keeps it open: it is waited
    // for on a thread of its own, and a failed end is reported when it comes.
    std::thread([process = started.hProcess, failedLater = std::move(failedLater)] {
      DWORD status = 1;
      const bool ended =
          WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
      CloseHandle(process);
      if (ended && status != 0) failedLater();
    }).detach();
    return {};
  };
}

}  // namespace kestrix::api
