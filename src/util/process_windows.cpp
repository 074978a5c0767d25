// Windows: the child is started with CreateProcessW in a process group and a
// job object of its own, its standard output and error on one pipe read with
// overlapped I/O; Ctrl-C, Ctrl-Break and closing the console are noted by a
// console control handler while it runs and stop it as the caller says.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <utility>

#include "util/command_line.h"
#include "util/process_relay.h"
#include "util/utf16.h"

namespace kestrix::util {
namespace {

using Clock = std::chrono::steady_clock;

// The numbers Linux gives the signals that tell the tool to end, so that a
// stopped run ends with the status a shell shows there: 130 for Ctrl-C or
// Ctrl-Break, 129 for a closed console.
constexpr int kInterrupt = SIGINT;
constexpr int kHangUp = 1;

std::string signalText(int sig) { return sig == kHangUp ? "hangup" : "interrupt"; }

// ---- text ----------------------------------------------------------------------

// The system's text for `error`, in lower case as the POSIX side's texts are,
// without the closing full stop.
std::string errorText(DWORD error) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(message, length) : L"";
  LocalFree(message);
  while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) text.pop_back();
  if (text.empty()) return "error " + std::to_string(error);
  text[0] = static_cast<wchar_t>(std::towlower(text[0]));
  return Utf8FromWide(text);
}

// ---- handles -------------------------------------------------------------------

// A handle closed with its owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// ---- the console's control events ------------------------------------------------

// Each run waiting now has a slot of its own: the handler notes an event for
// every slot in use, so that runs on several threads are each stopped. A
// slot's notice is made once and kept, so a handler that runs as a run ends
// never meets a closed handle.
struct ControlSlot {
  std::atomic<bool> inUse{false};
  std::atomic<HANDLE> notice{nullptr};  // set once an event has been noted
  std::atomic<int> signal{0};           // the first signal noted since the last Take()
};
constexpr std::size_t kControlSlots = 64;
ControlSlot controlSlots[kControlSlots];

BOOL WINAPI noteControl(DWORD type) {
  int sig = 0;
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) sig = kInterrupt;
  if (type == CTRL_CLOSE_EVENT) sig = kHangUp;
  if (sig == 0) return FALSE;
  bool noted = false;
  for (ControlSlot& slot : controlSlots) {
    const HANDLE notice = slot.notice.load();
    if (!slot.inUse.load() || notice == nullptr) continue;
    int none = 0;
    slot.signal.compare_exchange_strong(none, sig);
    SetEvent(notice);
    noted = true;
  }
  // With no run waiting, the event ends the tool as it would have.
  if (!noted) return FALSE;
  // The system ends the process as soon as the handler of a closed console
  // returns: it waits instead, so that the runs stop their children and end
  // as they choose (the system allows it a few seconds).
  if (sig == kHangUp) Sleep(INFINITE);
  return TRUE;
}

// The handler is set once, on the first run, and stays: it lets every event
// through while no run waits.
DWORD setControlHandlerOnce() {
  static const DWORD error = SetConsoleCtrlHandler(noteControl, TRUE) ? 0 : GetLastError();
  return error;
}

// While it lives, Ctrl-C, Ctrl-Break and closing the console no longer end
// the tool: each is noted and the notice's event set.
class ControlEvents {
 public:
  ControlEvents() {
    if ((error_ = setControlHandlerOnce()) != 0) return;
    for (std::size_t i = 0; i < kControlSlots && slot_ == nullptr; ++i) {
      bool free = false;
      if (controlSlots[i].inUse.compare_exchange_strong(free, true)) slot_ = &controlSlots[i];
    }
    if (slot_ == nullptr) {
      error_ = ERROR_TOO_MANY_CMDS;
      return;
    }
    if (slot_->notice.load() == nullptr) slot_->notice.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (slot_->notice.load() == nullptr) {
      error_ = GetLastError();
      slot_->inUse.store(false);
      slot_ = nullptr;
      return;
    }
    Take();  // what was noted as the slot's last run ended was that run's
  }
  ~ControlEvents() {
    if (slot_ == nullptr) return;
    Take();
    slot_->inUse.store(false);
  }
  ControlEvents(const ControlEvents&) = delete;
  ControlEvents& operator=(const ControlEvents&) = delete;

  DWORD Error() const { return error_; }
  HANDLE Notice() const { return slot_->notice.load(); }
  int Take() {
    ResetEvent(slot_->notice.load());
    return slot_->signal.exchange(0);
  }

 private:
  DWORD error_ = 0;
  ControlSlot* slot_ = nullptr;
};

// ---- starting programs -------------------------------------------------------------

