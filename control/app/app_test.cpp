/*
 * Exercises App's life cycle without a window: Startup gets a null desktop, and the tests call
 * DomReady, BeforeClose, Suspend and Shutdown themselves. What the app tells the page arrives at a
 * sink on the bus, which records event names for the tests to compare. Settings and project files
 * lie in the sandbox, so a test can prepare them before Startup or read them afterwards. The data
 * link is checked from outside, by connecting to its port.
 */
#include "control/app/app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "common/util/paths.h"
#include "volara_revision.h"

namespace volara::control {
namespace {

class ControlAppTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Points the release check at a loopback port where no server is expected, so it fails without
    // leaving the machine.
    setenv("VOLARA_RELEASE_ENDPOINT", "http://127.0.0.1:9/", 1);
    ctx_.bus.SetFrontendSink([this](const std::string& name, const bus::Json& payload) {
      std::lock_guard lock(mu_);
      // A notification is stored with its text, as "Notify:text", so tests can compare the
      // message; other events keep only their name.
      events_.push_back(name == "Notify" ? name + ":" + payload.value("text", "") : name);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, and mu_ and events_ are destroyed before ctx_, so the bus is
    // closed while they still exist.
    ctx_.bus.Close();
    unsetenv("VOLARA_RELEASE_ENDPOINT");
    SandboxedTest::TearDown();
  }
  std::vector<std::string> Events() {
    // Flushed before locking: the sink takes mu_ too, so waiting for delivery with it held could
    // deadlock.
    ctx_.bus.Flush();
    std::lock_guard lock(mu_);
    return events_;
  }

  bus::Context ctx_;
  std::mutex mu_;  // guards events_
  std::vector<std::string> events_;
};

TEST_F(ControlAppTest, RefusesEveryCloseUntilConfirmedThenAllowsIt) {
  App app;
  app.Startup(&ctx_, nullptr);
  EXPECT_TRUE(app.BeforeClose());
  EXPECT_TRUE(app.BeforeClose());
  app.ConfirmExit();
  EXPECT_FALSE(app.BeforeClose());
  EXPECT_FALSE(app.BeforeClose());
  auto events = Events();
  // One event for each of the two refused closes; the two after ConfirmExit add none.
  EXPECT_EQ(std::count(events.begin(), events.end(), std::string(kExitAppEvent.name)), 2);
  app.Shutdown();
}

TEST_F(ControlAppTest, FirstStartWritesEverySettingWithItsDefault) {
  App app;
  app.Startup(&ctx_, nullptr);
  // Read before Shutdown, so the defaults must have been written by Startup.
  std::ifstream in(util::GetSystemDataDirFullPath("Volara Control", {"config.toml"}));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("AutoPrintReportType = 'None'"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("EnabledSiusRankLink = false"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("SiusRankLinkPort = 4000"), std::string::npos) << text.str();
  app.Shutdown();
}

TEST_F(ControlAppTest, PageReadyIgnoresAMissingProjectAndTellsTheVersion) {
  App app;
  app.Startup(&ctx_, nullptr);
  app.DomReady({(tmp_ / "missing.voctl").string()});
  app.DomReady({});
  // Neither a missing project nor an unreachable release server shows anything at start-up.
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(app.GetVersion(), std::string("1.6.1/build.") + VOLARA_REVISION);
  // The same failed check asked for from the version dialog is told.
  app.CheckLatestVersion(true);
  EXPECT_EQ(Events().back(),
            "Notify:最新バージョンの情報を取得できません インターネット接続を確認してください");
  app.Suspend();
  EXPECT_EQ(Events().back(), "Notify:コンピュータが省電力モードになりました");
  app.Shutdown();
}

// True when something accepts connections on the loopback port.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST_F(ControlAppTest, EnabledLinkStartsAtPageReadyWithTheCommandLineProject) {
  const int port = testing::FreeLoopbackPort();
  // The folder must exist first, as ofstream creates the file but no directories.
  util::InitSystemDir("Volara Control");
  std::ofstream(util::GetSystemDataDirFullPath("Volara Control", {"config.toml"}))
      << "[DataLink]\nEnabledSiusRankLink = true\nSiusRankLinkPort = " << port << "\n";
  const auto project = tmp_ / "range.voctl";
  std::ofstream(project).close();  // an empty file is a new project

  App app;
  app.Startup(&ctx_, nullptr);
  // Startup has read the settings by now, yet the enabled link must wait for DomReady.
  EXPECT_FALSE(Accepts(port));
  app.DomReady({project.string(), "ignored"});
  EXPECT_TRUE(Accepts(port));
  auto events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "OpenedProject"), events.end());
  app.Shutdown();
  EXPECT_FALSE(Accepts(port));
  // The bus stays open until TearDown, so the event sent during Shutdown can still be collected.
  EXPECT_EQ(Events().back(), "ClosedProject");
}

}  // namespace
}  // namespace volara::control
