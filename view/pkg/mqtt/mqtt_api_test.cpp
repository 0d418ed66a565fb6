/*
 * Checks the target-list parser on its own, then drives MqttApi against a running broker while a
 * raw client, lane_, plays the lanes and control. A message published by lane_ goes through the
 * broker, the api's subscriptions and the bus to the handlers registered in SetUp, which record it
 * by kind and target number. Delivery is asynchronous, so the tests wait for a condition before
 * they assert. Clear separates the phases of a test, so that records from setting up a connection
 * don't count in what follows.
 */
#include "view/pkg/mqtt/mqtt_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "common/mqtt/test_util.h"
#include "common/testing/messaging_fixture.h"
#include "view/pkg/mqtt/mqtt_event.h"

namespace volara::view::mqtt {
namespace {

using namespace std::chrono_literals;
using volara::mqtt::testing::LogCapture;
using volara::mqtt::testing::WaitUntil;
using Json = nlohmann::json;
using Numbers = std::vector<uint64_t>;

constexpr const char* kRoot = "volara/v2/";

TEST(ParseTargetNumbers, ReadsTheListOrGivesNothing) {
  // Order matters in these comparisons: "5-7 6 1" gives 5, 6, 7, drops the second 6 and appends 1,
  // without sorting. One bad piece also discards what was read before it: in "2 0" the 2 is
  // already collected when the 0 empties the result.
  const std::tuple<const char*, Numbers> cases[] = {
      {"1 3 5-7", {1, 3, 5, 6, 7}},
      {"5-7 6 1", {5, 6, 7, 1}},
      {"1  2", {1, 2}},  // repeated spaces make empty pieces, skipped
      {" 3 1-2 ", {3, 1, 2}},
      {"7-5 2", {2}},        // a reversed range gives no number
      {"1-3-9", {1, 2, 3}},  // parts after the second hyphen are ignored
      {"999", {999}},
      {"", {}},
      {"2 0", {}},
      {"998-1001", {}},
      {"1000", {}},
      {"1-99999999999999999999999", {}},  // huge ends refuse the list instead of enumerating it
      {"-5", {}},
      {"7-", {}},
      {"1\t2", {}},  // a tab is white space but splits nothing: the piece reads as 0
      {"1,2", {}},
      {"a", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseTargetNumbers(text), want) << '"' << text << '"';
}

// The view's messaging against a real broker, with lanes played by a raw MQTT client.
class ViewMqttTest : public volara::testing::MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    api_.SetContext(&ctx_);
    // The broker status and the final board belong to no lane, so both are recorded under target
    // number 0.
    HandleChangedBrokerStatus(&ctx_, [this](const std::string& s) { Record("status", 0, s); });
    HandleReceivedTargetInfo(
        &ctx_, [this](const entity::TargetInfo& r) { Record("info", r.TNum, entity::ToJson(r)); });
    HandleReceivedEventScore(
        &ctx_, [this](const entity::EventScore& r) { Record("score", r.TNum, entity::ToJson(r)); });
    HandleReceivedLatestShot(
        &ctx_, [this](const entity::ConfirmedShot& r) { Record("shot", r.TNum, entity::ToJson(r)); });
    HandleReceivedTrajectory(
        &ctx_, [this](const entity::Trajectory& r) { Record("trace", r.TNum, entity::ToJson(r)); });
    // The final board has no Handle function in mqtt_event.h, so this subscribes to the event on
    // the bus directly.
    ctx_.bus.Subscribe(kReceivedFinalBoardEvent, [this](const entity::Json& b) { Record("final", 0, b); });
    JoinLanePeer();
  }
  void TearDown() override {
    // The api lets go of its connection while the base fixture is still up, before
    // MessagingTest::TearDown runs.
    api_.Disconnect();
    MessagingTest::TearDown();
  }

  // An empty `targets` connects without following a lane. A failed ASSERT in here leaves only this
  // helper, not the test that called it.
  void ConnectTo(const std::string& targets) {
    api_.Connect("mqtt", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "", "", "", targets);
    ASSERT_TRUE(StatusBecomes("CONNECTED"));
  }

