/*
 * Checks the lane monitor topics from both ends, against the fixture's broker. One test publishes
 * through the module's functions while a raw peer watches; the other subscribes through them while
 * a raw peer plays the lane. The raw side uses QoS 2 in both, because MQTT delivers at the lower
 * of the published and the subscribed level, so the level that arrives is the one the code under
 * test chose.
 */
#include "common/mqtt/monitor/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "common/mqtt/test_names.h"
#include "common/testing/broker_fixture.h"

namespace volara::mqtt::monitor {
namespace {

class MonitorTest : public volara::testing::BrokerTest {};

TEST_F(MonitorTest, EachKindTravelsOnItsOwnTopicWithItsQoS) {
  RawPeer peer(broker_.Port());
  // Subscribed before anything is published, as an ordinary message goes only to the subscriptions
  // the broker already holds.
  ASSERT_TRUE(peer.Subscribe("volara/v2/#", 2));
  Client lane = ConnectedClient(LocalConfig(broker_.Port(), kClientLane, 12));
  ASSERT_TRUE(lane.Valid());

  entity::ConfirmedShot shot;
  shot.TNum = 12;
  shot.SId = "01HZX";
  // The signal carries the publishing client's own id; with another id in it the broker would not
  // pass it on and the last wait below would fail.
  entity::NewTargetSignal signal{12, GetClientId(lane)};
  PublishTargetInfo(lane, 12, entity::TargetInfo{.TNum = 12});
  PublishLatestShot(lane, 12, shot);
  PublishEventScore(lane, 12, entity::EventScore{.TNum = 12});
  PublishDisabledStatus(lane, 12, shot);
  PublishLogRestored(lane, 12, entity::LogRestoredInfo{12});
  PublishTrajectory(lane, 12, entity::Trajectory{.TNum = 12});
  PublishNewTargetSignal(lane, 12, signal);

  // Topic, QoS and payload of each publication. An empty payload string means that the content is
  // not compared for that kind.
  const std::tuple<const char*, int, std::string> expected[] = {
      {"volara/v2/lane/monitor/12/target-info", 0, ""},
      {"volara/v2/lane/monitor/12/latest-shot", 1, entity::Encode(shot)},
      {"volara/v2/lane/monitor/12/event-score", 1, ""},
      {"volara/v2/lane/monitor/12/disabled-status", 1, entity::Encode(shot)},
      {"volara/v2/lane/monitor/12/log-restored", 1, R"({"tNum":12})"},
      {"volara/v2/lane/monitor/12/trajectory", 0, ""},
      {"volara/v2/lane/monitor/12/new-target-signal", 1, entity::Encode(signal)},
  };
  for (const auto& [topic, qos, payload] : expected) {
    auto got = peer.WaitFor(topic);
    ASSERT_TRUE(got) << topic;
    EXPECT_EQ(got->qos, qos) << topic;
    EXPECT_FALSE(got->retained) << topic;
    if (!payload.empty()) {
      EXPECT_EQ(got->payload, payload) << topic;
    }
  }
  Disconnect(lane);
}

TEST_F(MonitorTest, SubscribersGetDecodedRecordsAtTheirQoS) {
  LogCapture log;
  Client control = ConnectedClient(LocalConfig(broker_.Port()));
  ASSERT_TRUE(control.Valid());

  // Guards seen, info_seen and score_seen, which the subscription handlers write while the test
  // body reads them.
  std::mutex mu;
  std::vector<std::string> seen;
  entity::TargetInfo info_seen;
  entity::EventScore score_seen;
  // Takes mu itself, so a handler must have let go of the lock before it calls this; std::mutex
  // cannot be locked twice by one thread.
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(what));
  };
  // The record is stored before the note is made. The test waits on the number of notes, so once
  // "target-info" is counted, info_seen is already filled.
  ASSERT_TRUE(SubscribeTargetInfo(control, 3, [&](const entity::TargetInfo& i) {
    {
      std::lock_guard lock(mu);
      info_seen = i;
    }
    note("target-info");
  }));
  ASSERT_TRUE(
      SubscribeLatestShot(control, 3, [&](const entity::ConfirmedShot& s) { note("latest-shot " + s.SId); }));
  ASSERT_TRUE(SubscribeEventScore(control, 3, [&](const entity::EventScore& s) {
    {
      std::lock_guard lock(mu);
      score_seen = s;
    }
    note("event-score");
  }));
  ASSERT_TRUE(SubscribeDisabledStatus(control, 3, [&](const entity::ConfirmedShot& s) {
    note("disabled-status " + std::to_string(s.Disabled));
  }));
  ASSERT_TRUE(SubscribeLogRestored(
      control, 3, [&](const entity::LogRestoredInfo& i) { note("log-restored " + std::to_string(i.TNum)); }));
  ASSERT_TRUE(SubscribeTrajectory(
      control, 3, [&](const entity::Trajectory& t) { note("trajectory " + std::to_string(t.X)); }));
  ASSERT_TRUE(SubscribeNewTargetSignal(
      control, 3, [&](const entity::NewTargetSignal& s) { note("new-target-signal " + s.CId); }));
  // Has to come before the first publication below, or a message could reach the broker ahead of
  // the subscription meant to receive it.
  ASSERT_TRUE(SyncSubscriptions(control));

