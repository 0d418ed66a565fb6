/*
 * Installs, removes and controls the broker as a systemd service. RunServiceCommand first makes
 * sure that systemctl can be found and systemd is running, then hands over to Install, Uninstall
 * or a direct systemctl call, and logs the outcome. Install writes the text built by SystemdUnit,
 * whose paths go through SystemdQuote. Errors travel back as a Status, so the log line is written
 * in one place.
 */
#include "broker/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "broker/client_kind.h"
#include "broker/text.h"
#include "common/util/errno_text.h"
#include "common/util/result.h"
#include "volara_revision.h"

#ifndef VOLARA_REVISION
#define VOLARA_REVISION "unknown"  // the top-level build fixes it from git
#endif

namespace volara::broker {
namespace {

constexpr const char* kUnitFolder = "/etc/systemd/system";

std::filesystem::path UnitPath() {
  return std::filesystem::path(kUnitFolder) / (std::string(kServiceName) + ".service");
}

std::filesystem::path FindSystemctl() {
  const char* path_env = std::getenv("PATH");
  // An unset PATH falls back to two standard folders. Empty entries are skipped, and when no
  // folder holds an executable systemctl the result is an empty path, which RunServiceCommand
  // tests for.
  std::string_view rest = path_env ? path_env : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / "systemctl";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// systemd is the running service manager only when this folder exists (sd_booted()).
bool SystemdRunning() { return access("/run/systemd/system", F_OK) == 0; }

// Runs systemctl with fixed arguments (no shell) and returns its output on failure.
util::Status Systemctl(const std::filesystem::path& systemctl, std::vector<std::string> args) {
  int out[2];
  // O_CLOEXEC closes both pipe ends in the child at exec. The copies made by dup2 do not inherit
  // the flag, so the child's stdout and stderr stay connected to the pipe.
  if (pipe2(out, O_CLOEXEC) != 0) return util::Fail(util::ErrorKind::kIo, util::ErrnoText(errno));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("systemctl"));
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execv(systemctl.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and the parent sees exit status 127.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return util::Fail(util::ErrorKind::kIo, util::ErrnoText(errno));
  }
  std::string output;
  char buffer[1024];
  ssize_t got;
  // The output is drained before waitpid; a child that filled the pipe would otherwise block while
  // the parent waited for it.
  while ((got = read(out[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  std::string command = "systemctl";
  for (const auto& arg : args) command += " " + arg;
  return util::Fail(
      util::ErrorKind::kIo,
      Cat(command, " failed: ",
          output.empty() ? "exit status " + std::to_string(WEXITSTATUS(status)) : LogSafe(output)));
}

util::Status Install(const std::filesystem::path& systemctl) {
  const auto unit_path = UnitPath();
  std::error_code error;
  if (std::filesystem::exists(unit_path, error)) {
    return util::Fail(util::ErrorKind::kAlreadyExists,
                      "the service is already installed (" + unit_path.string() + ")");
  }
  // The link gives the absolute path of the running program, however it was started, which
  // ExecStart can use.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return util::Fail(util::ErrorKind::kIo, "this program's path is unknown: " + error.message());
  // The data root is fixed at install time and written into the unit, since the service does not
  // inherit the installing shell's environment. Unset or empty means /var/lib.
  const char* programdata = std::getenv("PROGRAMDATA");
  const std::filesystem::path root = programdata && *programdata ? programdata : "/var/lib";
  // A line break would end the value and let the rest of a path become a setting of its own.
  for (const auto* path : {&exe, &root}) {
    if (path->string().find_first_of("\r\n") != std::string::npos) {
      return util::Fail(util::ErrorKind::kInvalidArgument,
                        "the path " + LogSafe(path->string()) + " cannot be written into a unit file");
    }
  }
  {
    std::ofstream file(unit_path, std::ios::binary | std::ios::trunc);
    file << SystemdUnit(exe, root);
    // Closing flushes the buffer, so a late write error such as a full disk shows in the check
    // that follows.
    file.close();
    if (!file) {
      // A partial file left behind would make the next install stop with "already installed".
      std::filesystem::remove(unit_path, error);
      return util::Fail(util::ErrorKind::kIo,
                        "cannot write " + unit_path.string() + ": " + util::ErrnoText(errno));
    }
  }
  // The reload makes systemd take in the new file. enable then arranges the start at boot; it does
  // not start the service now.
  if (auto done = Systemctl(systemctl, {"daemon-reload"}); !done) return done;
  return Systemctl(systemctl, {"enable", std::string(kServiceName) + ".service"});
}

util::Status Uninstall(const std::filesystem::path& systemctl) {
  const auto unit_path = UnitPath();
  std::error_code error;
  if (!std::filesystem::exists(unit_path, error)) {
    return util::Fail(util::ErrorKind::kNotFound, "the service is not installed");
  }
  // Disabling comes first, while the unit file still exists. If it fails the file stays, so the
  // uninstall can be repeated.
  if (auto done = Systemctl(systemctl, {"disable", std::string(kServiceName) + ".service"}); !done) {
    return done;
  }
  if (!std::filesystem::remove(unit_path, error)) {
    return util::Fail(util::ErrorKind::kIo, "cannot remove " + unit_path.string() + ": " + error.message());
  }
  return Systemctl(systemctl, {"daemon-reload"});
}

}  // namespace

std::string DisplayName() { return std::string("Volara Broker 1.6.0/build.") + VOLARA_REVISION; }

// Makes one quoted word in which systemd expands nothing: /opt/50%/broker becomes
// "/opt/50%%/broker". A $ is doubled for command lines only, as Environment= takes it literally.
// Line breaks pass through unchanged, so Install rejects them beforehand.
std::string SystemdQuote(std::string_view word, bool exec_line) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";  // systemd specifier
    } else if (c == '$' && exec_line) {
      quoted += "$$";  // environment variable expansion
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string SystemdUnit(const std::filesystem::path& executable, const std::filesystem::path& programdata) {
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + DisplayName() + "\n";
  unit += std::string("X-Description=") + kServiceDescription + "\n";
  unit += "After=network.target\n\n";
  unit += "[Service]\n";
  unit += "Type=simple\n";
  // The quotes enclose the whole assignment, name included, so a path with spaces stays one
  // variable.
  unit += "Environment=" + SystemdQuote("PROGRAMDATA=" + programdata.string(), /*exec_line=*/false) + "\n";
  unit += "ExecStart=" + SystemdQuote(executable.string()) + "\n";
  unit += "Restart=on-failure\n\n";
  unit += "[Install]\n";
  // enable acts on this setting: it links the service to the multi-user target, which pulls it in
  // at boot.
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

bool RunServiceCommand(std::string_view command, AppLog& log) {
  util::Status done;
  const auto systemctl = FindSystemctl();
  if (systemctl.empty()) {
    done = util::Fail(util::ErrorKind::kFailedPrecondition,
                      std::string("systemctl was not found; the service commands need systemd"));
  } else if (!SystemdRunning()) {
    done = util::Fail(util::ErrorKind::kFailedPrecondition,
                      std::string("systemd is not the running service manager on this computer; the service "
                                  "commands need systemd"));
  } else if (command == "install") {
    done = Install(systemctl);
  } else if (command == "uninstall") {
    done = Uninstall(systemctl);
  } else {
    // Any other word goes to systemctl as its verb, so start becomes a start of this service's
    // unit; the caller decides which words arrive here.
    done = Systemctl(systemctl, {std::string(command), std::string(kServiceName) + ".service"});
  }
  if (!done) {
    log.Error(Cat("Service command [", command, "] failed: ", done.error().message(), "."));
    return false;
  }
  log.Info(Cat("Service command [", command, "] is successfully (", kServicePlatform, ")."));
  return true;
}

}  // namespace volara::broker
