/*
 * Supervises mosquitto as a child process from a single thread. Run blocks the signals, opens a
 * signalfd and loops on Poll, which brings in the signals, the plugin's reports and mosquitto's
 * stderr, so the handlers share the members without locks. Launch makes the child, a ready report
 * marks it as serving, and HandleExit decides whether its end leads to another try at the port, a
 * restart or an idle wait. Handlers only set restart_at_; Run's loop does the launching. Stop sets
 * stopping_ before it signals the child, so the exit that follows is not treated as a failure.
 */
#include "broker/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "broker/client_kind.h"
#include "broker/data_folder.h"
#include "broker/mosquitto_config.h"
#include "broker/options.h"
#include "broker/report.h"
#include "broker/text.h"
#include "common/util/errno_text.h"
#include "common/util/result.h"

namespace volara::broker {
namespace {

constexpr int kReportFdInChild = 3;

std::string ExitText(int status) {
  if (WIFEXITED(status)) return Cat("exit code ", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Cat("signal ", WTERMSIG(status));
  return "an unknown status";
}

// On success the caller owns the file and has to remove it; Launch keeps its path in config_path_
// for RemoveConfig.
util::Result<std::filesystem::path> WriteTempConfig(const std::string& text) {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (error) return util::Fail(util::ErrorKind::kIo, "no temporary folder: " + error.message());
  std::string name = (folder / "volara-broker-XXXXXX.conf").string();
  // mkstemps overwrites the X's in place, so name must be writable; 5 is the length of ".conf".
  const int fd = mkstemps(name.data(), 5);
  if (fd < 0)
    return util::Fail(util::ErrorKind::kIo, Cat("cannot create ", name, ": ", util::ErrnoText(errno)));
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // close and unlink may change errno, so it is kept for the message first.
      const int saved = errno;
      close(fd);
      unlink(name.c_str());
      return util::Fail(util::ErrorKind::kIo, Cat("cannot write ", name, ": ", util::ErrnoText(saved)));
    }
    // write may take only part of the text; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  close(fd);
  return std::filesystem::path(name);
}

// Between fork and exec only async-signal-safe calls are allowed.
[[noreturn]] void ExecEngine(pid_t parent, int report_fd, int stderr_fd, const char* config) {
  setpgid(0, 0);  // a terminal's Ctrl+C or hang-up reaches the program, which stops us in order
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl, the death signal would not come; a changed parent id reveals
  // that case.
  if (getppid() != parent) _exit(127);

  // The pipe ends may already sit on descriptors 0 to 3, where the dup2 calls below would
  // overwrite them. Copies from 10 up avoid that, and also the case of report_fd being 3 already:
  // dup2 onto itself does nothing and would leave close-on-exec set.
  const int report_high = fcntl(report_fd, F_DUPFD, 10);
  const int stderr_high = fcntl(stderr_fd, F_DUPFD, 10);
  const int null_fd = open("/dev/null", O_RDWR);
  if (report_high < 0 || stderr_high < 0 || null_fd < 0) _exit(127);
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  dup2(stderr_high, STDERR_FILENO);
  dup2(report_high, kReportFdInChild);  // dup2 leaves the new descriptor open across exec

  // The signal mask and ignored signals survive exec. With the mask from Run still in place,
  // mosquitto would not receive the SIGTERM that Stop sends.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);

  const char* argv[] = {"mosquitto", "-c", config, nullptr};
  execv(VOLARA_MOSQUITTO, const_cast<char* const*>(argv));
  // exec returns only on failure, so this PATH lookup is the fallback for the built-in path, and
  // the lines after it run when both failed. The message has the tag, tab and text that
  // HandleReport splits.
  execvp("mosquitto", const_cast<char* const*>(argv));
  constexpr char kMessage[] = "ERROR\tmosquitto cannot be started: it was not found.\n";
  [[maybe_unused]] auto ignored = write(kReportFdInChild, kMessage, sizeof kMessage - 1);
  _exit(127);
}

}  // namespace

// When the folder cannot be created engine_log_ stays empty: mosquitto's lines are then not kept,
// but its errors still reach log_.
Broker::Broker(AppLog& log, std::string port) : log_(log), port_(std::move(port)) {
  std::error_code error;
  std::filesystem::create_directories(AppLogFolder(), error);
  if (!error) engine_log_.emplace(AppLogFolder() / "mosquitto.log");
}

// Stop leaves child_ at -1, so the kill concerns a child that Stop has not dealt with. The wait
// reaps it.
Broker::~Broker() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  ClosePipes();
  RemoveConfig();
  if (signal_fd_ >= 0) close(signal_fd_);
}

