#include "lane/pkg/mqtt/mqtt_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/ope/ope.h"
#include "common/mqtt/test_util.h"
#include "common/testing/messaging_fixture.h"
#include "lane/pkg/mqtt/mqtt_event.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/target/target_api.h"
#include "lane/pkg/target/target_event.h"
#include "lane/tests/pty_target.h"

namespace volara::lane::mqttapi {
namespace {

using namespace std::chrono_literals;
using mqtt::testing::RawPeer;
using mqtt::testing::WaitUntil;

class LaneMessagingTest : public testing::MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    api_.SetContext(&ctx_);
    api_.InitHandler();
    ctx_.bus.Subscribe(kChangedBrokerStatus, [this](const std::string& s) { Record("status", 0, s); });
  }
  void TearDown() override {
    api_.Disconnect();
    MessagingTest::TearDown();
  }
  void ConnectLane(uint64_t n) {
    // Statuses arrive through the bus: on a reconnection the last one is still the old CONNECTED for a
    // while, so the wait is for two more at least, ending in a CONNECTED.
    const size_t before = Statuses().size();
    api_.Connect(n, "mqtt", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "", "", "");
    ASSERT_TRUE(WaitUntil([&] {
      auto s = Statuses();
      return s.size() >= before + 2 && s.back() == "CONNECTED";
    }));
  }
  size_t Count(RawPeer& peer, const std::string& topic) {
    size_t n = 0;
    for (const auto& m : peer.Messages()) n += m.topic == topic;
    return n;
  }

  MqttApi api_;
};

TEST_F(LaneMessagingTest, AnnouncesPublishesOncePerSecondAndTakesLaneConfig) {
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/7/#", 2));
  ConnectLane(7);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"DISCONNECTED", "CONNECTING", "CONNECTED"}));
  auto signal = peer.WaitFor("volara/v2/lane/monitor/7/new-target-signal");
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(entity::Decode<entity::NewTargetSignal>(signal->payload).CId, api_.ClientId());

  // Commands reach the lane once its subscriptions are live: the new-target signal comes after them.
  mqtt::ope::ChangeLaneConfigParameter p;
  p.TNum = 7;
  p.LName = "A-7";
  p.ShooterName = "山田 花子";
  p.StartNum = 42;
  p.Relay = "2";
  ASSERT_TRUE(peer.Publish("volara/v2/" + mqtt::ope::ChangeLaneConfigTopic(7), entity::Encode(p), 1));

  const std::string info_topic = "volara/v2/lane/monitor/7/target-info";
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& m : peer.Messages())
          if (m.topic == info_topic &&
              entity::Decode<entity::TargetInfo>(m.payload).ShooterName == "山田 花子")
            return true;
        return false;
      },
      5s));
  // Four more at one a second take three seconds at least, less what the first one was held up on its way;
  // a busy computer only makes it longer.
  size_t before = Count(peer, info_topic);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Count(peer, info_topic) >= before + 4; }, 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2400ms);
  auto last = entity::Decode<entity::TargetInfo>(peer.WaitFor(info_topic)->payload);
  EXPECT_EQ(last.TNum, 7u);
  EXPECT_EQ(last.LName, "A-7");
  EXPECT_EQ(last.StartNum, 42u);
  EXPECT_EQ(last.Relay, "2");
  EXPECT_EQ(last.Mode, "S");
  for (const auto& m : peer.Messages())
    if (m.topic == info_topic) {
      EXPECT_EQ(m.qos, 0);
    }
}

// A peer places a shot by the start number and accuracy of the lane's last information: a shot right after
// a change of shooter or event must follow an information that names them, whatever the beat.
TEST_F(LaneMessagingTest, AShotAfterAChangeOfShooterOrEventFollowsTheInformationNamingThem) {
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/6/#", 1));
  ConnectLane(6);
  ASSERT_TRUE(peer.WaitFor("volara/v2/lane/monitor/6/new-target-signal", 5s).has_value());

  mqtt::ope::ChangeLaneConfigParameter config;
  config.TNum = 6;
  config.StartNum = 1017;
  EmitRequested(&ctx_, kRequestedChangeLaneConfig, config);
  entity::Event event;
  event.ECd = "AR60";
  event.Config.Acc = "0.1";
  score::EmitResetEvent(&ctx_, event);
  entity::ConfirmedShot shot;
  shot.SId = "01JFIRSTAFTERTHECHANGE0000";
  score::EmitConfirmedLatestShot(&ctx_, shot);

  const std::string shot_topic = "volara/v2/lane/monitor/6/latest-shot";
  ASSERT_TRUE(WaitUntil([&] { return Count(peer, shot_topic) == 1; }, 5s));
  bool placed = false;
  for (const auto& m : peer.Messages()) {
    if (m.topic == shot_topic) break;
    if (m.topic != "volara/v2/lane/monitor/6/target-info") continue;
    const auto info = entity::Decode<entity::TargetInfo>(m.payload);
    placed = info.StartNum == 1017 && info.Acc == "0.1" && info.ECd == "AR60";
  }
  EXPECT_TRUE(placed) << "the shot went out before an information with its start number and accuracy";
}

