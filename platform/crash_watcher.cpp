#include "platform/crash_watcher.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/errno_text.h"
#include "common/util/logger.h"

extern char** environ;

namespace volara::platform {

namespace {

constexpr std::string_view kFaultMarker = "Fatal fault: ";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Only the end of the child's error output is kept: a fault report is the last thing a child writes.
constexpr std::size_t kKeptErrorBytes = 256 * 1024;

volatile sig_atomic_t g_reported = 0;
std::atomic<pid_t> g_child{0};

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
void WriteText(const char* text) { WriteAll(STDERR_FILENO, text, std::strlen(text)); }

// Decimal digits without the allocator, for use inside a signal handler.
void WriteNumber(long value) {
  char buf[24];
  int i = sizeof buf;
  bool negative = value < 0;
  unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 1);
  if (negative) buf[--i] = '-';
  WriteAll(STDERR_FILENO, buf + i, sizeof buf - static_cast<std::size_t>(i));
}

void WriteBacktrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (segmentation violation)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    case SIGTRAP:
      return "SIGTRAP (trap)";
    case SIGSYS:
      return "SIGSYS (bad system call)";
    default:
      return "fatal signal";
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  if (!g_reported) {
    g_reported = 1;
    WriteText("\n");
    WriteText(kFaultMarker.data());
    WriteText("signal ");
    WriteNumber(sig);
    WriteText(" ");
    WriteText(SignalName(sig));
    if (sig == SIGSEGV || sig == SIGBUS) {
      WriteText(" at address ");
      WriteNumber(static_cast<long>(reinterpret_cast<intptr_t>(info->si_addr)));
    }
    WriteText("\n");
    WriteBacktrace();
  }
  // Die of the same signal, so the watcher sees how the program really ended.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnTerminate() {
  std::string what = "std::terminate was called";
  if (auto ep = std::current_exception()) {
    std::string type = "unknown type";
    if (auto* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      type = (status == 0 && name) ? name : t->name();
      std::free(name);
    }
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = "uncaught exception " + type + ": " + e.what();
    } catch (...) {
      what = "uncaught exception of " + type;
    }
  }
  if (!g_reported) {
    g_reported = 1;
    std::string line = "\n" + std::string(kFaultMarker) + what + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    WriteBacktrace();
  }
  signal(SIGABRT, SIG_DFL);
  std::abort();
}

void ForwardSignal(int sig) {
  pid_t child = g_child.load();
  if (child > 0) kill(child, sig);
}

bool IsFaultSignal(int sig) {
  for (int s : kFatalSignals)
    if (s == sig) return true;
  return false;
}

// Start of the line holding `pos`.
std::size_t LineStart(const std::string& text, std::size_t pos) {
  auto nl = text.rfind('\n', pos);
  return nl == std::string::npos ? 0 : nl + 1;
}

}  // namespace

void InstallFaultReporters() {
  // backtrace() loads its unwinder on first use; do it now rather than inside a signal handler.
  void* warm[2];
  backtrace(warm, 2);

  // A stack overflow leaves no stack for the handler; give it one of its own.
  static std::vector<char> alt_stack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  std::set_terminate(OnTerminate);
}

std::optional<std::string> FaultReport(int status, const std::string& errors) {
  // A child that ended by itself with 0 did not fault, whatever its error output says (programs it
  // started write there too).
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  std::size_t start = std::string::npos;
  auto consider = [&](std::size_t pos) {
    if (pos != std::string::npos) start = std::min(start, LineStart(errors, pos));
  };
  // The child's own reporters end it with the fault's signal; a marker before any other end was written by
  // something else.
  if (WIFSIGNALED(status)) {
    for (std::size_t pos = errors.find(kFaultMarker); pos != std::string::npos;
         pos = errors.find(kFaultMarker, pos + 1)) {
      if (LineStart(errors, pos) == pos) {
        consider(pos);
        break;
      }
    }
  }
  consider(errors.find("ERROR: AddressSanitizer"));
  consider(errors.find(": runtime error: "));
  if (start != std::string::npos) {
    std::string report = errors.substr(start);
    while (!report.empty() && (report.back() == '\n' || report.back() == '\r' || report.back() == ' '))
      report.pop_back();
    return report;
  }
  if (WIFSIGNALED(status) && IsFaultSignal(WTERMSIG(status))) {
    return "fatal signal " + std::to_string(WTERMSIG(status)) + " " + SignalName(WTERMSIG(status));
  }
  return std::nullopt;
}

std::optional<int> RunCrashWatcher(int argc, char** argv) {
  if (std::getenv(kWatchedChildEnv) != nullptr) {
    // Programs this one starts are not watched copies of it.
    unsetenv(kWatchedChildEnv);
    // Started from /proc/self/exe (the program file was replaced or removed meanwhile), the kernel
    // names the process "exe": give it back its own name for ps, top and pidof.
    char comm[17] = {};
    if (prctl(PR_GET_NAME, comm) == 0 && std::string_view(comm) == "exe" && argc > 0 && argv[0] != nullptr) {
      const std::string name = std::filesystem::path(argv[0]).filename().string().substr(0, 15);
      if (!name.empty()) prctl(PR_SET_NAME, name.c_str());
    }
    InstallFaultReporters();
    return std::nullopt;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    VLOG_ERROR_E("Cannot set up the crash watcher.", util::ErrnoText(errno));
    std::fprintf(stderr, "cannot set up the crash watcher: %s\n", util::ErrnoText(errno).c_str());
    return 1;
  }

  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  env_store.push_back(std::string(kWatchedChildEnv) + "=1");
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

  // The child must not start with the watcher's forwarding handlers' mask or ignored signals.
  struct sigaction forward {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &forward, nullptr);

  pid_t pid = 0;
  // The child runs the program file itself, so that it carries the program's name; /proc/self/exe
  // only when that file is gone (replaced by an update while we run).
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string image = !ec && std::filesystem::exists(self, ec) ? self.string() : "/proc/self/exe";
  int rc = posix_spawn(&pid, image.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    VLOG_ERROR_E("Cannot set up the crash watcher.", util::ErrnoText(rc));
    std::fprintf(stderr, "cannot start the watched program: %s\n", util::ErrnoText(rc).c_str());
    return 1;
  }
  g_child = pid;

  std::string errors;
  int status = 0;
  bool exited = false;
  bool eof = false;
  char buf[16384];
  // Programs the child started may hold its error output open after it ended, so the child's end, not
  // the end of the output, decides when to stop reading.
  while (!eof) {
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, exited ? 50 : 100);
    if (ready > 0) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        WriteAll(STDERR_FILENO, buf, static_cast<std::size_t>(n));
        errors.append(buf, static_cast<std::size_t>(n));
        if (errors.size() > 2 * kKeptErrorBytes) errors.erase(0, errors.size() - kKeptErrorBytes);
        continue;
      }
      if (n == 0)
        eof = true;
      else if (errno != EINTR && errno != EAGAIN)
        eof = true;
    } else if (ready == 0 && exited) {
      break;
    }
    if (!exited) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
  }
  close(fds[0]);
  while (!exited) {
    pid_t w = waitpid(pid, &status, 0);
    if (w == pid)
      exited = true;
    else if (w < 0 && errno != EINTR)
      break;
  }
  g_child = 0;

  if (auto report = FaultReport(status, errors)) {
    VLOG_ERROR("Panicked!", {"Detail", *report});
    std::string out = "Panicked!\n\n" + *report + "\n";
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, out.data(), out.size());
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace volara::platform
