#include "lane/app/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/mqtt/test_util.h"
#include "common/testing/broker_fixture.h"
#include "common/util/paths.h"
#include "lane/pkg/mqtt/mqtt_event.h"
#include "lane/pkg/score/resume_point.h"
#include "lane/pkg/shotlog/shot_log.h"
#include "lane/tests/pty_target.h"

namespace volara::lane {
namespace {

using namespace std::chrono_literals;
using mqtt::testing::RawPeer;
using mqtt::testing::WaitUntil;

// One lane program without its window: the shell's start-up and front-end-ready steps on a config.toml
// written beforehand, against our broker and a pseudo-terminal target.
class LaneShellTest : public testing::BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    // The release check must fail at once instead of going out to the network.
    ::setenv("VOLARA_RELEASE_ENDPOINT",
             ("http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VOLARA_RELEASE_ENDPOINT");
    BrokerTest::TearDown();
  }
  void WriteConfig(const std::string& text) {
    util::InitSystemDir(entity::kAppLane);
    std::ofstream(util::GetSystemDataDirFullPath(entity::kAppLane, {"config.toml"}), std::ios::binary)
        << text;
  }
  std::string BrokerTable(const std::string& host, int port, int tnum) {
    return "[Broker]\nProtocol = \"mqtt\"\nHost = \"" + host + "\"\nPort = " + std::to_string(port) +
           "\nTargetNumber = " + std::to_string(tnum) + "\n";
  }
};

// The statuses one program run reported, from start-up to shutdown.
struct LaneRun {
  std::mutex mu;
  std::vector<std::string> statuses;
  std::vector<bus::NotificationData> notes;
  std::vector<mqtt::ope::ChangeLaneConfigParameter> lane_configs;  // as the screen hears them
  bus::Context ctx;
  App app;

  LaneRun() {
    ctx.bus.Subscribe(mqttapi::kChangedBrokerStatus, [this](const std::string& s) {
      std::lock_guard lock(mu);
      statuses.push_back(s);
    });
    ctx.bus.Subscribe(bus::kNotifyEvent, [this](const bus::NotificationData& n) {
      std::lock_guard lock(mu);
      notes.push_back(n);
    });
    ctx.bus.Subscribe(kRequestedChangeLaneConfig, [this](const mqtt::ope::ChangeLaneConfigParameter& c) {
      std::lock_guard lock(mu);
      lane_configs.push_back(c);
    });
    app.Startup(&ctx, nullptr);
    app.DomReady();
  }
  ~LaneRun() {
    app.Shutdown();
    ctx.bus.Flush();
  }
  bool Saw(const std::string& s) {
    std::lock_guard lock(mu);
    return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
  }
};

TEST_F(LaneShellTest, ConnectsToTheBrokerAtStartOnlyWhenConfiguredAndComplete) {
  const int port = broker_.Port();
  const struct {
    const char* what;
    bool auto_connect;
    std::string broker;
  } cases[] = {
      {"not asked to", false, BrokerTable("127.0.0.1", port, 3)},
      {"no host", true, BrokerTable("", port, 3)},
      {"target number 0", true, BrokerTable("127.0.0.1", port, 0)},
      {"port 0", true, BrokerTable("127.0.0.1", 0, 3)},
  };
  for (const auto& c : cases) {
    WriteConfig(std::string("[Connection]\nAutoConnectToBroker = ") + (c.auto_connect ? "true" : "false") +
                "\n" + c.broker);
    LaneRun run;
    std::this_thread::sleep_for(500ms);
    run.ctx.bus.Flush();
    EXPECT_FALSE(run.Saw("CONNECTING")) << c.what;
    EXPECT_EQ(run.app.Mqtt().GetBrokerStatus(), "DISCONNECTED") << c.what;
  }
}

TEST_F(LaneShellTest, StartsInFreePracticeConnectedToTargetAndBrokerUnderItsNumber) {
  testing::PtyTarget target;
  ASSERT_TRUE(target.Ok());
  WriteConfig(
      "[Connection]\nAutoConnectToBroker = true\nAutoConnectToTarget = true\n"
      "[Application]\nDefaultTargetType = \"Rifle_10m\"\nDefaultAcc = \"DECIMAL\"\nDefaultSeriesesLen = 2\n"
      "[Target]\nComPort = \"" +
      target.Path() + "\"\nTargetHardware = \"BP216\"\n" + BrokerTable("127.0.0.1", broker_.Port(), 12));
  RawPeer peer(broker_.Port(), "range-officer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/12/#", 1));

