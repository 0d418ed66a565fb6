// The match clock end to end on the lane side: control's retained command through a real broker, the
// lane's messaging, clock and scoring engine on one bus, and what the lane reports back.

#include "common/mqtt/monitor/match_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/mqtt/ope/match_clock.h"
#include "common/mqtt/test_util.h"
#include "common/testing/messaging_fixture.h"
#include "lane/pkg/clock/clock_event.h"
#include "lane/pkg/clock/match_clock_api.h"
#include "lane/pkg/mqtt/mqtt_api.h"
#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/shotlog/late_log.h"
#include "lane/pkg/shotlog/shot_log.h"
#include "lane/pkg/target/decoder.h"

namespace volara::lane {
namespace {

using namespace std::chrono_literals;
using mqtt::monitor::MatchClockInfo;
using mqtt::ope::MatchClockParameter;
using mqtt::testing::RawPeer;
using mqtt::testing::WaitUntil;

constexpr uint64_t kLane = 6;

entity::Time In(std::chrono::milliseconds ms) {
  const auto now = entity::Time::Now();
  return entity::Time(now.Instant() + ms, now.OffsetSeconds());
}

class MatchClockTest : public testing::MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    control_ = mqtt::testing::ConnectedClient(mqtt::testing::LocalConfig(broker_.Port()));
    peer_.emplace(broker_.Port(), "peer");
    clock::HandleChangedMatchClock(
        &ctx_, [this](const entity::MatchClock& c) { Record("clock", 0, c.State + " " + c.Name); });
    score_.SetContext(&ctx_);
    clock_.SetContext(&ctx_);
    mqtt_.SetContext(&ctx_);
    score_.InitHandler();
    clock_.InitHandler();
    mqtt_.InitHandler();
    score_.SetTargetNumber(kLane);
    score_.ResetNoEvent(entity::kTargetPistol, entity::kAccDecimal, false, 0);
  }
  void TearDown() override {
    mqtt_.Disconnect();
    MessagingTest::TearDown();
  }
  // As control sends it: retained.
  void Send(const MatchClockParameter& p) { mqtt::ope::RequestMatchClock(control_, p); }
  void ConnectLane() {
    mqtt_.Connect(kLane, "mqtt", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "", "", "");
  }
  // Whether the lane reported a clock that satisfies `pred`.
  bool ReportedClock(const std::function<bool(const MatchClockInfo&)>& pred) {
    return WaitUntil(
        [&] {
          for (const auto& m : peer_->Messages())
            if (m.topic == "volara/v2/lane/monitor/6/match-clock" &&
                pred(entity::Decode<MatchClockInfo>(m.payload)))
              return true;
          return false;
        },
        10s);
  }
  entity::ConfirmedShot Fire() {
    auto [id, time] = target::CreateShotId();
    entity::OriginalShot raw;
    raw.SId = id;
    raw.Timestamp = time;
    raw.OScore = 1000;
    raw.Mode = entity::kModeMatch;
    score_.ConfirmShot(raw);
    return score_.GetShotList().back();
  }

  // Every "ChangedMatchClock": state and name.
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (const auto& c : Events("clock")) out.push_back(c.payload.get<std::string>());
    return out;
  }

  std::atomic<int> tones_{0};
  score::ScoreManagerApi score_;
  clock::MatchClockApi clock_{[this] { ++tones_; }};
  mqttapi::MqttApi mqtt_;
  mqtt::Client control_;  // made once the broker runs
  std::optional<RawPeer> peer_;
};

