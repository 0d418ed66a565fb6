/*
 * Checks the lane commands in two steps: first the JSON each record turns into, then the whole way
 * from the Request functions through a broker to the Listen functions of two lanes. A raw observer
 * sees the QoS of each command as sent, and the captured log gives the QoS of each subscription.
 * The handlers of both lanes write to lists under one mutex, and the test body waits on the length
 * of a list before it reads the contents.
 */
#include "common/mqtt/ope/ope.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/mqtt/test_names.h"
#include "common/testing/broker_fixture.h"

namespace volara::mqtt::ope {
namespace {

TEST(OpeRecordTest, KeysAreTheWireNames) {
  // The records are filled by position, so the order of their fields matters here as well as in
  // the JSON. Each value differs from the others, so two swapped fields would show.
  ChangeLaneConfigParameter lane{4, "Lane A", 12, "Kim", "KOR", "2"};
  EXPECT_EQ(
      entity::Encode(lane),
      R"({"tNum":4,"lName":"Lane A","startNum":12,"shooterName":"Kim","shooterNation":"KOR","relay":"2"})");
  EXPECT_EQ(entity::Encode(ChangeDisabledStatusParameter{4, "S1", true}),
            R"({"tNum":4,"sId":"S1","disabled":true})");
  EXPECT_EQ(entity::Encode(ChangeExtrashotStatusParameter{4, "S1", true}),
            R"({"tNum":4,"sId":"S1","extra":true})");
  EXPECT_EQ(entity::Encode(ChangeTargetModeParameter{4, "R"}), R"({"tNum":4,"mode":"R"})");
  EXPECT_EQ(entity::Encode(InsertZeroParameter{4, "S"}), R"({"tNum":4,"mode":"S"})");
  EXPECT_EQ(entity::Encode(ReadyExtrashotParameter{4, true}), R"({"tNum":4,"ready":true})");
  EXPECT_EQ(entity::Encode(RestoreLogParameter{4, "20240101"}), R"({"tNum":4,"logName":"20240101"})");
  // Only the beginning is compared, as the event has further fields after its code. A default
  // record still writes its number and an empty code instead of leaving them out.
  EXPECT_TRUE(entity::Encode(ChangeEventParameter{}).starts_with(R"({"tNum":0,"event":{"eCd":"")"));
  EXPECT_EQ(entity::Encode(InsertShotListParameter{4, {}}), R"({"tNum":4,"shotList":[]})");

  auto null_list = entity::Decode<InsertShotListParameter>(R"({"tNum":4,"shotList":null})");
  EXPECT_EQ(null_list.TNum, 4u);
  EXPECT_TRUE(null_list.ShotList.empty());
}

class OpeTest : public volara::testing::BrokerTest {};

TEST_F(OpeTest, CommandsReachOnlyTheAddressedLaneWithTheirQoS) {
  // Created before the clients, because the subscription lines checked at the end are logged while
  // the lanes subscribe.
  LogCapture log;
  RawPeer observer(broker_.Port());
  ASSERT_TRUE(observer.Subscribe("volara/v2/lane/ope/#", 2));
  Client control = ConnectedClient(LocalConfig(broker_.Port()));
  Client lane4 = ConnectedClient(LocalConfig(broker_.Port(), kClientLane, 4));
  // 40 begins with the digit 4, so a comparison by text prefix would hand lane 4's commands to
  // this lane too.
  Client lane40 = ConnectedClient(LocalConfig(broker_.Port(), kClientLane, 40));
  ASSERT_TRUE(control.Valid() && lane4.Valid() && lane40.Valid());

  std::mutex mu;
  std::vector<std::string> seen4;
  std::vector<std::string> seen40;
  // Returns nothing, as ASSERT_TRUE requires. A failed assertion inside leaves only this lambda,
  // not the test.
  auto listen_all = [&](const Client& lane, uint64_t t_num, std::vector<std::string>& seen) {
    // Captures the list and the mutex by reference. Both belong to the test body, so they are
    // still there when a handler runs after listen_all has returned.
    auto note = [&mu, &seen](std::string what) {
      std::lock_guard lock(mu);
      seen.push_back(std::move(what));
    };
    // The handlers copy note with [=], since note is a local of listen_all and a reference to it
    // would dangle by the time a command arrives.
    ASSERT_TRUE(ListenChangeDisabledStatus(lane, t_num, [=](const ChangeDisabledStatusParameter& p) {
      note("disabled " + p.SId + " " + std::to_string(p.Disabled));
    }));
    ASSERT_TRUE(
        ListenChangeEvent(lane, t_num, [=](const ChangeEventParameter& p) { note("event " + p.Event.ECd); }));
    ASSERT_TRUE(ListenChangeExtrashotStatus(lane, t_num, [=](const ChangeExtrashotStatusParameter& p) {
      note("extra " + p.SId + " " + std::to_string(p.Extra));
    }));
    ASSERT_TRUE(ListenChangeLaneConfig(lane, t_num, [=](const ChangeLaneConfigParameter& p) {
      note("lane-config " + p.ShooterName + " " + std::to_string(p.StartNum));
    }));
    ASSERT_TRUE(ListenChangeTargetMode(lane, t_num,
                                       [=](const ChangeTargetModeParameter& p) { note("mode " + p.Mode); }));
    ASSERT_TRUE(ListenInsertShotList(lane, t_num, [=](const InsertShotListParameter& p) {
      note("shots " + std::to_string(p.ShotList.size()));
    }));
    ASSERT_TRUE(ListenInsertZero(lane, t_num, [=](const InsertZeroParameter& p) { note("zero " + p.Mode); }));
    ASSERT_TRUE(ListenReadyExtrashot(
        lane, t_num, [=](const ReadyExtrashotParameter& p) { note("ready " + std::to_string(p.Ready)); }));
    ASSERT_TRUE(
        ListenRestoreLog(lane, t_num, [=](const RestoreLogParameter& p) { note("restore " + p.LogName); }));
    ASSERT_TRUE(SyncSubscriptions(lane));
  };
  listen_all(lane4, 4, seen4);
  listen_all(lane40, 40, seen40);

  entity::Event event;
  event.ECd = "AP60";
  entity::ConfirmedShot shot;
  shot.SId = "S9";
  RequestChangeDisabledStatus(control, {4, "S1", true});
  RequestChangeEvent(control, {4, event});
  RequestChangeExtrashotStatus(control, {4, "S2", true});
  // The relay is left out and stays empty, as from an older sender.
  RequestChangeLaneConfig(control, {4, "A", 101, "Kim", "KOR"});
  RequestChangeTargetMode(control, {4, "R"});
  RequestInsertShotList(control, {4, {shot, shot}});
  RequestInsertZero(control, {4, "S"});
  RequestReadyExtrashot(control, {4, true});
  RequestRestoreLog(control, {4, "log-1"});
  // In the order sent; a true flag prints as 1, and the two copies of the shot give "shots 2".
  const std::vector<std::string> expected = {
      "disabled S1 1", "event AP60", "extra S2 1", "lane-config Kim 101", "mode R",
      "shots 2",       "zero S",     "ready 1",    "restore log-1"};
  // All nine must be in before the broken payloads go out, so that those two land at positions 9
  // and 10 of the list.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return seen4.size() == expected.size();
  }));

  // A broken payload still reaches the lane, as an empty command.
  RawPeer foreign(broker_.Port());
  // Both broken commands travel at QoS 2 from one sender, so they keep their order. The first
  // decodes to an empty mode and is noted as "zero " with nothing after the space; the null list
  // counts 0 shots.
  ASSERT_TRUE(foreign.Publish("volara/v2/lane/ope/4/insert-zero", "{{{", 2));
  ASSERT_TRUE(foreign.Publish("volara/v2/lane/ope/4/insert-shot-list", R"({"tNum":4,"shotList":null})", 2));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return seen4.size() == expected.size() + 2;
  }));
  // Gives a command that wrongly reached lane 40 a chance to be noted before its list is expected
  // to be empty.
  ASSERT_TRUE(SyncSubscriptions(lane40));
  {
    std::lock_guard lock(mu);
    // MQTT keeps order only within one QoS level: a QoS 2 command completes a round trip later.
    std::vector<std::string> first(seen4.begin(), seen4.begin() + 9);
    // A copy, because expected is const and sorting works in place.
    std::vector<std::string> want = expected;
    std::sort(first.begin(), first.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(first, want);
    EXPECT_EQ(seen4[9], "zero ");
    EXPECT_EQ(seen4[10], "shots 0");
    EXPECT_TRUE(seen40.empty()) << "topics compare whole levels";
  }

  // The level each command must have on both sides. Delivery uses the lower of the two, so a QoS 2
  // command met by a QoS 1 subscription would arrive at QoS 1 and might be applied twice.
  const std::pair<const char*, int> qos[] = {
      {"change-disabled-status", 1},
      {"change-event", 1},
      {"change-extrashot-status", 1},
      {"change-lane-config", 1},
      {"change-target-mode", 1},
      {"insert-shot-list", 2},
      {"insert-zero", 2},
      {"ready-extrashot", 1},
      {"restore-log", 2},
  };
  auto subscribed = log.Lines("Mqtt message is subscribed.");
  for (const auto& [command, level] : qos) {
    std::string topic = std::string("volara/v2/lane/ope/4/") + command;
    auto sent = observer.WaitFor(topic);
    ASSERT_TRUE(sent) << topic;
    // The observer subscribed at QoS 2, which lowers nothing, so this is the level the sender
    // used.
    EXPECT_EQ(sent->qos, level) << topic << " as sent";
    // The log holds the subscriptions of both lanes; the full topic picks out the one of lane 4.
    auto it = std::find_if(subscribed.begin(), subscribed.end(),
                           [&](const auto& j) { return j["Topic"] == topic; });
    ASSERT_NE(it, subscribed.end()) << topic;
    EXPECT_EQ((*it)["QoS"], level) << topic << " as subscribed";
  }
  Disconnect(control);
  Disconnect(lane4);
  Disconnect(lane40);
}

}  // namespace
}  // namespace volara::mqtt::ope
