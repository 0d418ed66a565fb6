/*
 * Starts one helper program with posix_spawn, blocks until it has ended and turns the outcome into
 * a success flag or an error text. The child's two output streams come back through pipes:
 * standard output is read only to keep its pipe empty, while the end of standard error is kept for
 * the message. The order matters: spawn, close the parent's write ends, drain both pipes to their
 * end, then reap the child and judge its status.
 */
#include "control/pkg/print/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/util/errno_text.h"

extern char** environ;

namespace volara::control::print {
namespace {

// Enough of the error output to say why a helper failed, without letting a chatty one grow memory.
constexpr size_t kErrorTailBytes = 2048;

// Owns one pipe end, so the early returns of RunHidden leak no descriptor. The value -1 means
// closed and makes a second Close harmless.
struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended abnormally";
}

}  // namespace

ProcessResult RunHidden(const std::filesystem::path& program, const std::vector<std::string>& args) {
  ProcessResult result;
  int out_pipe[2];
  int err_pipe[2];
  // With O_CLOEXEC the child keeps only the copies that dup2 makes as its descriptors 1 and 2. A
  // stray write end left open in some other program would keep the read loop from seeing the end.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = std::string("cannot create a pipe: ") + util::ErrnoText(errno);
    return result;
  }
  Fd out_read{out_pipe[0]};
  Fd out_write{out_pipe[1]};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.error = std::string("cannot create a pipe: ") + util::ErrnoText(errno);
    return result;
  }
  Fd err_read{err_pipe[0]};
  Fd err_write{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  // argv needs writable char pointers, and args is const. The copies must stay alive and unresized
  // until posix_spawn has returned.
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // A pipe reports its end only when the last write end is closed, so the parent's own must go
  // before the loop, or it would wait forever.
  out_write.Close();
  err_write.Close();
  if (rc != 0) {
    result.error = "cannot start " + path + ": " + util::ErrnoText(rc);
    return result;
  }

  // Both pipes are drained together, so a helper that fills one of them never stalls on it.
  std::string err_tail;
  std::array<char, 4096> buf;
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    // poll skips negative descriptors and sets their revents to 0, so a finished pipe can stay in
    // its slot.
    std::array<pollfd, 2> fds{pollfd{out_read.fd, POLLIN, 0}, pollfd{err_read.fd, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_read : err_read;
      ssize_t n = ::read(fd.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd.Close();
        continue;
      }
      if (i == 1) {
        err_tail.append(buf.data(), static_cast<size_t>(n));
        // With 2000 bytes held and 500 arriving, the first 452 go and the newest 2048 stay.
        if (err_tail.size() > kErrorTailBytes) err_tail.erase(0, err_tail.size() - kErrorTailBytes);
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = std::string("cannot wait for ") + path + ": " + util::ErrnoText(errno);
      return result;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.ok = true;
    return result;
  }
  while (!err_tail.empty() && (err_tail.back() == '\n' || err_tail.back() == '\r')) err_tail.pop_back();
  result.error = path + ": " + ExitText(status);
  if (!err_tail.empty()) result.error += ": " + err_tail;
  return result;
}

}  // namespace volara::control::print