// The value of the variable `name` among NAME=VALUE `entries` (names matched
// without regard to case, as Windows does); none when it is not there.
std::optional<std::string> variableOf(const Environment& entries, const std::string& name) {
  for (const std::string& entry : entries) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') continue;
    if (CompareStringOrdinal(WideFromUtf8(entry.substr(0, name.size())).c_str(), -1,
                             WideFromUtf8(name).c_str(), -1, TRUE) == CSTR_EQUAL)
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool endsWithExecutableSuffix(const std::string& name) {
  if (name.size() < 4) return false;
  std::string suffix = name.substr(name.size() - 4);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return suffix == ".exe" || suffix == ".com";
}

// The program a name without a folder stands for: the first NAME (with
// ".exe" added unless it ends in .exe or .com) in a folder of `path`. Unlike
// CreateProcessW's own search, neither the tool's folder nor the working
// directory is searched, so a step project cannot put its own docker.exe in
// the way. Batch files are not run: cmd.exe would read their arguments by
// other rules than the ones they are quoted for.
std::optional<std::wstring> onPath(const std::string& name, const std::string& path) {
  const std::wstring file = WideFromUtf8(endsWithExecutableSuffix(name) ? name : name + ".exe");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::wstring folder = WideFromUtf8(path.substr(start, end - start));
    start = end + 1;
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (isFile(folder + file)) return folder + file;
  }
  return std::nullopt;
}

// The program `name` stands for: itself when it names a folder, else found
// on the PATH of `environment` (the tool's own when that is null or has none,
// as the POSIX variant looks on the tool's PATH); none when it is not there.
std::optional<std::wstring> programOf(const std::string& name, const Environment* environment) {
  if (name.find_first_of("/\\:") != std::string::npos) return WideFromUtf8(name);
  std::optional<std::string> path;
  if (environment) path = variableOf(*environment, "PATH");
  if (!path) {
    std::wstring own(32767, L'\0');
    own.resize(GetEnvironmentVariableW(L"PATH", own.data(), static_cast<DWORD>(own.size())));
    path = Utf8FromWide(own);
  }
  return onPath(name, *path);
}

// The environment block of `entries`: UTF-16, each entry ended by a NUL and
// the block by another, sorted by name without regard to case as Windows
// expects.
std::wstring environmentBlock(const Environment& entries) {
  std::vector<std::wstring> sorted;
  for (const std::string& entry : entries) sorted.push_back(WideFromUtf8(entry));
  std::sort(sorted.begin(), sorted.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring nameA = a.substr(0, a.find(L'=', 1));
    const std::wstring nameB = b.substr(0, b.find(L'=', 1));
    return CompareStringOrdinal(nameA.c_str(), -1, nameB.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : sorted) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The null device, inheritable, for reading or writing.
Handle nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            0, nullptr));
}

// What a child's standard handles are: inheritable handles of the tool's.
struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// A started child: the root of its own console process group, and in a job
// of its own (when the system allows one) that holds what it starts.
struct Child {
  Handle process;
  Handle job;
  DWORD id = 0;
  bool ended = false;
  DWORD exitCode = 0;
  DWORD waitError = 0;  // set when it could not be waited for

  bool Running() const { return process && !ended; }

  // Asks its process group to end, as Ctrl-Break does; a child that cannot
  // be asked (the tool has no console) is killed.
  void Interrupt() const {
    if (!process) return;
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id)) Kill();
  }

  // Ends it and everything in its job (also what it left running once it ended).
  void Kill() const {
    if (job) {
      TerminateJobObject(job.Get(), 1);
    } else if (Running()) {
      TerminateProcess(process.Get(), 1);
    }
  }

  // Notes how it ended once it has; with `block`, waits for that.
  void Reap(bool block) {
    if (!Running()) return;
    const DWORD waited = WaitForSingleObject(process.Get(), block ? INFINITE : 0);
    if (waited == WAIT_TIMEOUT) return;
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process.Get(), &exitCode)) waitError = GetLastError();
    ended = true;
  }
};

// Starts `words` with `handles` and `environment` (the tool's own when null),
// suspended until it is in its job. Returns 0 or the system's error number.
DWORD startChild(Child& child, const std::vector<std::string>& words, const StandardHandles& handles,
                 const Environment* environment) {
  const std::optional<std::wstring> program = programOf(words[0], environment);
  if (!program) return ERROR_FILE_NOT_FOUND;

  std::wstring commandLine = WideFromUtf8(CommandLineOf(words));
  std::wstring block = environment ? environmentBlock(*environment) : std::wstring();

  // Only the three standard handles are inherited, whatever else the tool
  // holds open as inheritable.
  HANDLE inherited[3] = {handles.input, handles.output, handles.error};
  const DWORD inheritedCount = handles.output == handles.error ? 2 : 3;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return GetLastError();
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                            inheritedCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = list;
  // Its own process group: the console's Ctrl-C reaches the tool alone,
  // which then stops the child in the one way the caller chose.
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION started{};
  const BOOL ok =
      CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                     environment ? block.data() : nullptr, nullptr, &startup.StartupInfo, &started);
  const DWORD error = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return error;

  child.process = Handle(started.hProcess);
  child.id = started.dwProcessId;
  Handle thread(started.hThread);
  // In a job, a stop reaches what the child started too; without one (an
  // outer job that forbids it) the child alone is killed.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job && AssignProcessToJobObject(job.Get(), child.process.Get())) child.job = std::move(job);
  ResumeThread(thread.Get());
  return 0;
}

