// target-sim: an electronic target (BPT-216, MT-201 or KT RDT ZIE 1) on a pseudo-terminal. The
// first line on stdout is the device path for the lane to open; commands come on stdin, on a control
// FIFO and from a script file (see README.md).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/errno_text.h"
#include "tools/target-sim/simulator.h"

namespace {

using volara::sim::Simulator;

// Set by the signal handler and read by the main loop's condition. A handler may do little more
// than write a volatile sig_atomic_t, so the links and descriptors are cleaned up after the loop
// and not here.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Seconds on the steady clock, which doesn't jump when the wall clock is set. Every schedule in
// the main loop and the simulator uses this scale; only Stamp reads the wall clock.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Usage(FILE* to = stderr) {
  std::fprintf(
      to,
      "usage: target-sim --model BP216|MT201|RDTZIE1_Rifle|RDTZIE1_Pistol [--link PATH]\n"
      "                  [--interval SECONDS] [--shots N] [--seed N] [--script FILE]\n"
      "                  [--control FIFO] [--face BP|Rifle_10m|BR] [--trace-rate HZ] [--aim SECONDS]\n"
      "                  [--damage SHARE] [--no-ident] [--double-report] [--stamp]\n"
      "       target-sim --help | --version\n"
      "An electronic target on a pseudo-terminal; the first line on stdout is its device path.\n");
}

// An interval of 0 means no automatic shots. With an interval set, shots limits how many are
// fired, and 0 means no limit.
struct Args {
  bool help = false, version = false;
  volara::sim::Options sim;
  std::string link, script, control;
  double interval = 0;
  long shots = 0;
  bool stamp = false;
};

// Fails in two ways: an unknown model or face returns false, while a missing value, an unknown
// option or an unreadable number throws. main answers both with the usage text and exit code 2.
// Help and version return at once, so they work without --model.
bool ParseArgs(int argc, char** argv, Args& a) {
  bool have_model = false;
  std::string face;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't read the value as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + k);
      return argv[++i];
    };
    if (k == "--help" || k == "-h") {
      a.help = true;
      return true;
    } else if (k == "--version") {
      a.version = true;
      return true;
    } else if (k == "--model") {
      auto m = volara::sim::ParseModel(value());
      if (!m) return false;
      a.sim.model = *m;
      have_model = true;
    } else if (k == "--link") {
      a.link = value();
    } else if (k == "--interval") {
      a.interval = std::stod(value());
    } else if (k == "--shots") {
      a.shots = std::stol(value());
    } else if (k == "--seed") {
      a.sim.seed = std::stoull(value());
    } else if (k == "--script") {
      a.script = value();
    } else if (k == "--control") {
      a.control = value();
    } else if (k == "--face") {
      face = value();
    } else if (k == "--trace-rate") {
      a.sim.trace_rate = std::stod(value());
    } else if (k == "--aim") {
      a.sim.aim_seconds = std::stod(value());
    } else if (k == "--damage") {
      a.sim.damage = std::stod(value());
    } else if (k == "--no-ident") {
      a.sim.answer_ident = false;
    } else if (k == "--double-report") {
      a.sim.double_report = true;
    } else if (k == "--stamp") {
      a.stamp = true;
    } else {
      throw std::runtime_error("unknown option: " + k);
    }
  }
  if (!have_model) throw std::runtime_error("--model is required");
  // The face is settled only after the loop because the default depends on the model; --face may
  // therefore come before --model on the command line.
  a.sim.face = volara::sim::DefaultFace(a.sim.model);
  if (!face.empty()) {
    auto f = volara::sim::FaceByName(face);
    if (!f) return false;
    a.sim.face = *f;
  }
  return true;
}

// One command of the command language; false for a command that is not understood.
struct Runner {
  Simulator& sim;
  double script_resume = 0;  // a "wait" in the script holds it until then
  bool quit = false;