  MqttApi api_;
};

TEST_F(ViewMqttTest, FollowedLanesBecomeEvents) {
  // 7 comes before 2 on purpose: the followed lanes keep the order of the list.
  ConnectTo("7 2");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"DISCONNECTED", "CONNECTING", "CONNECTED"}));
  EXPECT_EQ(api_.SubscribedTargets(), (Numbers{7, 2}));
  ASSERT_TRUE(LaneIsFollowed(7));
  Clear();

  const std::string lane7 = std::string(kRoot) + "lane/monitor/7/";
  // Another lane, a lane number that only starts the same, and topics the view does not show reach nobody.
  lane_->Publish(std::string(kRoot) + "lane/monitor/70/latest-shot", R"({"tNum":70})");
  lane_->Publish(lane7 + "disabled-status", R"({"tNum":7,"disabled":true})");
  lane_->Publish(lane7 + "target-info", R"({"tNum":7,"lName":"East","timestamp":"2001-01-01T00:00:00Z"})", 0);
  lane_->Publish(lane7 + "event-score",
                 R"({"tNum":7,"total":{"cScore":9870,"innerTen":3,"status":"Finished"}})");
  lane_->Publish(lane7 + "latest-shot", R"({"tNum":7,"sId":"01J0000000000000000000000A","cScore":1000})");
  lane_->Publish(lane7 + "trajectory", R"({"tNum":7,"aiming":true,"x":-120,"y":340,"trajStatus":"R"})", 0);
  lane_->Publish(lane7 + "trajectory", "not json", 0);
  // The malformed message counts as well, since it is passed on as an empty record instead of
  // being dropped; hence two traces.
  ASSERT_TRUE(WaitUntil([&] { return Events("trace").size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return Events("info").size() == 1; }));

  auto info = Events("info")[0].payload;
  EXPECT_EQ(info["lName"], "East");
  EXPECT_NE(info["timestamp"], "2001-01-01T00:00:00Z");  // time of arrival
  EXPECT_EQ(Events("score")[0].payload["total"]["cScore"], 9870);
  auto shots = Events("shot");
  // Had the subscription for lane 7 also matched lane 70, there would be two shots here.
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].payload["cScore"], 1000);
  auto trace = Events("trace");
  EXPECT_EQ(trace[0].payload["x"], -120);
  EXPECT_EQ(trace[0].payload["trajStatus"], "R");
  EXPECT_EQ(trace[1].t_num, 0u);  // not JSON: arrives empty
}

TEST_F(ViewMqttTest, TheFinalBoardKeptByTheBrokerArrivesOnConnectionAndAfterEveryChange) {
  const std::string topic = std::string(kRoot) + "control/monitor/final";
  // Control published it before the view came: the broker keeps it for later subscribers.
  ASSERT_TRUE(lane_->Publish(topic, R"({"eCd":"ARF","status":"running","standing":{"shot":12}})", 1, true));
  EXPECT_TRUE(api_.GetFinalBoard().empty());
  // No lanes are needed: OnStatus subscribes to the board on every "CONNECTED", whatever the
  // target list holds.
  ConnectTo("");
  ASSERT_TRUE(WaitUntil([&] { return Events("final").size() == 1; }));
  EXPECT_EQ(Events("final")[0].payload["standing"]["shot"], 12);
  // Needs no wait of its own, because the api stores the board before it emits the event recorded
  // above.
  EXPECT_EQ(api_.GetFinalBoard()["eCd"], "ARF");

  // An unreadable board doesn't leave the previous one standing: both the event and the stored
  // copy become an empty object.
  ASSERT_TRUE(lane_->Publish(topic, "not json", 1, true));
  ASSERT_TRUE(WaitUntil([&] { return Events("final").size() == 2; }));
  EXPECT_EQ(Events("final")[1].payload, Json::object());
  EXPECT_TRUE(api_.GetFinalBoard().empty());
  ASSERT_TRUE(lane_->Publish(topic, "", 1, true));  // clears what the broker keeps
}