int Broker::Run() {
  sigset_t signals;
  sigemptyset(&signals);
  // SIGCHLD is blocked before the first fork, so even a child that ends at once leaves it pending
  // for the signalfd.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    log_.Error(Cat("Termination signals cannot be watched: ", util::ErrnoText(errno), "."));
    return 1;
  }

  Start();
  while (!quit_) {
    int timeout_ms = -1;
    if (restart_at_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *restart_at_ - std::chrono::steady_clock::now());
      // Whole milliseconds may wake the loop slightly early: with 249.6 ms left it waits 249, the
      // time check below fails, and the next round polls with 0.
      timeout_ms = static_cast<int>(std::max<long>(0, left.count()));
    }
    Poll(timeout_ms);
    if (!quit_ && restart_at_ && std::chrono::steady_clock::now() >= *restart_at_) {
      restart_at_.reset();
      // A relaunch bypasses Start, which would refill bind_retries_ and make the tries endless.
      // The old errors go, or the last bind failure would be judged again.
      if (std::exchange(relaunch_, false)) {
        start_errors_.clear();
        Launch();
      } else {
        Start();
      }
    }
  }
  Stop();
  return 0;
}

void Broker::Start() {
  log_.Info("MQTT broker initializing...");
  ready_ = false;
  start_errors_.clear();
  bind_retries_ = kBindRetries;
  Launch();
}

// On failure the reason is logged, no child is left and no restart is set, so Run just waits for a
// termination signal.
bool Broker::Launch() {
  const auto port = ParsePort(port_);
  if (!port) {
    log_.Error(Cat("TCP port cannot be opened: ", LogSafe(port.error().message()), "."));
    return false;
  }
  const auto plugin = FindPlugin(ExecutableFolder());
  if (!plugin) {
    log_.Error(Cat("MQTT broker cannot start: ", plugin.error().message(), "."));
    return false;
  }
  EngineSettings settings;
  settings.port = *port;
  settings.plugin = *plugin;
  settings.accounts = AccountsFile();
  settings.report_fd = kReportFdInChild;
  settings.run_as_root = geteuid() == 0;
  const auto config = MosquittoConfig(settings);
  if (!config) {
    log_.Error(Cat("MQTT broker cannot start: ", LogSafe(config.error().message()), "."));
    return false;
  }
  auto path = WriteTempConfig(*config);
  if (!path) {
    log_.Error(Cat("MQTT broker cannot start: ", path.error().message(), "."));
    return false;
  }
  config_path_ = *path;

  int report_pipe[2];
  int stderr_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    log_.Error(Cat("MQTT broker cannot start: ", util::ErrnoText(errno), "."));
    RemoveConfig();
    return false;
  }
  if (pipe2(stderr_pipe, O_CLOEXEC) != 0) {
    log_.Error(Cat("MQTT broker cannot start: ", util::ErrnoText(errno), "."));
    close(report_pipe[0]);
    close(report_pipe[1]);
    RemoveConfig();
    return false;
  }
  // Both values are made before fork, because the child may not allocate memory.
  const pid_t parent = getpid();
  const std::string config_text = config_path_.string();
  const pid_t pid = fork();
  if (pid == 0) ExecEngine(parent, report_pipe[1], stderr_pipe[1], config_text.c_str());
  // The parent must give up its write ends, or its reads would not see EOF after the child is
  // gone.
  close(report_pipe[1]);
  close(stderr_pipe[1]);
  if (pid < 0) {
    log_.Error(Cat("MQTT broker cannot start: ", util::ErrnoText(errno), "."));
    close(report_pipe[0]);
    close(stderr_pipe[0]);
    RemoveConfig();
    return false;
  }
  child_ = pid;
  reports_ = {report_pipe[0], {}};
  engine_ = {stderr_pipe[0], {}};
  // ReadPipe reads until EAGAIN; a blocking descriptor would hang the whole loop there.
  fcntl(reports_.fd, F_SETFL, O_NONBLOCK);
  fcntl(engine_.fd, F_SETFL, O_NONBLOCK);
  return true;
}

