#include "control/app/app.h"
#include "volara_revision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "common/util/paths.h"

namespace volara::control {
namespace {

class ControlAppTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    setenv("VOLARA_RELEASE_ENDPOINT", "http://127.0.0.1:9/", 1);
    ctx_.bus.SetFrontendSink([this](const std::string& name, const bus::Json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(name == "Notify" ? name + ":" + payload.value("text", "") : name);
    });
  }
  void TearDown() override {
    ctx_.bus.Close();
    unsetenv("VOLARA_RELEASE_ENDPOINT");
    SandboxedTest::TearDown();
  }
  std::vector<std::string> Events() {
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
  EXPECT_EQ(std::count(events.begin(), events.end(), std::string(kExitAppEvent)), 2);
  app.Shutdown();
}

TEST_F(ControlAppTest, FirstStartWritesEverySettingWithItsDefault) {
  App app;
  app.Startup(&ctx_, nullptr);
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
  for (const auto& e : Events()) EXPECT_NE(e, "OpenedProject");
  EXPECT_EQ(app.GetVersion(), std::string("1.6.1/build.") + VOLARA_REVISION);
  app.Suspend();
  EXPECT_EQ(Events().back(), "Notify:コンピュータが省電力モードになりました");
  app.Shutdown();
}

}  // namespace
}  // namespace volara::control