TEST_F(ViewMqttTest, ChangingTheListTouchesOnlyTheDifference) {
  ConnectTo("1-3");
  ASSERT_TRUE(LaneIsFollowed(1));
  // Capturing starts after the first connection, so the log holds just the subscriptions made by
  // the change of list.
  LogCapture log;
  // From 1, 2, 3 to 2, 3, 4: lane 1 goes, lane 4 comes, and lanes 2 and 3 must not show up in the
  // log.
  api_.UpdateSubscribeTargets("2-4");
  EXPECT_EQ(api_.SubscribedTargets(), (Numbers{2, 3, 4}));

  auto topics = [&](const std::string& message) {
    std::vector<std::string> out;
    for (const auto& line : log.Lines(message)) out.push_back(line["Topic"]);
    return out;
  };
  // The topics stand in the order in which SubscribeTarget and UnsubscribeTarget make their calls.
  // The vectors are compared in order, so reordering or adding a call there means changing this
  // list too.
  auto followed = [](uint64_t t) {
    std::string p = std::string(kRoot) + "lane/monitor/" + std::to_string(t) + "/";
    return std::vector<std::string>{p + "target-info", p + "event-score", p + "latest-shot", p + "trajectory",
                                    p + "match-clock"};
  };
  EXPECT_EQ(topics("Mqtt message is unsubscribed."), followed(1));
  EXPECT_EQ(topics("Mqtt message is subscribed."), followed(4));
  ASSERT_TRUE(LaneIsFollowed(4));

  // An invalid list follows no lane at all.
  api_.UpdateSubscribeTargets("2 1000");
  EXPECT_TRUE(api_.SubscribedTargets().empty());
  Clear();
  // Published while no lane is followed. By the time lane 5 is confirmed as followed, a shot let
  // through from lane 2 would show up as a record with another number than 5.
  lane_->Publish(std::string(kRoot) + "lane/monitor/2/latest-shot", R"({"tNum":2})");
  api_.UpdateSubscribeTargets("5");
  ASSERT_TRUE(LaneIsFollowed(5));
  for (const auto& s : Events("shot")) EXPECT_EQ(s.t_num, 5u);

  // Not connected: nothing is stored, and the next connect request uses the list it is given.
  api_.Disconnect();
  api_.UpdateSubscribeTargets("9");
  EXPECT_TRUE(api_.SubscribedTargets().empty());
  Clear();
  ConnectTo("6");
  EXPECT_EQ(api_.SubscribedTargets(), (Numbers{6}));
}

TEST_F(ViewMqttTest, ReconnectionFollowsTheLatestList) {
  ConnectTo("5");
  api_.UpdateSubscribeTargets("5 6");
  ASSERT_TRUE(LaneIsFollowed(6));
  Clear();

  // Connect isn't called again after this: the client has to find its way back to the restarted
  // broker by itself.
  broker_.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !Notices().empty(); }));
  // rfind with position 0 tests for a prefix; the error text that follows it varies.
  EXPECT_EQ(Notices()[0].Text.rfind("ブローカー接続エラー:", 0), 0u);
  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto s = Statuses();
        return !s.empty() && s.back() == "CONNECTED";
      },
      20s));
  // Clear removed the statuses of the first connection, so this is the first one reported after
  // the loss.
  EXPECT_EQ(Statuses().front(), "CONNECTING");
  // The list from the update counts, not the "5" given to Connect.
  EXPECT_EQ(api_.SubscribedTargets(), (Numbers{5, 6}));
}

TEST_F(ViewMqttTest, EventScoreIsAskedOrReported) {
  ConnectTo("");
  // Lane 7 answers; nobody serves lane 8.
  lane_->OnMessage([this](const volara::mqtt::testing::Received& m) {
    std::string res = m.topic;
    // The topic holds "/req/" twice, as in "lane/req/7/event-score/req/X". rfind picks the last
    // one, giving "lane/req/7/event-score/res/X"; replacing the first would answer on a topic of
    // another shape.
    res.replace(res.rfind("/req/"), 5, "/res/");
    Json a = {{"tNum", 7}, {"eventScore", {{"tNum", 7}, {"total", {{"cScore", 5230}, {"innerTen", 2}}}}}};
    lane_->Publish(res, a.dump(), 2);
  });
  ASSERT_TRUE(lane_->Subscribe(std::string(kRoot) + "lane/req/7/event-score/req/+"));

  EXPECT_EQ(api_.GetEventScore(7).Total.CScore, 5230u);
  // Flushing first lets a notice still on its way arrive, so that the empty list proves something.
  ctx_.bus.Flush();
  EXPECT_TRUE(Notices().empty());

  auto started = std::chrono::steady_clock::now();
  auto none = api_.GetEventScore(8);
  // A little under the 5 s that the request waits, to leave room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  EXPECT_EQ(none.TNum, 0u);
  EXPECT_EQ(none.Total.CScore, 0u);
  ctx_.bus.Flush();
  auto notes = Notices();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "種目スコアを取得できませんでした");
}

}  // namespace
}  // namespace volara::view::mqtt