// Starts the stop command with nothing to read and its output dropped.
Child startStopper(const std::vector<std::string>& command, const Environment* environment) {
  Child stopper;
  Handle input = nullDevice(GENERIC_READ);
  Handle output = nullDevice(GENERIC_WRITE);
  if (!input || !output ||
      startChild(stopper, command, {input.Get(), output.Get(), output.Get()}, environment) != 0)
    stopper = Child{};
  return stopper;
}

// How the stop of a child goes once the tool has been told to end.
class Stop {
 public:
  Stop(const Stopping& stopping, const Environment* environment)
      : stopping_(stopping), environment_(environment) {}

  int Signal() const { return signal_; }
  Child& Stopper() { return stopper_; }

  // Notes a signal that came when there was nothing left to stop.
  void Note(int sig) {
    if (signal_ == 0) signal_ = sig;
  }

  // Stops `child` for `sig` as the caller chose; later signals change nothing.
  void Begin(int sig, Child& child) {
    if (signal_ != 0 || sig == 0) return;
    signal_ = sig;
    if (stopping_.command.empty()) {
      child.Interrupt();
      killAt_ = Clock::now() + kStopGrace;
      return;
    }
    stopper_ = startStopper(stopping_.command, environment_);
    if (!stopper_.process) child.Interrupt();
    killAt_ = Clock::now() + 2 * kStopGrace;
  }

  // After the stop command: a failed one leaves the child to the interrupt.
  void StopperEnded(Child& child) const {
    const bool stopped = stopper_.waitError == 0 && stopper_.exitCode == 0;
    if (!stopped && child.Running()) child.Interrupt();
  }

  // Milliseconds until whatever is left is killed; INFINITE: no such time.
  DWORD Timeout() const {
    if (!killAt_) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*killAt_ - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) + 1 : 0;
  }

  // Kills the child's job and the stop command's once their time is up.
  void KillWhenDue(Child& child) {
    if (!killAt_ || Clock::now() < *killAt_) return;
    child.Kill();
    stopper_.Kill();
    killAt_.reset();
  }

 private:
  const Stopping& stopping_;
  const Environment* environment_;
  int signal_ = 0;
  Child stopper_;
  std::optional<Clock::time_point> killAt_;
};

// ---- the relay -------------------------------------------------------------------

// The most bytes one step of the relay reads from the child and passes on.
constexpr DWORD kRelayStep = 64 * 1024;

ProgramResult failed(std::string text) { return tl::unexpected(ProgramFailure{std::move(text), 0}); }

ProgramResult howItEnded(const Child& child) {
  if (child.waitError != 0) return failed("wait: " + errorText(child.waitError));
  if (child.exitCode == 0) return {};
  // A status of the system's own (0xC0000005: an access violation) reads
  // best as the hexadecimal number it is known by.
  if (child.exitCode >= 0xC0000000) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(child.exitCode));
    return failed(std::string("exit status ") + hex);
  }
  return failed("exit status " + std::to_string(child.exitCode));
}