  LaneRun run;
  ASSERT_TRUE(WaitUntil([&] { return run.app.Mqtt().GetBrokerStatus() == "CONNECTED"; }));
  ASSERT_TRUE(WaitUntil([&] { return run.app.Target().Connected(); }));
  EXPECT_EQ(run.app.Target().Mode(), "S");
  auto event = run.app.Score().GetEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->ECd, "");
  EXPECT_EQ(event->Config.TargetType, "Rifle_10m");
  EXPECT_EQ(event->Config.Acc, "DECIMAL");
  EXPECT_EQ(event->Config.Serieses.size(), 2u);

  // The engine numbers its shots with the configured target number.
  run.app.Score().InsertZero("S");
  auto shot = peer.WaitFor("volara/v2/lane/monitor/12/latest-shot", 5s);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(entity::Decode<entity::ConfirmedShot>(shot->payload).TNum, 12u);
  auto info = peer.WaitFor("volara/v2/lane/monitor/12/target-info", 5s);
  ASSERT_TRUE(info.has_value());
  auto ti = entity::Decode<entity::TargetInfo>(info->payload);
  EXPECT_EQ(ti.TNum, 12u);
  EXPECT_EQ(ti.TargetType, "Rifle_10m");
  EXPECT_EQ(ti.Mode, "S");
}

entity::Event MatchEvent(uint64_t shots) {
  entity::Event e;
  e.ECd = "AR/60";
  e.EventName = "10m Air Rifle";
  e.Config.Stages = {{"st1", "Match"}};
  e.Config.Serieses = {{"m1", shots, "st1"}};
  e.Config.TargetType = "Rifle_10m";
  e.Config.Acc = "DECIMAL";
  e.Config.InnerTenScore = 1040;
  return e;
}

