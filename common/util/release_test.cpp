/*
 * Runs the release check against a small HTTP server on loopback and compares its results, its log
 * output and its notifications with tables of expected outcomes. A case sets the server's answer,
 * calls the check on the test thread and then reads back the path that was requested. The answer
 * and the path are shared between the two threads under a mutex. The offline and reporting cases
 * do without the server.
 */
#include "common/util/release.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/bus/bus.h"
#include "common/testing/sandbox.h"
#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::util {
namespace {

// A release site on loopback whose answer each case sets: a plain HTTP/1.1 server on its own thread,
// one request per connection.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listen_fd_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listen_fd_, 8), 0);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the kernel picked a free port; getsockname reads it
    // back for the endpoint URL.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts after listen() has succeeded, so a client that connects before the first
    // poll simply waits in the backlog.
    thread_ = std::thread([this] { Serve(); });
    SetReleaseEndpoint("http://127.0.0.1:" + std::to_string(port_) + "/");
  }
  void TearDown() override {
    StopServer();
    SetReleaseEndpoint(kDefaultReleaseEndpoint);
  }
  // May be called twice: once joined, the thread is no longer joinable and the second call returns
  // at once. That lets a test stop the server early and leave TearDown as it is. The socket is
  // closed after the join because Serve still polls it until then.
  void StopServer() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  // Takes effect from the next response on, since Serve reads both values under the same lock.
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string LastPath() {
    std::lock_guard lock(mu_);
    return path_;
  }

  int port_ = 0;

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long a stop request goes unnoticed while no client connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buf[1024];
      // A GET carries no body, so the blank line ends the request. One read may bring only part of
      // it, hence the loop.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string response;
      {
        std::lock_guard lock(mu_);
        // The path lies between the first two spaces. In "GET /releases/latest.json HTTP/1.1"
        // these are at 3 and 25, which gives 21 characters from position 4.
        auto sp = request.find(' ');
        path_ = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        response = "HTTP/1.1 " + std::to_string(status_) +
                   " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                   "\r\nConnection: close\r\n\r\n" + body_;
      }
      [[maybe_unused]] auto n = write(fd, response.data(), response.size());
      close(fd);
    }
  }

  int listen_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards status_, body_, path_
  int status_ = 200;
  std::string body_;
  std::string path_;
};

constexpr const char* kDoc =
    R"({"latestTags":{"lane":"v1.6.0","control":"v1.6.1","view":"v1.5.9","broker":"v1.6.0"}})";

TEST_F(ReleaseTest, ComparesTheOwnVersionWithThePublishedTag) {
  struct Case {
    int status;
    std::string body;
    const char* deliverable;
    const char* version;
    // Ignored where error is true, since a failed Result holds no value to compare.
    bool latest;
    bool error;
  } cases[] = {
      {200, kDoc, "lane", "1.6.0", true, false},
      {200, kDoc, "lane", "1.5.9", false, false},
      {200, kDoc, "lane", "1.6.1", false, false},  // no ordering: any difference is "newer available"
      {200, kDoc, "control", "1.6.1", true, false},
      {200, kDoc, "printer", "1.6.0", false, false},
      {200, R"({"latestTags":{"lane":"v1.6.0"}})", "view", "1.6.0", false, false},
      {404, kDoc, "lane", "1.6.0", true, true},
      {500, "", "lane", "1.6.0", true, true},
      {200, "<html>maintenance</html>", "lane", "1.6.0", true, true},
      {200, R"({"latestTags":"v1.6.0"})", "lane", "1.6.0", true, true},
      {200, R"({"latestTags":{"lane":160}})", "lane", "1.6.0", true, true},
      {200, "[]", "lane", "1.6.0", true, true},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    Result<bool> latest = CheckLatestVersion(c.deliverable, c.version);
    EXPECT_EQ(LastPath(), "/releases/latest.json");
    // ErrorText is empty on success, so this one comparison covers both the failing and the
    // succeeding rows.
    EXPECT_EQ(ErrorText(latest), c.error ? "can't download latest version info file" : "") << c.body;
    if (latest) {
      EXPECT_EQ(*latest, c.latest) << c.status << " " << c.body << " " << c.deliverable;
    }
  }
}