void Broker::Poll(int timeout_ms) {
  // poll skips negative descriptors and reports no events for them, so closed pipes can stay in
  // the array.
  pollfd fds[3] = {{signal_fd_, POLLIN, 0}, {reports_.fd, POLLIN, 0}, {engine_.fd, POLLIN, 0}};
  const int ready = poll(fds, 3, timeout_ms);
  if (ready < 0) return;  // EINTR: the caller loops
  if (fds[1].revents != 0) ReadPipe(reports_, true);
  if (fds[2].revents != 0) ReadPipe(engine_, false);
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    while (read(signal_fd_, &info, sizeof info) == sizeof info) {
      // Pending SIGCHLDs merge into one, so the signal is just a hint and CheckChild asks waitpid
      // for the actual state.
      if (info.ssi_signo == SIGCHLD) {
        CheckChild();
      } else {
        quit_ = true;
      }
    }
  }
}

void Broker::ReadPipe(Pipe& pipe, bool reports) {
  if (pipe.fd < 0) return;
  char buffer[8192];
  while (true) {
    const ssize_t got = read(pipe.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0 || errno != EAGAIN) {
        // At EOF a last line without a newline is still handled; on EAGAIN it stays in pending for
        // the next call.
        if (!pipe.pending.empty()) {
          reports ? HandleReport(pipe.pending) : HandleEngineLine(pipe.pending);
          pipe.pending.clear();
        }
        close(pipe.fd);
        pipe.fd = -1;
      }
      return;
    }
    // Reads of "ab\ncd" and "e\n" yield the lines "ab" and "cde", with "cd" held in between.
    pipe.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t newline; (newline = pipe.pending.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      const std::string_view line(pipe.pending.data() + start, newline - start);
      reports ? HandleReport(line) : HandleEngineLine(line);
    }
    // The lines are views into pending, so the erase has to wait until they are handled.
    pipe.pending.erase(0, start);
  }
}

// A line without a tab is all tag with empty text; unknown tags are dropped.
void Broker::HandleReport(std::string_view line) {
  const auto tab = line.find('\t');
  const std::string_view tag = line.substr(0, tab);
  const std::string_view text = tab == std::string_view::npos ? "" : line.substr(tab + 1);
  if (tag == report::kReady) {
    ready_ = true;
    RemoveConfig();
    log_.Info("MQTT broker started.");
    log_.Info("TCP port " + port_ + " standby...");
  } else if (tag == report::kNew) {
    log_.Client(ClientEvent::kNew, text);
  } else if (tag == report::kRemoved) {
    log_.Client(ClientEvent::kRemoved, text);
  } else if (tag == report::kError) {
    log_.Error(text);
  } else if (tag == report::kInfo) {
    log_.Info(text);
  }
}