  // A foreign lane sends everything at QoS 2, so what arrives shows the QoS each subscription asked for. It
  // connects under the id its new-target signal names, as the broker passes no signal that names another.
  RawPeer lane(broker_.Port(), "lane-003-42");
  // Kind, payload and the QoS expected on arrival. Two payloads are broken on purpose: "not json
  // at all" must still reach its handler as an empty record, and the text "three" in a number
  // field must read as 0.
  const std::tuple<const char*, const char*, int> sent[] = {
      {"target-info", R"({"tNum":3,"lName":"L3","timestamp":"2001-01-01T00:00:00Z"})", 0},
      {"latest-shot", R"({"tNum":3,"sId":"A1"})", 1},
      {"event-score", "not json at all", 1},
      {"disabled-status", R"({"tNum":3,"disabled":true})", 1},
      {"log-restored", R"({"tNum":"three"})", 1},
      {"trajectory", R"({"tNum":3,"x":-250})", 0},
      {"new-target-signal", R"({"tNum":3,"cId":"lane-003-42"})", 1},
  };
  // Taken before the first publication. A timestamp not earlier than this can only have been set
  // on arrival, since the payload itself says 2001.
  auto before = entity::Time::Now();
  for (const auto& [kind, payload, qos] : sent)
    ASSERT_TRUE(lane.Publish(std::string("volara/v2/lane/monitor/3/") + kind, payload, 2));
  // Another lane's number is not ours.
  ASSERT_TRUE(lane.Publish("volara/v2/lane/monitor/33/latest-shot", R"({"sId":"other"})", 2));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return seen.size() == std::size(sent);
  }));
  // One more exchange before the comparison gives a message for lane 33 that wrongly matched lane
  // 3 a chance to show up in seen.
  ASSERT_TRUE(SyncSubscriptions(control));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"target-info", "latest-shot A1", "event-score",
                                              "disabled-status 1", "log-restored 0", "trajectory -250",
                                              "new-target-signal lane-003-42"}));
    EXPECT_EQ(info_seen.LName, "L3");
    EXPECT_FALSE(info_seen.Timestamp < before) << "arrival time, not the lane's clock";
    // score_seen also starts out empty, so these two lines only show that nothing was filled in;
    // the "event-score" entry in seen is what proves the handler ran.
    EXPECT_EQ(score_seen.TNum, 0u);
    EXPECT_TRUE(score_seen.Series.empty());
  }
  // The handlers are not told the QoS, so it is read from the log line written for each received
  // message.
  auto received = log.Lines("Mqtt message is received.");
  for (const auto& [kind, payload, qos] : sent) {
    std::string topic = std::string("volara/v2/lane/monitor/3/") + kind;
    auto it =
        std::find_if(received.begin(), received.end(), [&](const auto& j) { return j["Topic"] == topic; });
    ASSERT_NE(it, received.end()) << topic;
    EXPECT_EQ((*it)["QoS"], qos) << topic;
  }

  // Six of the seven kinds are dropped. The one kept is also the last in the sent table, so its
  // arrival marks the end of the second round.
  UnsbscribeTargetInfo(control, 3);
  UnsbscribeLatestShot(control, 3);
  UnsbscribeEventScore(control, 3);
  UnsbscribeDisabledStatus(control, 3);
  UnsbscribeLogRestored(control, 3);
  UnsbscribeTrajectory(control, 3);
  ASSERT_TRUE(SyncSubscriptions(control));
  for (const auto& [kind, payload, qos] : sent)
    ASSERT_TRUE(lane.Publish(std::string("volara/v2/lane/monitor/3/") + kind, payload, 2));
  // Seven notes from the first round plus one from the second make eight.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return seen.size() == std::size(sent) + 1;  // only the new-target signal is still subscribed
  }));
  // The count is checked again after this exchange, because the wait above could have ended at
  // eight just before a message of a dropped kind came in.
  ASSERT_TRUE(SyncSubscriptions(control));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.size(), std::size(sent) + 1);
  EXPECT_EQ(seen.back(), "new-target-signal lane-003-42");
  Disconnect(control);
}

}  // namespace
}  // namespace volara::mqtt::monitor
