#include "platform/program.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testing/sandbox.h"
#include "platform/crash_watcher.h"
#include "platform/open_url.h"
#include "platform/runtime_bindings.h"

extern char** environ;

namespace volara::platform {
namespace {

using namespace std::chrono_literals;

// bridge-testapp run as a user would: its stdout read line by line, its stderr kept in a file.
class TestApp {
 public:
  explicit TestApp(std::vector<std::string> args, const std::filesystem::path& err_file) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string bin = volara::testing::BinPath("bridge-testapp").string();
    std::vector<std::string> store = {bin};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    EXPECT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
  }
  ~TestApp() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Reads stdout until a line starting with `prefix`, or the end; returns that line.
  std::string ReadLineStartingWith(std::string_view prefix, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        all_ += line + "\n";
        if (line.starts_with(prefix)) return line;
      }
      if (ReadSome(200) < 0) break;
    }
    return {};
  }

  // Waits for the end; returns the exit code and everything written on stdout.
  int Wait(std::string* stdout_text) {
    while (ReadSome(30000) > 0) {
    }
    all_ += buffer_;
    buffer_.clear();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (stdout_text) *stdout_text = all_;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t Pid() const { return pid_; }

 private:
  // 1: read something, 0: nothing within the time, -1: the end of the output.
  int ReadSome(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return 0;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return -1;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return 1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string all_;
};

class ProgramTest : public volara::testing::SandboxedTest {
 protected:
  std::string ErrorsOf() {
    std::ifstream in(tmp_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path ErrFile() { return tmp_ / "stderr.txt"; }
};

TEST_F(ProgramTest, AFaultInTheProgramIsReportedAsPanickedWithExitCodeOne) {
  struct Case {
    const char* fault;
    const char* report;
  };
  const Case cases[] = {
      {"segv", "Fatal fault: signal 11 SIGSEGV"},
      {"throw",
       "Fatal fault: uncaught exception std::runtime_error: the test asked for an uncaught exception"},
      {"abort", "Fatal fault: signal 6 SIGABRT"},
      {"terminate", "Fatal fault: std::terminate was called"},
      {"thread-throw", "Fatal fault: uncaught exception std::logic_error: thrown on a thread of the program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TestApp app({"--headless", "--fault", c.fault}, ErrFile());
    std::string out;
    EXPECT_EQ(app.Wait(&out), 1);
    auto at = out.find("Panicked!\n\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + 11, std::strlen(c.report)), c.report);
    // The report also went through to the error output, and into the log as Detail.
    EXPECT_NE(ErrorsOf().find(c.report), std::string::npos);
  }
  std::ifstream log(program_data_ / "Volara" / "Volara Bridge Test" / "AppLog" / "applog.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("\"Panicked!\""), std::string::npos);
  EXPECT_NE(text.find("\"Detail\":\"Fatal fault: uncaught exception std::runtime_error"), std::string::npos);
}

TEST_F(ProgramTest, AnOrdinaryExitCodePassesThroughTheWatcher) {
  TestApp app({"--headless", "--exit-code", "7"}, ErrFile());
  std::string out;
  EXPECT_EQ(app.Wait(&out), 7);
  EXPECT_EQ(out.find("Panicked!"), std::string::npos);
}

TEST_F(ProgramTest, TheWatchedProgramCarriesItsOwnName) {
  TestApp app({"--headless"}, ErrFile());
  ASSERT_FALSE(app.ReadLineStartingWith("VOLARA_URL ").empty());
  // The watcher's child: the process whose parent is the program we started.
  pid_t child = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == app.Pid()) child = std::stoi(entry.path().filename().string());
  }
  ASSERT_NE(child, 0);
  std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "bridge-testapp");
  kill(app.Pid(), SIGINT);
  EXPECT_EQ(app.Wait(nullptr), 0);
}

TEST_F(ProgramTest, HeadlessProgramServesPrintsItsAddressAndClosesOnCtrlC) {
  const auto url_file = tmp_ / "url.txt";
  TestApp app({"--headless", "--port", "0", "--url-file", url_file.string()}, ErrFile());
  std::string line = app.ReadLineStartingWith("VOLARA_URL ");
  ASSERT_FALSE(line.empty());
  // The same address in the file a script asked for, for its user's eyes only.
  std::ifstream url_in(url_file);
  std::string url_text((std::istreambuf_iterator<char>(url_in)), {});
  EXPECT_EQ(url_text, line.substr(11) + "\n");
  EXPECT_EQ(std::filesystem::status(url_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // VOLARA_URL http://127.0.0.1:<port>/?token=<64 hex digits>
  const std::string prefix = "VOLARA_URL http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  auto slash = line.find("/?token=", prefix.size());
  ASSERT_NE(slash, std::string::npos);
  int port = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
  std::string token = line.substr(slash + 8);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Post("/call/test.TestApi.Add", httplib::Headers{{"X-Volara-Token", token}}, "[2, 40]",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"result":42})");
  auto headless = cli.Post("/call/runtime.App.IsHeadless", httplib::Headers{{"X-Volara-Token", token}}, "[]",
                           "application/json");
  ASSERT_TRUE(headless);
  EXPECT_EQ(headless->body, R"({"result":true})");

  // Ctrl+C reaches the watcher; the program closes in order (its shutdown hook runs) and ends with 0.
  kill(app.Pid(), SIGINT);
  std::string out;
  EXPECT_EQ(app.Wait(&out), 0);
  EXPECT_NE(out.find("Test app shut down."), std::string::npos);
  EXPECT_NE(out.find("App terminated."), std::string::npos);
  EXPECT_EQ(ErrorsOf().find(token), std::string::npos);
  std::ifstream log(program_data_ / "Volara" / "Volara Bridge Test" / "AppLog" / "applog.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(text.find(token), std::string::npos) << "the token was logged";
}

TEST_F(ProgramTest, QuitFromThePageEndsTheProgram) {
  TestApp app({"--headless"}, ErrFile());
  std::string line = app.ReadLineStartingWith("VOLARA_URL ");
  ASSERT_FALSE(line.empty());
  auto colon = line.rfind(':');
  int port = std::stoi(line.substr(colon + 1));
  std::string token = line.substr(line.find("token=") + 6);
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Post("/call/runtime.App.Quit", httplib::Headers{{"X-Volara-Token", token}}, "[]",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(app.Wait(nullptr), 0);

  // Asked before the main loop runs (a page, or a hook, quicker than the loop), the quit still counts.
  TestApp early({"--headless", "--quit-at-start"}, ErrFile());
  std::string out;
  EXPECT_EQ(early.Wait(&out), 0);
  EXPECT_NE(out.find("App terminated."), std::string::npos);
}

// The sleep notice comes from logind on the system bus. A bus of the test's own stands in for it, with the
// test holding logind's name and sending the signal as logind does before and after a sleep.
TEST_F(ProgramTest, TheSuspendHookRunsWhenTheComputerGoesToSleep) {
  ASSERT_EQ(std::system("command -v dbus-daemon >/dev/null 2>&1"), 0)
      << "needs dbus-daemon (package dbus-daemon; scripts/install-deps)";
  const std::string address = "unix:path=" + (tmp_ / "system_bus").string();
  const auto pid_file = tmp_ / "bus.pid";
  ASSERT_EQ(std::system(("dbus-daemon --session --fork --address='" + address + "' --print-pid >'" +
                         pid_file.string() + "'")
                            .c_str()),
            0);
  pid_t bus_pid = 0;
  std::ifstream(pid_file) >> bus_pid;
  ASSERT_GT(bus_pid, 0);
  struct StopBus {
    pid_t pid;
    ~StopBus() { kill(pid, SIGTERM); }
  } stop_bus{bus_pid};

  GError* error = nullptr;
  GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(logind, nullptr) << (error ? error->message : "");
  GVariant* owned = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  ASSERT_NE(owned, nullptr) << (error ? error->message : "");
  g_variant_unref(owned);

  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  TestApp app({"--headless"}, ErrFile());
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_FALSE(app.ReadLineStartingWith("VOLARA_URL ").empty());
  auto prepare_for_sleep = [&](bool going) {
    g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", going), nullptr);
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  // The program's match rule reaches the bus a moment after it starts, so the first notice is repeated
  // until it is heard.
  std::size_t heard = 0;
  auto hear = [&](std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string line = app.ReadLineStartingWith("", 100ms);
      if (line.find("heard the computer go to sleep") != std::string::npos) ++heard;
    }
  };
  for (int i = 0; i < 50 && heard == 0; ++i) {
    prepare_for_sleep(true);
    hear(200ms);
  }
  ASSERT_GT(heard, 0u) << "the suspend hook did not run";
  hear(500ms);
  const std::size_t before = heard;
  // Waking up again is not a sleep; the sleep after the wake-ups is heard once more, and after them.
  prepare_for_sleep(false);
  prepare_for_sleep(false);
  prepare_for_sleep(true);
  hear(1500ms);
  EXPECT_EQ(heard, before + 1);
  kill(app.Pid(), SIGINT);
  EXPECT_EQ(app.Wait(nullptr), 0);
  g_object_unref(logind);
}

TEST(FaultReportTest, RecognisesFaultsAndNothingElse) {
  auto exited = [](int code) { return code << 8; };
  struct Case {
    const char* what;
    int status;
    std::string errors;
    std::optional<std::string> report;
  };
  const Case cases[] = {
      {"clean", exited(0), "warning: something\n", std::nullopt},
      {"error code", exited(3), "", std::nullopt},
      {"own report", SIGABRT, "noise\nFatal fault: uncaught exception X: y\nframe 1\n",
       "Fatal fault: uncaught exception X: y\nframe 1"},
      {"marker inside a line", SIGABRT, "said Fatal fault: no\n", "fatal signal 6 SIGABRT (abort)"},
      {"marker but an ordinary exit", exited(2), "Fatal fault: written by another program\n", std::nullopt},
      {"clean exit after a sanitizer line", exited(0),
       "x.cpp:1:2: runtime error: load of misaligned address\n", std::nullopt},
      {"sanitizer", exited(1), "==12==ERROR: AddressSanitizer: SEGV on unknown address\n",
       "==12==ERROR: AddressSanitizer: SEGV on unknown address"},
      {"ubsan", exited(1), "a.cpp:3:4: runtime error: signed integer overflow\n",
       "a.cpp:3:4: runtime error: signed integer overflow"},
      {"bare signal", SIGSEGV, "", "fatal signal 11 SIGSEGV (segmentation violation)"},
      {"termination request", SIGTERM, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FaultReport(c.status, c.errors), c.report);
  }
}

TEST(ProgramOptionsTest, TakesItsOwnOptionsAndPassesTheRestOn) {
  struct Case {
    std::vector<std::string> args;
    bool headless_forced;
    int port;
    bool print;
    std::string print_path;
    std::vector<std::string> rest;
    bool error;
    std::string url_file;
  };
  const Case cases[] = {
      {{"project.voctl"}, false, 0, false, "", {"project.voctl"}, false},
      {{"--headless", "--port", "8080", "a"}, true, 8080, false, "", {"a"}, false},
      {{"--port=0", "--headless"}, true, 0, false, "", {}, false},
      {{"--print-bindings-ts=x.d.ts"}, false, 0, true, "x.d.ts", {}, false},
      {{"--port"}, false, 0, false, "", {}, true},
      {{"--port", "70000"}, false, 0, false, "", {}, true},
      {{"--port", "12a"}, false, 0, false, "", {}, true},
      {{"--url-file", "u.txt", "p"}, false, 0, false, "", {"p"}, false, "u.txt"},
      {{"--url-file=/t/u.txt"}, false, 0, false, "", {}, false, "/t/u.txt"},
      {{"--url-file"}, false, 0, false, "", {}, true},
      {{"--url-file="}, false, 0, false, "", {}, true},
      {{"--bogus"}, false, 0, false, "", {}, true},
      {{"-x", "p"}, false, 0, false, "", {}, true},
      {{"--serve", "--config", "c.toml", "p"},
       false,
       0,
       false,
       "",
       {"--serve", "--config", "c.toml", "p"},
       false},
      {{"--config=c.toml"}, false, 0, false, "", {"--config=c.toml"}, false},
      {{"--config"}, false, 0, false, "", {}, true},
      {{"--serve=yes"}, false, 0, false, "", {}, true},
      {{"--", "--headless", "-"}, false, 0, false, "", {"--headless", "-"}, false},
  };
  const std::vector<ExtraOption> extra = {{"--serve", "", "run as a service"},
                                          {"--config", "FILE", "settings"}};
  for (const auto& c : cases) {
    std::vector<std::string> store = {"prog"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    util::Result<ProgramOptions> o = ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), extra);
    EXPECT_EQ(!o, c.error);
    if (c.error || !o) continue;
    EXPECT_EQ(o->headless_forced, c.headless_forced);
    if (c.headless_forced) {
      EXPECT_TRUE(o->headless);
    }
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->print_bindings, c.print);
    EXPECT_EQ(o->print_bindings_path, c.print_path);
    EXPECT_EQ(o->rest, c.rest);
    EXPECT_EQ(o->url_file, c.url_file);
  }
}

TEST(ProgramOptionsTest, HelpAndVersionAreRecognisedAndTheUsageNamesEveryOption) {
  std::vector<std::string> store = {"prog", "-h", "--version"};
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  util::Result<ProgramOptions> o = ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->help);
  EXPECT_TRUE(o->version);
  const std::string usage =
      DesktopUsage({"control", "1.6.0", "[PROJECT-FILE]", "", {{"--serve", "", "headless service"}}});
  EXPECT_TRUE(usage.starts_with("usage: control [OPTIONS] [PROJECT-FILE]\n"));
  for (const char* option :
       {"--headless", "--port PORT", "--url-file FILE", "--serve", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(BrowserUriTest, OpensWebAndFileAddressesOnly) {
  struct Case {
    const char* in;
    const char* uri;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://volara.example/download", "https://volara.example/download"},
      {"HTTP://127.0.0.1:8080/", "HTTP://127.0.0.1:8080/"},
      {"file:///tmp/report.html", "file:///tmp/report.html"},
      {"/tmp/Volara Lane/01J.html", "file:///tmp/Volara%20Lane/01J.html"},
      {"/tmp/a;b&c$(x).html", "file:///tmp/a%3Bb%26c%24%28x%29.html"},
      {"javascript:alert(1)", nullptr},
      {"--help", nullptr},
      {"ssh://host", nullptr},
      {"report.html", nullptr},
      {"https://a\n--x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto uri = BrowserUri(c.in);
    if (c.uri == nullptr) {
      EXPECT_FALSE(uri.has_value());
    } else {
      ASSERT_TRUE(uri.has_value()) << uri.error().message();
      EXPECT_EQ(*uri, c.uri);
    }
  }
}

TEST(BrowserUriTest, TheWindowStaysOnlyAtItsOwnAddress) {
  const std::string own = "http://127.0.0.1:4711/?token=abc";
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:4711/", true},
      {"http://127.0.0.1:4711/project?x=1#top", true},
      {"HTTP://127.0.0.1:4711/assets/app.js", true},
      {"http://127.0.0.1:4711", true},
      {"http://127.0.0.1:4712/", false},
      {"https://127.0.0.1:4711/", false},
      {"http://127.0.0.1:47110/", false},
      {"http://127.0.0.1:4711@example.com/", false},
      {"http://localhost:4711/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& [uri, own_address] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(IsOwnAddress(own, uri), own_address);
  }
  EXPECT_FALSE(IsOwnAddress("", "http://127.0.0.1:4711/"));
}

TEST_F(ProgramTest, ListsAFolderForTheInPageChooser) {
  std::filesystem::create_directories(tmp_ / "list" / "b-folder");
  std::filesystem::create_directories(tmp_ / "list" / "a-folder");
  std::ofstream(tmp_ / "list" / "0.csv") << "x";
  auto listing = ListFolder((tmp_ / "list").string());
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ((*listing)["path"], (tmp_ / "list").string());
  EXPECT_EQ((*listing)["parent"], tmp_.string());
  EXPECT_EQ(
      (*listing)["entries"].dump(),
      R"([{"name":"a-folder","dir":true},{"name":"b-folder","dir":true},{"name":"0.csv","dir":false}])");
  EXPECT_FALSE(ListFolder((tmp_ / "list" / "0.csv").string()).has_value());
  EXPECT_EQ((*ListFolder("/"))["parent"], "");
}

}  // namespace
}  // namespace volara::platform