TEST_F(LaneMessagingTest, SendsEveryAimingPointAndOneMore) {
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/3/trajectory", 2));
  ConnectLane(3);
  // Both true points and the first false one go out; the second false follows a point that was not
  // aiming and is held back.
  for (bool aiming : {true, true, false, false}) {
    entity::Trajectory t;
    t.Aiming = aiming;
    t.X = 100;
    target::EmitGeneratedTrajectory(&ctx_, t);
  }
  ctx_.bus.Flush();
  ASSERT_TRUE(WaitUntil([&] { return peer.Messages().size() >= 3; }, 5s));
  // Gives a fourth point, if one were wrongly sent, time to arrive before the exact count.
  std::this_thread::sleep_for(300ms);
  auto msgs = peer.Messages();
  ASSERT_EQ(msgs.size(), 3u);
  // The points were emitted without a number; the lane stamps its own.
  EXPECT_EQ(entity::Decode<entity::Trajectory>(msgs[0].payload).TNum, 3u);
  EXPECT_FALSE(entity::Decode<entity::Trajectory>(msgs[2].payload).Aiming);
}

// The lane at its target's pace, target to broker: a pseudo-terminal speaking BPT-216 lines, the link, the
// scoring engine and the messaging, as the program wires them.
class LaneLineRateTest : public LaneMessagingTest {
 protected:
  void SetUp() override {
    LaneMessagingTest::SetUp();
    engine_.SetContext(&ctx_);
    engine_.SetTargetNumber(4);
    engine_.InitHandler();
    engine_.ResetNoEvent("BP", "DECIMAL", true, 0);
    link_.SetContext(&ctx_);
    link_.InitHandler();
  }
  void TearDown() override {
    link_.Disconnect();
    LaneMessagingTest::TearDown();
    ctx_.bus.Close();  // before the engine and the link its subscribers call go
  }

  testing::PtyTarget target_;
  score::ScoreManagerApi engine_;
  target::TargetApi link_;
};

// However the serial reads cut the lines and however the points are handed on together, every aiming
// point reaches the broker once and in the target's order, the one point after aiming stops follows,
// and every shot goes out.
TEST_F(LaneLineRateTest, EveryPointReachesTheBrokerOnceInOrderAndEveryShotGoesOut) {
  ASSERT_TRUE(target_.Ok());
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/4/#", 1));
  ConnectLane(4);
  link_.Connect(target_.Path(), "BP216");

  auto line = [](int64_t x, const char* status) {
    return "9.50," + std::to_string(x) + ",-20,0,0," + status + "\r\n";
  };
  std::vector<int64_t> want_x;  // every point the broker must carry, in order (the idle point as 0)
  std::vector<int64_t> shot_x;
  const size_t bursts[] = {1, 2, 5, 13, 40};  // lines in one write: one read or several
  int64_t x = 1;
  for (int round = 0; round < 3; ++round) {
    std::string aim;
    for (int i = 0; i < 60; ++i) aim += line(x, "R"), want_x.push_back(x++);
    aim += line(x, "T"), want_x.push_back(x), shot_x.push_back(x++);
    for (int i = 0; i < 10; ++i) aim += line(x, "B"), want_x.push_back(x++);
    aim += "0.00,0,0,0,0,R,2.14\r\n";  // aiming stops: the target is ready again
    want_x.push_back(0);
    // Cut into bursts of different sizes, lines split across writes too.
    size_t at = 0;
    for (size_t i = 0; at < aim.size(); ++i) {
      const size_t n = std::min(aim.size() - at, bursts[i % std::size(bursts)] * 17 + i % 7);
      target_.Send(std::string_view(aim).substr(at, n));
      at += n;
    }
  }

  const std::string traj_topic = "volara/v2/lane/monitor/4/trajectory";
  const std::string shot_topic = "volara/v2/lane/monitor/4/latest-shot";
  ASSERT_TRUE(WaitUntil(
      [&] { return Count(peer, traj_topic) >= want_x.size() && Count(peer, shot_topic) >= 3; }, 20s))
      << Count(peer, traj_topic) << " points, " << Count(peer, shot_topic) << " shots";
  std::vector<int64_t> got_x, got_shot_x;
  for (const auto& m : peer.Messages()) {
    if (m.topic == traj_topic) {
      auto p = entity::Decode<entity::Trajectory>(m.payload);
      EXPECT_EQ(p.TNum, 4u);
      EXPECT_EQ(p.Aiming, p.X != 0);
      got_x.push_back(p.X);
    } else if (m.topic == shot_topic) {
      got_shot_x.push_back(entity::Decode<entity::ConfirmedShot>(m.payload).X);
    }
  }
  EXPECT_EQ(got_x, want_x);
  EXPECT_EQ(got_shot_x, shot_x);
}