void Broker::HandleEngineLine(std::string_view line) {
  if (engine_log_) engine_log_->Append(AppLog::Now() + " " + std::string(line) + "\n");
  constexpr std::string_view kErrorPrefix = "Error: ";
  if (!line.starts_with(kErrorPrefix)) return;
  std::string_view text = line.substr(kErrorPrefix.size());
  while (text.ends_with('.')) text.remove_suffix(1);
  // "Error: X." is stored as "X", without the stop, because HandleExit compares the whole text
  // with the system's wording for a port in use.
  const std::string error = LogSafe(text);
  if (ready_) {
    log_.Error("mosquitto: " + error);
  } else {
    start_errors_.push_back(error);
  }
}

void Broker::CheckChild() {
  if (child_ <= 0) return;
  int status = 0;
  const pid_t pid = waitpid(child_, &status, WNOHANG);
  if (pid != child_) return;
  // Cleared before HandleExit, as a reaped pid may be reused and must not be signalled again.
  child_ = -1;
  HandleExit(status);
}

void Broker::DrainPipes() {
  // The child is gone, so every write end is closed and the reads end in EOF.
  while (reports_.fd >= 0 || engine_.fd >= 0) {
    pollfd fds[2] = {{reports_.fd, POLLIN, 0}, {engine_.fd, POLLIN, 0}};
    // The limit of one second ends the wait if some other process still holds a write end.
    if (poll(fds, 2, 1000) <= 0) break;
    if (fds[0].revents != 0) ReadPipe(reports_, true);
    if (fds[1].revents != 0) ReadPipe(engine_, false);
  }
  ClosePipes();
}

void Broker::HandleExit(int status) {
  // The last lines must be read before anything is decided, since they can still set ready_ or add
  // to start_errors_.
  DrainPipes();
  RemoveConfig();
  if (stopping_) return;
  if (!ready_) {
    const bool port_in_use = std::find(start_errors_.begin(), start_errors_.end(),
                                       util::ErrnoText(EADDRINUSE)) != start_errors_.end();
    // With 8 retries at 250 ms a busy port is tried 9 times, with about 2 seconds of pauses,
    // before the error is logged.
    if (port_in_use && bind_retries_ > 0) {
      --bind_retries_;
      relaunch_ = true;
      restart_at_ = std::chrono::steady_clock::now() + kBindRetryDelay;
      return;
    }
    std::string reason;
    for (const auto& error : start_errors_) reason += (reason.empty() ? "" : "; ") + error;
    if (reason.empty()) reason = "mosquitto ended with " + ExitText(status);
    log_.Error(Cat("TCP port ", port_, " cannot be served: ", reason, "."));
    return;  // stays up without a listener until it is told to close
  }
  ready_ = false;
  log_.Error(Cat("MQTT broker stopped serving: mosquitto ended with ", ExitText(status),
                 ". It starts again in ", kRestartDelay.count(), " seconds."));
  // relaunch_ stays false, so this restart goes through Start and gets a full set of bind retries.
  restart_at_ = std::chrono::steady_clock::now() + kRestartDelay;
}

void Broker::Stop() {
  stopping_ = true;
  restart_at_.reset();
  log_.Info("MQTT broker closing...");
  if (child_ > 0) {
    kill(child_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (child_ > 0 && std::chrono::steady_clock::now() < deadline) {
      // Polling goes on during the grace time, so a full pipe cannot block mosquitto while it
      // closes.
      Poll(100);
      CheckChild();
    }
    if (child_ > 0) {
      kill(child_, SIGKILL);
      int status = 0;
      waitpid(child_, &status, 0);
      child_ = -1;
      // With stopping_ set this only drains the pipes and removes the configuration.
      HandleExit(status);
    }
  }
  log_.Info("MQTT broker closed.");
}

void Broker::ClosePipes() {
  for (Pipe* pipe : {&reports_, &engine_}) {
    if (pipe->fd >= 0) close(pipe->fd);
    pipe->fd = -1;
    pipe->pending.clear();
  }
}

void Broker::RemoveConfig() {
  if (config_path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(config_path_, ignored);
  // The empty path makes further calls do nothing, so every exit path may call this.
  config_path_.clear();
}

}  // namespace volara::broker