  // Blank lines and lines starting with # count as understood and do nothing. Number conversions
  // may throw, so call this through RunSafely.
  bool Run(const std::string& line, double now, bool from_script) {
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#') return true;
    if (cmd == "shot") {
      std::vector<std::string> rest;
      for (std::string w; in >> w;) rest.push_back(w);
      if (rest.empty() || rest[0] == "random") {
        sim.Fire(std::nullopt, now);
        return true;
      }
      if (rest.size() != 3) return false;
      volara::sim::Shot s;
      s.x = std::stoll(rest[0]);
      s.y = std::stoll(rest[1]);
      // The score is taken as given, not worked out from x and y. For example, "shot 120 -80 9.7"
      // stores 97 tenths, and 9.78 is rounded to 98.
      s.tenths = static_cast<int>(std::lround(std::stod(rest[2]) * 10));
      sim.Fire(s, now);
      return true;
    }
    if (cmd == "mode") {
      std::string m;
      in >> m;
      if (m != "S" && m != "R") return false;
      sim.SetMode(m);
      return true;
    }
    if (cmd == "damage") {
      // Stays 0 when no number follows, and 0 asks for a kind of damage drawn at random.
      int how = 0;
      in >> how;
      sim.DamageNext(how);
      return true;
    }
    if (cmd == "line") {
      std::string text;
      // Skips the blanks after the command word but keeps those inside the text; the line end is
      // added below.
      std::getline(in >> std::ws, text);
      sim.SendRaw(text + "\r\n");
      return true;
    }
    if (cmd == "raw") {
      std::string bytes;
      // Each word is one byte in hexadecimal, so "raw 02 41" sends two bytes. A word that isn't
      // hexadecimal throws before SendRaw is reached, so nothing of the line is sent.
      for (std::string hex; in >> hex;) bytes.push_back(static_cast<char>(std::stoul(hex, nullptr, 16)));
      sim.SendRaw(bytes);
      return true;
    }
    // Holds back only the script; shots, ticks and typed commands go on meanwhile. Typed on stdin
    // or the FIFO, "wait" falls through and is reported as not understood.
    if (cmd == "wait" && from_script) {
      double s = 0;
      in >> s;
      script_resume = now + s;
      return true;
    }
    if (cmd == "quit") {
      quit = true;
      return true;
    }
    return false;
  }

  void RunSafely(const std::string& line, double now, bool from_script) {
    bool ok = false;
    try {
      ok = Run(line, now, from_script);
    } catch (const std::exception&) {
      ok = false;
    }
    // Goes to stdout along with the shot reports, and is flushed because stdout is buffered in
    // blocks when it is a pipe.
    if (!ok) std::printf("error: not understood: %s\n", line.c_str());
    std::fflush(stdout);
  }
};

// " at=SECONDS traced=N": the wall clock (seconds since the epoch, to the microsecond) just after the shot
// went out, and the aiming-trace lines sent so far, for measuring the way from the target to the programs.
std::string Stamp(uint64_t traced) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char buf[64];
  // The six-digit padding keeps the fraction right: 1234 microseconds past the second prints as
  // .001234, not .1234.
  std::snprintf(buf, sizeof buf, " at=%lld.%06lld traced=%llu", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000), static_cast<unsigned long long>(traced));
  return buf;
}

