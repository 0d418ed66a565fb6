/*
 * Runs a real broker as a child process for tests and makes sure it is gone afterwards. Start
 * builds the command line, forks, and polls the port until it accepts; Stop and Kill both go
 * through Signal, which ends the whole process group and reaps the child. `pid_` ties these
 * together: it is positive from a successful fork until the child has been reaped. BrokerTest
 * wraps this around each test, inside the sandbox of its base class.
 */
#include "common/testing/broker_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace volara::testing {

namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

// Listener lines are in mosquitto's own syntax, so they decide first, then the environment
// variable, then whether our program exists. The error_code overload makes a failed lookup return
// false instead of throwing.
bool WantOurBroker(const std::string& listener_lines) {
  if (!listener_lines.empty()) return false;
  if (const char* forced = std::getenv("VOLARA_TEST_BROKER"); forced && std::string(forced) == "mosquitto")
    return false;
  std::error_code ec;
  return std::filesystem::exists(BinPath("broker"), ec);
}

std::string CurrentUser() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "root";
}

}  // namespace

bool LoopbackPortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The initialisers run in the order of the members' declaration, so `our_broker_` reads the member
// `listener_lines_` after the parameter has been moved into it.
BrokerProcess::BrokerProcess(int port, std::string listener_lines)
    : port_(port), listener_lines_(std::move(listener_lines)), our_broker_(WantOurBroker(listener_lines_)) {
  char tmpl[] = "/tmp/volara-broker-XXXXXX";
  if (char* d = mkdtemp(tmpl)) dir_ = d;
}

BrokerProcess::~BrokerProcess() {
  // The broker must have ended before its folder goes, as it writes its log there. After an
  // earlier Stop this call returns at once.
  Stop();
  std::error_code ec;
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir_, ec);
}

bool BrokerProcess::Start() {
  if (pid_ > 0) return true;
  std::vector<std::string> args;
  if (our_broker_) {
    args = {BinPath("broker").string(), "-p", std::to_string(port_)};
  } else {
    auto conf = dir_ / "mosquitto.conf";
    std::ofstream out(conf, std::ios::trunc);
    out << "per_listener_settings false\n"
        << "allow_anonymous true\n"
        << "persistence false\n"
        // Without it the broker's small packets wait behind delayed ACKs (about 40 ms a hand-shake).
        << "set_tcp_nodelay true\n"
        << "log_dest stderr\n"
        << "log_type all\n"
        // Started as root, mosquitto would switch to its own account and lose the test's files.
        << "user " << CurrentUser() << "\n"
        << "listener " << port_ << " 127.0.0.1\n"
        << listener_lines_ << "\n";
    // Closed before the fork, so the text is on file when the child reads it.
    out.close();
    args = {kMosquitto, "-c", conf.string()};
  }

  // Everything the child needs is made before fork: only async-signal-safe calls may follow it.
  auto log_path = dir_ / "broker.log";
  // These pointers refer to the strings in `args`, which must not change or go away before execv.
  // The null entry marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);
    // Appending keeps the output of earlier runs when a test restarts the broker.
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    execv(argv[0], argv.data());
    // _exit leaves without running the test program's exit handlers or flushing its copied
    // buffers. The parent notices the exit in its waitpid below.
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so a signal sent right after fork reaches the group
  pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (LoopbackPortAccepts(port_)) return true;
    int status = 0;
    // The child ended before the port opened. It is reaped here, so `pid_` is cleared to keep
    // Signal from using a stale id.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Kill();
  return false;
}

void BrokerProcess::Signal(int sig) {
  if (pid_ <= 0) return;
  // A negative id addresses the whole group. A child still running after 10 s gets SIGKILL, so
  // Stop cannot wait for ever on a broker that ignores SIGTERM.
  kill(-pid_, sig);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Children of our broker (its mosquitto) share the group; make sure none holds the port.
  kill(-pid_, SIGKILL);
  pid_ = -1;
  // Waits about 2 s at most for the port to close. A listener still accepting would make the next
  // Start on this port report success before the new broker is up.
  for (int i = 0; i < 200 && LoopbackPortAccepts(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void BrokerProcess::Stop() { Signal(SIGTERM); }

void BrokerProcess::Kill() { Signal(SIGKILL); }

void BrokerTest::SetUp() {
  // The sandbox comes first so that the broker inherits its PROGRAMDATA and TMPDIR; TearDown
  // undoes the two in reverse.
  SandboxedTest::SetUp();
  ASSERT_TRUE(broker_.Start()) << "broker did not start; see " << broker_.Dir() / "broker.log";
}

void BrokerTest::TearDown() {
  broker_.Stop();
  SandboxedTest::TearDown();
}

}  // namespace volara::testing