TEST_F(ReleaseTest, EndpointWithoutSlashAndAnAbsentServer) {
  Answer(200, kDoc);
  // The URL has no trailing slash here, unlike the one from SetUp, and must lead to the same
  // request path.
  setenv("VOLARA_RELEASE_ENDPOINT", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  EXPECT_TRUE(SetReleaseEndpointFromEnvironment());
  // The value has already been copied into the endpoint, so the variable can go before it reaches
  // other tests.
  unsetenv("VOLARA_RELEASE_ENDPOINT");
  Result<bool> latest = CheckLatestVersion("broker", "1.6.0");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_TRUE(*latest);
  EXPECT_EQ(LastPath(), "/releases/latest.json");
  StopServer();  // the port is closed now: connection refused
  EXPECT_EQ(ErrorText(CheckLatestVersion("broker", "1.6.0")), "can't download latest version info file");
}

class ReleaseOfflineTest : public testing::SandboxedTest {
 protected:
  void TearDown() override {
    // The logger, console output and endpoint outlive a single test, so they are put back here.
    // The logger goes first, since its file lies in the sandbox that the base class tears down
    // last.
    ResetLoggerForTest();
    SetConsoleLogging(true);
    SetReleaseEndpoint(kDefaultReleaseEndpoint);
    SandboxedTest::TearDown();
  }
};

// A range without internet: the check says so in one info line, and nothing at error level.
TEST_F(ReleaseOfflineTest, NoInternetIsOneInfoLine) {
  SetConsoleLogging(false);
  InitLogger("Volara Release Test", Level::kDebug);
  // Nothing listens on the free port, so the connection is refused quickly instead of running into
  // the timeout.
  SetReleaseEndpoint("http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/");
  EXPECT_EQ(ErrorText(CheckLatestVersion("control", "1.6.0")), "can't download latest version info file");
  std::ifstream in(GetSystemDataDirFullPath("Volara Release Test", {"AppLog", "applog.log"}));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The logger runs at debug level, so a single line means that nothing else was logged at a lower
  // level either.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"level\":\"info\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("release check is skipped"), std::string::npos) << lines[0];
}

TEST(ReleaseReport, NotifiesPerTheTable) {
  struct Case {
    bool user;
    // Has no effect in rows with an error text, which build a failed Result instead.
    bool latest;
    const char* error;
    const char* text;  // nullptr: nothing is shown
    const char* type;
  } cases[] = {
      {true, true, "can't download latest version info file", kReleaseErrorText, "error"},
      {false, true, "can't download latest version info file", nullptr, nullptr},
      {true, false, "", kReleaseNewerText, "warn"},
      {false, false, "", kReleaseNewerText, "warn"},
      {true, true, "", kReleaseLatestText, "success"},
      {false, true, "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    bus::Context ctx;
    std::vector<bus::NotificationData> got;
    std::mutex mu;
    ctx.bus.Subscribe(bus::kNotifyEvent, [&](const bus::NotificationData& n) {
      std::lock_guard lock(mu);
      got.push_back(n);
    });
    ReportLatestVersion(
        &ctx, c.user,
        *c.error != '\0' ? Result<bool>(Fail(ErrorKind::kUnavailable, c.error)) : Result<bool>(c.latest));
    // Flush comes before the list is read, so that a notification still on its way is not mistaken
    // for silence.
    ctx.bus.Flush();
    std::lock_guard lock(mu);
    if (c.text == nullptr) {
      EXPECT_TRUE(got.empty()) << c.user << c.latest << c.error;
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].Text, c.text);
      EXPECT_EQ(got[0].NotificationType, c.type);
    }
  }
  ReportLatestVersion(nullptr, true, false);  // logged, nothing else
}

}  // namespace
}  // namespace volara::util