// Splits what arrived on a command channel into lines.
void TakeLines(std::string& buffer, const char* data, size_t n, std::vector<std::string>& lines) {
  // A read may end in the middle of a line, so the rest stays in buffer for the next call. With
  // "sho" kept and "t\r\nmo" arriving, the line "shot" comes out and "mo" remains.
  buffer.append(data, n);
  for (size_t pos; (pos = buffer.find('\n')) != std::string::npos;) {
    std::string line = buffer.substr(0, pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    buffer.erase(0, pos + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  try {
    if (!ParseArgs(argc, argv, args)) {
      Usage();
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "target-sim: %s\n", e.what());
    Usage();
    return 2;
  }
  if (args.help) {
    Usage(stdout);
    return 0;
  }
  if (args.version) {
    std::printf("target-sim %s\n", VOLARA_VERSION);
    return 0;
  }
  // Changes args.sim in place, so it must run before the simulator is built from it. With the
  // default aim of 1.5 s, follow-through of 0.3 s and an interval of 1 s, they become 0.65 s and
  // 0.25 s. The notice goes to stderr, leaving the device path as the first line on stdout.
  if (volara::sim::FitAimToInterval(args.sim, args.interval)) {
    std::fprintf(
        stderr,
        "target-sim: aiming shortened to %.2f s and follow-through to %.2f s, so that a shot comes every "
        "%g s\n",
        args.sim.aim_seconds, args.sim.follow_through, args.interval);
  }

  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "target-sim: cannot open a pseudo-terminal: %s\n",
                 volara::util::ErrnoText(errno).c_str());
    return 1;
  }
  // Raw from the start; the slave stays open here too, so the lane may close and reopen it.
  termios tio{};
  tcgetattr(slave, &tio);
  // Without raw mode the terminal layer would echo the target's bytes back to the master, as if
  // the lane had written them, and translate line ends.
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  // Makes a write to a full terminal buffer fail at once instead of stalling the whole loop.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  // A link left by an earlier run would make symlink fail, so whatever is at that path is unlinked
  // first.
  if (!args.link.empty()) {
    ::unlink(args.link.c_str());
    if (::symlink(name, args.link.c_str()) != 0) {
      std::fprintf(stderr, "target-sim: cannot link %s: %s\n", args.link.c_str(),
                   volara::util::ErrnoText(errno).c_str());
      return 1;
    }
  }
  std::printf("%s\n", name);
  std::fflush(stdout);

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // A reader that closes stdout then causes a failed write, not the end of the process.
  signal(SIGPIPE, SIG_IGN);

  int control = -1;
  if (!args.control.empty()) {
    // A FIFO that already exists is used again.
    if (::mkfifo(args.control.c_str(), 0600) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "target-sim: cannot make %s: %s\n", args.control.c_str(),
                   volara::util::ErrnoText(errno).c_str());
      return 1;
    }
    // Opened for writing too, so the FIFO never reports end of file between writers.
    control = ::open(args.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }

  // Captured by reference below, so the callback sees the pointer once it is set and adds no stamp
  // while it is null.
  const Simulator* stamped = nullptr;  // set once the simulator exists
  Simulator sim(
      args.sim,
      [master](const std::string& bytes) {
        // Like a serial line with nobody listening: what the other side does not take is lost.
        size_t done = 0;
        while (done < bytes.size()) {
          ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
      },
      [&stamped](const std::string& line) {
        // Only shot reports are stamped. The simulator sends a shot's bytes before it reports it,
        // so the time is taken after the write.
        const std::string stamp = stamped && line.starts_with("shot ") ? Stamp(stamped->TraceLines()) : "";
        std::printf("%s%s\n", line.c_str(), stamp.c_str());
        std::fflush(stdout);
      });
  if (args.stamp) stamped = &sim;
  Runner runner{sim};

  std::vector<std::string> script;
  size_t script_pos = 0;
  if (!args.script.empty()) {
    std::ifstream in(args.script);
    if (!in) {
      std::fprintf(stderr, "target-sim: cannot read %s\n", args.script.c_str());
      return 1;
    }
    for (std::string l; std::getline(in, l);) script.push_back(l);
  }

  bool stdin_open = true;
  std::string stdin_buf, control_buf;
  long fired = 0;
  // The first automatic shot comes one full interval after the start.
  double next_auto = args.interval > 0 ? Now() + args.interval : 0;
  double next_tick = Now();

  while (!g_stop && !runner.quit) {
    double now = Now();
    while (script_pos < script.size() && now >= runner.script_resume && !runner.quit)
      runner.RunSafely(script[script_pos++], now, true);
    if (args.interval > 0 && now >= next_auto && (args.shots == 0 || fired < args.shots)) {
      sim.Fire(std::nullopt, now);
      ++fired;
      // Counted from now and not from the planned time, so a late pass doesn't lead to a burst of
      // shots to catch up.
      next_auto = now + args.interval;
    }
    if (now >= next_tick) next_tick = sim.OnTick(now);

    double wake = next_tick;
    if (args.interval > 0 && (args.shots == 0 || fired < args.shots)) wake = std::min(wake, next_auto);
    if (script_pos < script.size()) wake = std::min(wake, runner.script_resume);
    // Sleeps until the earliest thing due, in milliseconds: 0.25 s ahead gives 250. A time already
    // past gives 0, and no sleep exceeds one second.
    int timeout = static_cast<int>(std::clamp((wake - Now()) * 1000.0, 0.0, 1000.0));

    pollfd fds[3];
    int n = 0;
    fds[n++] = {master, POLLIN, 0};
    // Entries are packed from the front, so the control FIFO is at index 2 while stdin is open and
    // at 1 afterwards; -1 marks a channel that isn't polled.
    const int stdin_at = stdin_open ? n : -1;
    if (stdin_open) fds[n++] = {STDIN_FILENO, POLLIN, 0};
    const int control_at = control >= 0 ? n : -1;
    if (control >= 0) fds[n++] = {control, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), timeout) < 0) {
      // A signal interrupts poll; going round again lets the loop condition see g_stop.
      if (errno == EINTR) continue;
      break;
    }
    // poll may have slept, so the time is read again and commands are timed from their arrival.
    now = Now();
    char buf[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r > 0) sim.OnReceived(std::string(buf, static_cast<size_t>(r)), now);
    }
    std::vector<std::string> lines;
    // Any event counts, not just POLLIN: a hangup can come alone, and the read that follows then
    // finds the end and stops the polling of stdin.
    if (stdin_at >= 0 && fds[stdin_at].revents != 0) {
      ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r > 0) {
        TakeLines(stdin_buf, buf, static_cast<size_t>(r), lines);
      } else {
        stdin_open = false;  // keep running: the demo range starts us without a terminal
      }
    }
    if (control_at >= 0 && (fds[control_at].revents & POLLIN)) {
      ssize_t r = ::read(control, buf, sizeof buf);
      if (r > 0) TakeLines(control_buf, buf, static_cast<size_t>(r), lines);
    }
    for (const auto& l : lines) runner.RunSafely(l, now, false);
    if (!lines.empty()) next_tick = now;  // a command may have queued bytes for now
  }

  if (!args.link.empty()) ::unlink(args.link.c_str());
  if (control >= 0) ::close(control);
  ::close(master);
  ::close(slave);
  return 0;
}