// The read end of the child's output pipe, read with overlapped I/O so that
// one wait covers it, the child, the stop command and the console's events.
class Output {
 public:
  // Makes the pipe; the write end, inheritable, goes to the child.
  DWORD Open(Handle& writeEnd) {
    static std::atomic<unsigned> made{0};
    const std::wstring name = L"\\\\.\\pipe\\kestrix-output-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(made++);
    readEnd_ = Handle(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kRelayStep, 0, nullptr));
    if (!readEnd_) return GetLastError();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    writeEnd = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!writeEnd) return GetLastError();
    done_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done_) return GetLastError();
    return 0;
  }
  ~Output() { Close(); }
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool IsOpen() const { return static_cast<bool>(readEnd_); }
  // Set once the read under way has completed.
  HANDLE Event() const { return done_.Get(); }

  // Starts the next read; closes the pipe when it cannot be read any more.
  void Read() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_.Get();
    if (ReadFile(readEnd_.Get(), buffer_, kRelayStep, nullptr, &overlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return;
    }
    Close();
  }

  // Hands what the completed read got to `sink` (unless it failed before)
  // and starts the next read; closes the pipe at the end of the output.
  void Collect(const OutputSink& sink, bool& relaying) {
    if (!pending_ || WaitForSingleObject(done_.Get(), 0) != WAIT_OBJECT_0) return;
    DWORD got = 0;
    const BOOL ok = GetOverlappedResult(readEnd_.Get(), &overlapped_, &got, FALSE);
    pending_ = false;
    if (!ok && GetLastError() != ERROR_MORE_DATA) {
      // ERROR_BROKEN_PIPE: the child and all it started have closed it.
      Close();
      return;
    }
    if (got > 0 && relaying) relaying = sink(buffer_, got);
    Read();
  }

  // Closes the pipe, first cancelling a read under way and waiting for it,
  // which still writes to the buffer until it is done.
  void Close() {
    if (pending_) {
      CancelIoEx(readEnd_.Get(), &overlapped_);
      DWORD got = 0;
      GetOverlappedResult(readEnd_.Get(), &overlapped_, &got, TRUE);
      pending_ = false;
    }
    readEnd_.Reset();
  }

 private:
  Handle readEnd_;
  Handle done_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  char buffer_[kRelayStep];
};

// Relays the child's output to `sink` until it ends and the child (and any
// stop command) has ended, stopping them when the tool is told to end. Once
// the output has failed the rest is read and dropped, so the child never
// blocks on a full pipe. Returns the system's text of a failed wait.
std::optional<std::string> relay(Output& output, Child& child, ControlEvents& controls, Stop& stop,
                                 const OutputSink& sink) {
  bool relaying = true;
  output.Read();
  for (;;) {
    Child& stopper = stop.Stopper();
    if (!output.IsOpen() && !child.Running() && !stopper.Running()) return std::nullopt;
    HANDLE watched[4];
    DWORD count = 0;
    if (output.IsOpen()) watched[count++] = output.Event();
    if (child.Running()) watched[count++] = child.process.Get();
    if (stopper.Running()) watched[count++] = stopper.process.Get();
    watched[count++] = controls.Notice();
    if (WaitForMultipleObjects(count, watched, FALSE, stop.Timeout()) == WAIT_FAILED)
      return "wait: " + errorText(GetLastError());
    output.Collect(sink, relaying);
    child.Reap(false);
    if (stopper.Running()) {
      stopper.Reap(false);
      if (!stopper.Running()) stop.StopperEnded(child);
    }
    if (WaitForSingleObject(controls.Notice(), 0) == WAIT_OBJECT_0) stop.Begin(controls.Take(), child);
    stop.KillWhenDue(child);
  }
}

}  // namespace

ProgramResult RunRelayed(const std::string& name, const std::vector<std::string>& arg, const OutputSink& sink,
                         const Stopping& stopping, const Environment* environment) {
  // Noted before the child starts, so that no event can end the tool with
  // the child left running.
  ControlEvents controls;
  if (controls.Error() != 0) return failed("console control handler: " + errorText(controls.Error()));
  if (int sig = controls.Take(); sig != 0)
    return tl::unexpected(ProgramFailure{"stopped on signal: " + signalText(sig), sig});

  Output output;
  Handle writeEnd;
  if (DWORD error = output.Open(writeEnd); error != 0) return failed("pipe: " + errorText(error));
  Handle input = nullDevice(GENERIC_READ);
  if (!input) return failed("open NUL: " + errorText(GetLastError()));

  std::vector<std::string> words{name};
  words.insert(words.end(), arg.begin(), arg.end());
  Child child;
  const DWORD error = startChild(child, words, {input.Get(), writeEnd.Get(), writeEnd.Get()}, environment);
  // The child holds its own copy: end of output arrives once it (and what it
  // started) are done.
  writeEnd.Reset();
  if (error != 0) {
    if (error == ERROR_FILE_NOT_FOUND && name.find_first_of("/\\:") == std::string::npos)
      return failed("start \"" + name + "\": executable file not found in PATH");
    return failed("start \"" + name + "\": " + errorText(error));
  }

  Stop stop(stopping, environment);
  if (auto broken = relay(output, child, controls, stop, sink)) {
    // Nothing can be watched any more: end everything and wait for it.
    output.Close();
    child.Kill();
    stop.Stopper().Kill();
    child.Reap(true);
    stop.Stopper().Reap(true);
    return failed(*broken);
  }
  // An event that came as the child ended still ends the run.
  stop.Note(controls.Take());
  if (stop.Signal() != 0) {
    // What the child left running in its job would outlive the tool.
    child.Kill();
    return tl::unexpected(ProgramFailure{"stopped on signal: " + signalText(stop.Signal()), stop.Signal()});
  }
  return howItEnded(child);
}

}  // namespace kestrix::util