TEST_F(MatchClockTest, LaneStartedMidPeriodShowsTheTimeLeftAndIgnoresBrokenOrForeignCommands) {
  ASSERT_TRUE(peer_->Subscribe("volara/v2/lane/monitor/6/match-clock", 0));
  // The period was started before the lane came up: 90 s of 120 left.
  Send({kLane, "準備・試射", "RUNNING", 120, In(90s), 0});
  ConnectLane();
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "RUNNING"; }, 10s));
  const auto c = clock_.GetMatchClock();
  EXPECT_EQ(c.Name, "準備・試射");
  EXPECT_EQ(c.Length, 120);
  EXPECT_GT(c.Remaining, 80'000);
  EXPECT_LE(c.Remaining, 90'000);
  EXPECT_TRUE(ReportedClock([](const MatchClockInfo& r) {
    return r.TNum == kLane && r.State == "RUNNING" && r.Name == "準備・試射" && r.Length == 120 &&
           r.Remaining > 80'000 && r.Remaining <= 90'000;
  }));

  // Nonsense and commands for another lane change nothing.
  Send({kLane, "本射", "RUNNING", -60, In(60s), 0});
  Send({kLane, "本射", "HURRY", 60, In(60s), 0});
  Send({kLane, "本射", "RUNNING", 60, In(-5s), 0});
  ASSERT_TRUE(peer_->Publish("volara/v2/" + mqtt::ope::MatchClockTopic(kLane),
                             entity::Encode(MatchClockParameter{kLane + 1, "本射", "STOPPED", 0, {}, 0}), 1));
  // Then a proper one: the commands arrive in order, so once it is applied the others were seen and none
  // of them changed the clock.
  Send({kLane, "本射", "PAUSED", 3000, {}, 1'234'000});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "PAUSED"; }, 10s));
  EXPECT_EQ(clock_.GetMatchClock().Remaining, 1'234'000);
  ctx_.bus.Flush();
  EXPECT_EQ(Changes(), (std::vector<std::string>{"RUNNING 準備・試射", "PAUSED 本射"}));
}

TEST_F(MatchClockTest, PauseHoldsTheTimeAndResumeCountsOnFromIt) {
  ASSERT_TRUE(peer_->Subscribe("volara/v2/lane/monitor/6/match-clock", 0));
  ConnectLane();
  Send({kLane, "本射", "RUNNING", 4500, In(4'400s), 0});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "RUNNING"; }, 10s));
  Send({kLane, "本射", "PAUSED", 4500, {}, 4'000'000});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "PAUSED"; }, 10s));
  EXPECT_EQ(clock_.GetMatchClock().Remaining, 4'000'000);
  EXPECT_TRUE(
      ReportedClock([](const MatchClockInfo& r) { return r.State == "PAUSED" && r.Remaining == 4'000'000; }));
  Send({kLane, "本射", "RUNNING", 4500, In(4'000s), 0});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "RUNNING"; }, 10s));
  EXPECT_GT(clock_.GetMatchClock().Remaining, 3'990'000);
  Send({kLane, "", "STOPPED", 0, {}, 0});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "STOPPED"; }, 10s));
  EXPECT_TRUE(ReportedClock([](const MatchClockInfo& r) { return r.State == "STOPPED"; }));
  // No warning was due in any of this.
  EXPECT_EQ(tones_.load(), 0);
}

TEST_F(MatchClockTest, ShotsAfterTheEndAreMarkedNotChangedAndTheEndSoundsOnce) {
  ASSERT_TRUE(peer_->Subscribe("volara/v2/lane/monitor/6/match-clock", 0));
  ConnectLane();
  Send({kLane, "本射", "RUNNING", 2, In(1500ms), 0});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "RUNNING"; }, 10s));
  ctx_.bus.Flush();  // the engine has the clock too
  Fire();
  EXPECT_TRUE(score_.LateShotIds().empty());
  ASSERT_TRUE(WaitUntil([&] { return tones_.load() == 1; }, 10s));  // the end; the warnings were already past
  EXPECT_EQ(clock_.GetMatchClock().Remaining, 0);
  const auto after = Fire();
  EXPECT_EQ(score_.LateShotIds(), std::vector<std::string>{after.SId});
  EXPECT_EQ(after.CScore, 1000u);
  EXPECT_EQ(after.MShotNum, 2u);  // counted as any other shot
  // The mark is in the shot log (so it survives a restore), and the lane reports it with its clock.
  const auto log = score::ShotLogFileName(score_.SequenceCode());
  EXPECT_EQ(score::LoadShotLog(log).size(), 2u);
  EXPECT_EQ(score::LoadLateShotIds(log), std::vector<std::string>{after.SId});
  EXPECT_TRUE(ReportedClock(
      [&](const MatchClockInfo& r) { return r.LateShots == std::vector<std::string>{after.SId}; }));
  // Stopping the clock ends the marking.
  Send({kLane, "", "STOPPED", 0, {}, 0});
  ASSERT_TRUE(WaitUntil([&] { return clock_.GetMatchClock().State == "STOPPED"; }, 10s));
  ctx_.bus.Flush();
  Fire();
  EXPECT_EQ(score_.LateShotIds().size(), 1u);
  EXPECT_EQ(tones_.load(), 1);
}

}  // namespace
}  // namespace volara::lane