// A lane stopped in the middle of an event (killed, power cut) takes the event back at its next start,
// before it reads the target: the shots fired meanwhile belong to that event, in the same log.
TEST_F(LaneShellTest, AnUnfinishedEventIsResumedAtTheNextStart) {
  testing::PtyTarget target;
  ASSERT_TRUE(target.Ok());
  WriteConfig(
      "[Connection]\nAutoConnectToBroker = true\nAutoConnectToTarget = true\n"
      "[Target]\nComPort = \"" +
      target.Path() + "\"\nTargetHardware = \"BP216\"\n" + BrokerTable("127.0.0.1", broker_.Port(), 5));
  std::string sequence;
  {
    RawPeer range(broker_.Port(), "range-officer");
    LaneRun run;
    ASSERT_TRUE(WaitUntil([&] { return run.app.Target().Connected(); }));
    // The lane subscribes before it publishes, and the broker keeps one client's order: once its target
    // information is here, its commands are listened to.
    ASSERT_TRUE(range.Subscribe("volara/v2/lane/monitor/5/target-info", 1));
    ASSERT_TRUE(range.WaitFor("volara/v2/lane/monitor/5/target-info").has_value());
    // The shooter is set before the event (as a lane move does) and changed while it runs: the
    // resume point keeps the latest, down to a change of the relay alone. Without a relay the command is
    // an older control's, which leaves the key out.
    const auto set_shooter = [&](const std::string& name, const std::string& relay = "") {
      range.Publish("volara/v2/lane/ope/5/change-lane-config",
                    R"({"tNum":5,"lName":"East 5","startNum":1234,"shooterName":")" + name +
                        R"(","shooterNation":"JPN")" + (relay.empty() ? "" : R"(,"relay":")" + relay + '"') +
                        "}");
      return WaitUntil([&] {
        run.ctx.bus.Flush();
        const auto info = run.app.Mqtt().LatestTargetInfo();
        return info.ShooterName == name && info.Relay == relay;
      });
    };
    ASSERT_TRUE(set_shooter("Aiko"));
    run.app.Score().ResetEvent(MatchEvent(10));
    ASSERT_TRUE(score::LoadResumePoint().has_value());
    ASSERT_TRUE(score::LoadResumePoint()->lane_config.has_value());
    EXPECT_EQ(score::LoadResumePoint()->lane_config->ShooterName, "Aiko");
    ASSERT_TRUE(set_shooter("Aiko Sato"));
    run.app.Target().ChangeTargetMode("R");
    for (int i = 0; i < 3; ++i) target.Send("9.80,1,2,0,0,T\r\n");
    ASSERT_TRUE(WaitUntil([&] { return run.app.Score().GetShotList().size() == 3; }));
    ASSERT_TRUE(WaitUntil([&] {  // the mode reaches the resume point through the bus
      run.ctx.bus.Flush();
      return score::LoadResumePoint().has_value() && score::LoadResumePoint()->mode == "R";
    }));
    ASSERT_TRUE(score::LoadResumePoint()->lane_config.has_value());
    EXPECT_EQ(score::LoadResumePoint()->lane_config->ShooterName, "Aiko Sato");
    ASSERT_TRUE(set_shooter("Aiko Sato", "2"));
    EXPECT_EQ(score::LoadResumePoint()->lane_config->Relay, "2");
    sequence = run.app.Score().SequenceCode();
  }
  target.Drain();
  target.Send("10.40,3,4,0,0,T\r\n");  // fired while the lane was down

  RawPeer peer(broker_.Port(), "range-officer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/5/#", 1));
  LaneRun run;
  auto event = run.app.Score().GetEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->ECd, "AR/60");
  EXPECT_EQ(run.app.Score().SequenceCode(), sequence);
  EXPECT_EQ(run.app.Target().Mode(), "R");
  ASSERT_TRUE(WaitUntil([&] { return run.app.Score().GetShotList().size() == 4; }));
  const auto shots = run.app.Score().GetShotList();
  EXPECT_EQ(shots[3].OScore, 1040u);
  EXPECT_EQ(shots[3].Mode, "R");
  EXPECT_EQ(shots[3].MShotNum, 4u);
  // One log holds the whole event. The list answers from memory while the record is still being synced
  // (only the announcement waits for the disk), so the file is read until the record is there.
  EXPECT_TRUE(WaitUntil([&] { return score::LoadShotLog(score::ShotLogFileName(sequence)).size() == 4u; }));
  EXPECT_EQ(score::ListShotLogList().size(), 1u);
  // The range hears of the restored log once the lane is on the broker, the shooter at once.
  auto restored = peer.WaitFor("volara/v2/lane/monitor/5/log-restored", 10s);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(entity::Decode<entity::LogRestoredInfo>(restored->payload).TNum, 5u);
  // The same shooter, without the range sending it again: on the broker and for the screen.
  auto info = peer.WaitFor("volara/v2/lane/monitor/5/target-info", 10s);
  ASSERT_TRUE(info.has_value());
  const auto ti = entity::Decode<entity::TargetInfo>(info->payload);
  EXPECT_EQ(ti.LName, "East 5");
  EXPECT_EQ(ti.StartNum, 1234u);
  EXPECT_EQ(ti.ShooterName, "Aiko Sato");
  EXPECT_EQ(ti.ShooterNation, "JPN");
  EXPECT_EQ(ti.Relay, "2");
  EXPECT_EQ(ti.ECd, "AR/60");
  {
    std::lock_guard lock(run.mu);
    ASSERT_EQ(run.lane_configs.size(), 1u);
    EXPECT_EQ(run.lane_configs[0].ShooterName, "Aiko Sato");
    EXPECT_EQ(run.lane_configs[0].Relay, "2");
  }
  run.ctx.bus.Flush();
  std::lock_guard lock(run.mu);
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes[0].Text, "前回終了していない競技を復元しました");
}

TEST_F(LaneShellTest, AFinishedOrResetLaneStartsInFreePractice) {
  WriteConfig("");
  for (bool finish : {true, false}) {
    {
      LaneRun run;
      run.app.Score().ResetEvent(MatchEvent(2));
      run.app.Score().InsertZero("R");
      if (finish) {
        run.app.Score().InsertZero("R");  // the second of two: finished
      } else {
        run.app.Score().ResetNoEvent("BP", "RING", true, 0);  // reset from the lane's screen
      }
    }
    EXPECT_FALSE(score::LoadResumePoint().has_value()) << finish;
    LaneRun run;
    auto event = run.app.Score().GetEvent();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->ECd, "") << finish;
    EXPECT_TRUE(run.app.Score().GetShotList().empty()) << finish;
    EXPECT_EQ(run.app.Target().Mode(), "S");
  }
}

}  // namespace
}  // namespace volara::lane