TEST_F(LaneMessagingTest, LeavesWhenAnotherLaneTakesItsNumber) {
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/5/target-info", 0));
  ConnectLane(5);
  // Proves the publisher was running, so the silence checked at the end means it stopped and not
  // that it never began.
  ASSERT_TRUE(peer.WaitFor("volara/v2/lane/monitor/5/target-info", 3s).has_value());

  // The other lane announces itself under its own id: the broker passes no signal that names another.
  RawPeer other_lane(broker_.Port(), "lane-005-1");
  entity::NewTargetSignal other{5, "lane-005-1"};
  ASSERT_TRUE(
      other_lane.Publish("volara/v2/" + mqtt::monitor::NewTargetSignalTopic(5), entity::Encode(other), 1));
  ASSERT_TRUE(WaitUntil([&] { return Statuses().back() == "DISCONNECTED"; }, 5s));
  // The warning is emitted before the leaving thread starts, so it comes ahead of the DISCONNECTED
  // just waited for.
  auto notices = Notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().NotificationType, "warn");
  EXPECT_EQ(notices.back().Text,
            "同じ標的番号の新しい標的が同ブローカー上に接続されたため、ブローカーから切断します");
  size_t count = peer.Messages().size();
  // Longer than the one-second beat, so a publisher still alive would have sent at least once.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(peer.Messages().size(), count);  // the publisher stopped
}

TEST_F(LaneMessagingTest, ReconnectDoesNotDoubleThePublisher) {
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/9/target-info", 0));
  ConnectLane(9);
  // Connects again with no Disconnect between, leaving it to Connect to end the first session.
  ConnectLane(9);
  auto s = Statuses();
  // Each connect adds DISCONNECTED, CONNECTING and CONNECTED, so two give six; a retried attempt
  // may add more.
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(s.end() - 3, s.end()),
            (std::vector<std::string>{"DISCONNECTED", "CONNECTING", "CONNECTED"}));
  ASSERT_TRUE(peer.WaitFor("volara/v2/lane/monitor/9/target-info", 3s).has_value());
  size_t before = peer.Messages().size();
  std::this_thread::sleep_for(3100ms);
  // A window of 3.1 s holds three or four beats of one publisher; two side by side would send six
  // or more.
  EXPECT_LE(peer.Messages().size() - before, 4u);
}

TEST_F(LaneMessagingTest, AfterALostBrokerAnnouncesAgainTakesCommandsAndSendsNothingOld) {
  ConnectLane(8);
  auto count = [&](const std::string& s) {
    auto all = Statuses();
    return std::count(all.begin(), all.end(), s);
  };
  // Taken before the broker goes, so that a higher count can only come from a new attempt.
  const auto attempts = count("CONNECTING");
  broker_.Kill();
  // Lost: an error notice, then attempts every 2 s.
  ASSERT_TRUE(WaitUntil([&] { return count("CONNECTING") > attempts; }, 10s));
  auto notices = Notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().NotificationType, "error");
  EXPECT_TRUE(notices.back().Text.starts_with("ブローカー接続エラー:")) << notices.back().Text;

  // A shot confirmed while the broker is away is not sent later.
  entity::ConfirmedShot shot;
  shot.SId = "01JLOSTWHILEAWAY0000000000";
  // The session outlives the lost connection, so the handler still hands the shot to the client,
  // and it is the client that must drop it. The flush makes sure this has happened before the
  // broker returns.
  score::EmitConfirmedLatestShot(&ctx_, shot);
  ctx_.bus.Flush();

  // The broker is back before the next attempt; an observer is listening before the lane returns.
  const auto connected = count("CONNECTED");
  ASSERT_TRUE(broker_.Start());
  RawPeer peer(broker_.Port(), "observer");
  ASSERT_TRUE(peer.Subscribe("volara/v2/lane/monitor/8/#", 1));
  ASSERT_TRUE(WaitUntil([&] { return count("CONNECTED") > connected; }, 10s));
  auto signal = peer.WaitFor("volara/v2/lane/monitor/8/new-target-signal", 5s);
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(entity::Decode<entity::NewTargetSignal>(signal->payload).CId, api_.ClientId());

  // A command that takes effect now shows that the lane subscribed again after the reconnection,
  // not just that it announced itself.
  mqtt::ope::ChangeLaneConfigParameter p;
  p.TNum = 8;
  p.LName = "after-restart";
  ASSERT_TRUE(peer.Publish("volara/v2/" + mqtt::ope::ChangeLaneConfigTopic(8), entity::Encode(p), 1));
  ASSERT_TRUE(WaitUntil([&] { return api_.LatestTargetInfo().LName == "after-restart"; }, 5s));
  // Time for a shot held back in a queue to show up, since the next check expects none.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count(peer, "volara/v2/lane/monitor/8/latest-shot"), 0u);
}

}  // namespace
}  // namespace volara::lane::mqttapi
