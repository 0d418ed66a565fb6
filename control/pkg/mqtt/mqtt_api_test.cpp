/*
 * Runs MqttApi against a live broker and checks both directions of its traffic. Inbound, a raw
 * client publishes as a lane, the api turns the message into a bus event, and handlers registered
 * in SetUp record it for the test to read back. Outbound, the api's commands and questions are
 * read from what the raw client received. Broker and bus both deliver asynchronously, so tests
 * wait for an event to show up and flush the bus before counting events or notices. Clear between
 * steps keeps earlier traffic out of later counts.
 */
#include "control/pkg/mqtt/mqtt_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/mqtt/ope/match_clock.h"
#include "common/mqtt/test_util.h"
#include "common/testing/messaging_fixture.h"
#include "control/pkg/mqtt/mqtt_event.h"
#include "control/pkg/project/project_event.h"

namespace volara::control::mqtt {
namespace {

using namespace std::chrono_literals;
using volara::mqtt::testing::LogCapture;
using volara::mqtt::testing::RawPeer;
using volara::mqtt::testing::WaitUntil;
using Json = nlohmann::json;

// Topics continue with lane/monitor/<lane>/ for what a lane reports, lane/ope/<lane>/ for commands
// to it and lane/req/<lane>/ for questions. The slash at the end belongs to the prefix, so what is
// appended must not start with one.
constexpr const char* kRoot = "volara/v2/";

// Control's messaging against a real broker, with lanes played by a raw MQTT client.
class MqttApiTest : public volara::testing::MessagingTest {
 protected:
  void SetUp() override {
    MessagingTest::SetUp();
    api_.SetContext(&ctx_);
    api_.InitHandler();
    // Registered before any Connect, so the DISCONNECTED that opens a connect cycle is recorded
    // too. Each handler files its payload under a short kind, by which the tests look it up; a
    // status belongs to no lane and gets 0.
    HandleChangedBrokerStatus(&ctx_, [this](const std::string& s) { Record("status", 0, s); });
    HandleReceivedTargetInfo(
        &ctx_, [this](const entity::TargetInfo& r) { Record("info", r.TNum, entity::ToJson(r)); });
    HandleReceivedEventScore(
        &ctx_, [this](const entity::EventScore& r) { Record("score", r.TNum, entity::ToJson(r)); });
    HandleReceivedLatestShot(
        &ctx_, [this](const entity::ConfirmedShot& r) { Record("shot", r.TNum, entity::ToJson(r)); });
    HandleReceivedDisabledStatus(
        &ctx_, [this](const entity::ConfirmedShot& r) { Record("disabled", r.TNum, entity::ToJson(r)); });
    HandleReceivedLogRestored(
        &ctx_, [this](const entity::LogRestoredInfo& r) { Record("restored", r.TNum, entity::ToJson(r)); });
    JoinLanePeer();
  }
  void TearDown() override {
    // Comes before the base class teardown, while the broker and the context the api was given are
    // still up.
    api_.Disconnect();
    MessagingTest::TearDown();
  }

  // Returns once the status is CONNECTED, so a test can send straight after. An empty list follows
  // no lane, which is enough for commands and questions.
  void ConnectTo(const std::vector<uint64_t>& targets) {
    api_.Connect("mqtt", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "", "", "", targets);
    ASSERT_TRUE(StatusBecomes("CONNECTED"));
  }

  // As a member of the derived class it is destroyed before the inherited ctx_, whose address it
  // was given.
  MqttApi api_;
};

TEST_F(MqttApiTest, FollowedLanesBecomeEvents) {
  EXPECT_EQ(api_.GetBrokerStatus(), "DISCONNECTED");
  ConnectTo({2, 7});
  // The cycle starts with DISCONNECTED even though nothing was connected before.
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"DISCONNECTED", "CONNECTING", "CONNECTED"}));
  // What a page that attaches now is told.
  EXPECT_EQ(api_.GetBrokerStatus(), "CONNECTED");
  // Read without waiting: the list has to be filled by the time the status says CONNECTED.
  EXPECT_EQ(api_.SubscribedTargets(), (std::vector<uint64_t>{2, 7}));
  ASSERT_TRUE(LaneIsFollowed(7));
  Clear();

  const std::string lane7 = std::string(kRoot) + "lane/monitor/7/";
  // Another lane's messages, and a lane number that only starts the same, reach nobody.
  lane_->Publish(std::string(kRoot) + "lane/monitor/70/latest-shot", R"({"tNum":70})");
  // Lanes 70 and 3 are published ahead of lane 7's messages. Had either been let through, there
  // would be two shots or two scores below where exactly one is expected.
  lane_->Publish(std::string(kRoot) + "lane/monitor/3/event-score", R"({"tNum":3})");
  lane_->Publish(lane7 + "target-info", R"({"tNum":7,"lName":"East","timestamp":"2001-01-01T00:00:00Z"})", 0);
  lane_->Publish(lane7 + "event-score",
                 R"({"tNum":7,"total":{"cScore":9870,"innerTen":3,"status":"Finished"}})");
  lane_->Publish(lane7 + "latest-shot", R"({"tNum":7,"sId":"01J0000000000000000000000A","cScore":1000})");
  lane_->Publish(lane7 + "disabled-status",
                 R"({"tNum":7,"sId":"01J0000000000000000000000A","disabled":true})");
  lane_->Publish(lane7 + "log-restored", "not json");
  // Each event has a handler of its own, so they may come in any order.
  for (const char* event : {"info", "score", "shot", "disabled", "restored"})
    ASSERT_TRUE(WaitUntil([&] { return !Events(event).empty(); })) << event;
  // The waits above end at the first event of each kind; the flush lets handlers still under way
  // finish, so that a surplus event would be counted.
  ctx_.bus.Flush();

  auto info = Events("info")[0].payload;
  EXPECT_EQ(info["lName"], "East");
  // Arrival time, never the lane's clock.
  EXPECT_NE(info["timestamp"], "2001-01-01T00:00:00Z");
  auto score = Events("score");
  ASSERT_EQ(score.size(), 1u);
  EXPECT_EQ(score[0].payload["total"]["cScore"], 9870);
  auto shots = Events("shot");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].t_num, 7u);
  EXPECT_EQ(Events("disabled")[0].payload["disabled"], true);
  EXPECT_EQ(Events("restored")[0].t_num, 0u);  // a payload that is not JSON arrives empty

  // Connecting again while connected goes through the whole cycle, following the new list.
  Clear();
  // The new list replaces the old one: lanes 2 and 7 are gone afterwards, not merged with 3.
  ConnectTo({3});
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"DISCONNECTED", "CONNECTING", "CONNECTED"}));
  EXPECT_EQ(api_.SubscribedTargets(), (std::vector<uint64_t>{3}));
}

// A lane keeps a shot whose score came garbled from its target disabled and marked illegal: the range
// officer is told so, and the shot still reaches the project like any other.
TEST_F(MqttApiTest, AnImpossibleScoreIsToldToTheRangeOfficer) {
  ConnectTo({4});
  ASSERT_TRUE(LaneIsFollowed(4));
  Clear();
  const std::string shot = std::string(kRoot) + "lane/monitor/4/latest-shot";
  // Both shots are disabled but just the first is illegal, so two shot events and a single notice
  // show that the illegal flag, not the disabled one, triggers the message.
  lane_->Publish(
      shot, R"({"tNum":4,"sId":"01J0000000000000000000000B","oScore":9990,"disabled":true,"illegal":true})");
  lane_->Publish(shot, R"({"tNum":4,"sId":"01J0000000000000000000000C","cScore":0,"disabled":true})");
  ASSERT_TRUE(WaitUntil([&] { return Events("shot").size() == 2; }));
  ctx_.bus.Flush();
  auto notes = Notices();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "標的4: 有り得ない得点を受信したため集計していません 着弾を確認してください");
}

TEST_F(MqttApiTest, UpdateTouchesOnlyTheDifference) {
  ConnectTo({1, 2, 3});
  // Proves that lane 1 really was followed, without which its later silence would mean nothing.
  ASSERT_TRUE(LaneIsFollowed(1));
  // Starts after the connect, so the subscriptions made for lanes 1 to 3 are not among the
  // captured lines.
  LogCapture log;
  api_.UpdateSubscribeTargets({2, 3, 4});
  EXPECT_EQ(api_.SubscribedTargets(), (std::vector<uint64_t>{2, 3, 4}));

  // Collects the topics of the log lines with this message in logged order; the comparisons below
  // therefore check the order as well as the set.
  auto topics = [&](const std::string& message) {
    std::vector<std::string> out;
    for (const auto& line : log.Lines(message)) out.push_back(line["Topic"]);
    return out;
  };
  // The monitor topics of the lane, then its connection signal, which tells of a lane that came back.
  auto lane_topics = [](uint64_t t) {
    std::string p = std::string(kRoot) + "lane/monitor/" + std::to_string(t) + "/";
    return std::vector<std::string>{p + "target-info",     p + "event-score",  p + "latest-shot",
                                    p + "disabled-status", p + "log-restored", p + "new-target-signal",
                                    p + "match-clock"};
  };
  // From {1, 2, 3} to {2, 3, 4}, the seven topics of lane 1 go and the seven of lane 4 come. A
  // topic of lane 2 or 3 in either list would mean a needless resubscription.
  EXPECT_EQ(topics("Mqtt message is unsubscribed."), lane_topics(1));
  EXPECT_EQ(topics("Mqtt message is subscribed."), lane_topics(4));

  ASSERT_TRUE(LaneIsFollowed(4));
  Clear();
  // Lane 1's message goes first; once lane 2's has arrived, lane 1's would have too.
  lane_->Publish(std::string(kRoot) + "lane/monitor/1/latest-shot", R"({"tNum":1})");
  ASSERT_TRUE(LaneIsFollowed(2));
  for (const auto& s : Events("shot")) EXPECT_NE(s.t_num, 1u);

  // Not connected: nothing changes.
  api_.Disconnect();
  EXPECT_EQ(api_.GetBrokerStatus(), "DISCONNECTED");
  // Disconnecting has already emptied the list, and an update made now is not kept in it: 9 does
  // not show up.
  api_.UpdateSubscribeTargets({9});
  EXPECT_TRUE(api_.SubscribedTargets().empty());
}

// Lanes added during the match stay followed through a broker restart, with no call from the page.
TEST_F(MqttApiTest, BrokerRestartFollowsTheLatestTargetsAgain) {
  ConnectTo({5});
  // Differs from the list given to Connect, so finding {5, 6} after the restart shows that the
  // updated list is the one restored.
  api_.UpdateSubscribeTargets({5, 6});
  ASSERT_TRUE(LaneIsFollowed(6));
  Clear();

  broker_.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !Notices().empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return api_.GetBrokerStatus() == "CONNECTING"; }));
  // rfind with position 0 is a prefix test; the error text after the prefix is left open.
  EXPECT_EQ(Notices()[0].Text.rfind("ブローカー接続エラー:", 0), 0u);
  ASSERT_TRUE(broker_.Start());
  // The api reconnects by itself here. The empty check must come first, as back() on an empty list
  // is undefined.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto s = Statuses();
        return !s.empty() && s.back() == "CONNECTED";
      },
      20s));
  // A lost connection goes straight to CONNECTING, unlike a Connect call, whose cycle begins with
  // DISCONNECTED.
  EXPECT_EQ(Statuses().front(), "CONNECTING");
  EXPECT_EQ(api_.SubscribedTargets(), (std::vector<uint64_t>{5, 6}));

  // The fixture's own peer lost its connection with the killed broker, so a second one under
  // another client name plays the lanes.
  RawPeer lane(broker_.Port(), "lane-peer-2");
  ASSERT_TRUE(WaitUntil([&] { return lane.Connected(); }));
  EXPECT_TRUE(LaneIsFollowed(5, &lane));
  EXPECT_TRUE(LaneIsFollowed(6, &lane));
}

// Control started before the broker: it keeps trying without troubling the user, and follows its
// lanes once the broker is there.
TEST_F(MqttApiTest, BrokerNotRunningYet) {
  broker_.Kill();
  // Calls Connect directly, since ConnectTo would wait for a CONNECTED that cannot come yet. The
  // port stays the same for the later Start.
  api_.Connect("mqtt", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "", "", "", {4});
  std::this_thread::sleep_for(4500ms);  // the first attempt and a retry
  ctx_.bus.Flush();
  EXPECT_EQ(api_.GetBrokerStatus(), "CONNECTING");
  auto statuses = Statuses();
  // Each attempt reports CONNECTING again, so the first try and one retry give at least 2.
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), "CONNECTING"), 2)
      << ::testing::PrintToString(statuses);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "CONNECTED"), 0);
  EXPECT_TRUE(Notices().empty());
  // Lane 4 was asked for but is not listed until there is a connection to follow it on.
  EXPECT_TRUE(api_.SubscribedTargets().empty());

  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return api_.GetBrokerStatus() == "CONNECTED"; }, 20s));
  EXPECT_EQ(api_.SubscribedTargets(), (std::vector<uint64_t>{4}));
  RawPeer lane(broker_.Port(), "lane-peer-2");
  ASSERT_TRUE(WaitUntil([&] { return lane.Connected(); }));
  EXPECT_TRUE(LaneIsFollowed(4, &lane));
  ctx_.bus.Flush();
  EXPECT_TRUE(Notices().empty());
}

TEST_F(MqttApiTest, CommandsReachTheirLane) {
  ConnectTo({});
  // Subscribed before anything is sent, because a broker does not hand a late subscriber the
  // ordinary messages it missed. The # matches any number of further topic levels.
  ASSERT_TRUE(lane_->Subscribe(std::string(kRoot) + "lane/ope/#"));
  entity::Event event;
  event.ECd = "AR60";
  entity::ConfirmedShot shot;
  shot.SId = "01J0000000000000000000000B";

  struct Case {
    const char* command;
    std::function<void()> send;
    // MQTT delivery level: 1 is at least once, 2 exactly once. The commands that insert shots or
    // restore a log expect 2, those that set a value expect 1.
    int qos;
    Json payload;
  };
  const Case cases[] = {
      {"change-disabled-status",
       [&] { api_.ChangeDisabledStatus(4, "S1", true); },
       1,
       {{"tNum", 4}, {"sId", "S1"}, {"disabled", true}}},
      {"change-extrashot-status",
       [&] { api_.ChangeExtrashotStatus(4, "S2", true); },
       1,
       {{"tNum", 4}, {"sId", "S2"}, {"extra", true}}},
      {"change-event",
       [&] { api_.ChangeEvent(4, event); },
       1,
       {{"tNum", 4}, {"event", entity::ToJson(event)}}},
      {"change-lane-config",
       [&] { api_.ChangeLaneConfig(4, "East", 1234, "Aiko", "JPN"); },
       1,
       {{"tNum", 4},
        {"lName", "East"},
        {"startNum", 1234},
        {"shooterName", "Aiko"},
        {"shooterNation", "JPN"},
        {"relay", ""}}},
      {"change-lane-config",
       [&] { api_.ChangeLaneConfigOfRelay(4, "East", 1234, "Aiko", "JPN", "B 2"); },
       1,
       {{"tNum", 4},
        {"lName", "East"},
        {"startNum", 1234},
        {"shooterName", "Aiko"},
        {"shooterNation", "JPN"},
        {"relay", "B 2"}}},
      {"change-target-mode", [&] { api_.ChangeTargetMode(4, "R"); }, 1, {{"tNum", 4}, {"mode", "R"}}},
      {"insert-shot-list",
       [&] { api_.InsertShotList(4, {shot}); },
       2,
       {{"tNum", 4}, {"shotList", Json::array({entity::ToJson(shot)})}}},
      {"insert-zero", [&] { api_.InsertZero(4, "S"); }, 2, {{"tNum", 4}, {"mode", "S"}}},
      {"ready-extrashot", [&] { api_.ReadyExtrashot(4, true); }, 1, {{"tNum", 4}, {"ready", true}}},
      {"restore-log",
       [&] { api_.RestoreLog(4, "20240518_AR60.log"); },
       2,
       {{"tNum", 4}, {"logName", "20240518_AR60.log"}}},
  };
  std::map<std::string, size_t> sent;  // a command sent again is checked on its own, later message
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    c.send();
    const std::string topic = std::string(kRoot) + "lane/ope/4/" + c.command;
    // change-lane-config is sent twice on one topic. For its second case nth is 2, so the search
    // passes over the message with the empty relay and takes the one with "B 2".
    const size_t nth = ++sent[c.command];
    std::optional<volara::mqtt::testing::Received> got;
    ASSERT_TRUE(WaitUntil([&] {
      // Counted afresh on each poll, since Messages returns the whole history; ++seen runs just
      // for a matching topic.
      size_t seen = 0;
      for (const auto& m : lane_->Messages())
        if (m.topic == topic && ++seen == nth) got = m;
      return got.has_value();
    }));
    EXPECT_EQ(got->qos, c.qos);
    EXPECT_FALSE(got->retained);
    // Compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(Json::parse(got->payload), Json::parse(c.payload.dump()));
  }
}

// A lane move reaches the destination as lane configuration (the shooter's relay with it), event, shot list,
// in that order, and says how many moved shots the destination then holds; without a broker nothing is sent
// and it says so at once.
TEST_F(MqttApiTest, LaneMoveArrivesInOrderAndCountsWhatTheDestinationHolds) {
  ConnectTo({});
  // Lane 5 keeps the shot list it is sent and answers for it.
  std::mutex held_mu;
  Json held = Json::array();
  // Set before subscribing, so no message arrives unhandled. If the question overtook the shot
  // list, held would still be empty and the answer would carry no shots.
  lane_->OnMessage([&](const volara::mqtt::testing::Received& m) {
    if (m.topic.ends_with("/insert-shot-list")) {
      std::lock_guard lock(held_mu);
      held = Json::parse(m.payload)["shotList"];
    } else if (m.topic.find("/req/5/shot-list/req/") != std::string::npos) {
      std::string res = m.topic;
      // The topic contains /req/ twice; rfind picks the last, so lane/req/5/shot-list/req/X is
      // answered on lane/req/5/shot-list/res/X.
      res.replace(res.rfind("/req/"), 5, "/res/");
      std::lock_guard lock(held_mu);
      lane_->Publish(res, Json{{"tNum", 5}, {"shotList", held}}.dump(), 2);
    }
  });
  ASSERT_TRUE(lane_->Subscribe(std::string(kRoot) + "lane/ope/5/#"));
  ASSERT_TRUE(lane_->Subscribe(std::string(kRoot) + "lane/req/5/+/req/+"));
  entity::Event event;
  event.ECd = "AR60";
  std::vector<entity::ConfirmedShot> shots(2);
  shots[0].SId = "01J0000000000000000000000A";
  shots[1].SId = "01J0000000000000000000000B";

  EXPECT_EQ(api_.MoveLane(5, "East", 1234, "Aiko", "JPN", "B 2", event, shots), 2);
  std::vector<std::string> order;
  // No wait is needed: a result of 2 rests on lane 5's answer, which follows the commands.
  for (const auto& m : lane_->Messages()) {
    // Skips the question for the shot list, which the peer received as well.
    if (m.topic.find("/ope/5/") == std::string::npos) continue;
    order.push_back(m.topic.substr(m.topic.rfind('/') + 1));
    if (order.back() == "change-lane-config") {
      EXPECT_EQ(Json::parse(m.payload), (Json{{"tNum", 5},
                                              {"lName", "East"},
                                              {"startNum", 1234},
                                              {"shooterName", "Aiko"},
                                              {"shooterNation", "JPN"},
                                              {"relay", "B 2"}}));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"change-lane-config", "change-event", "insert-shot-list"}));

  api_.Disconnect();
  const auto started = std::chrono::steady_clock::now();
  // -1 keeps "could not be sent" apart from a count of 0, and the time limit shows that no answer
  // was waited for.
  EXPECT_EQ(api_.MoveLane(5, "East", 1234, "Aiko", "JPN", "B 2", event, shots), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(MqttApiTest, MatchClockGoesRetainedWithItsEndFromNow) {
  ConnectTo({});
  ASSERT_TRUE(lane_->Subscribe(std::string(kRoot) + "lane/ope/+/match-clock"));
  // Taken before the call, so the end time minus this instant is at least the 4'500'000 ms passed
  // in. The upper bound leaves 10 s for a slow run.
  const auto before = entity::Time::Now();
  api_.ChangeMatchClock(4, "RUNNING", "本射", 4500, 4'500'000);
  auto got = lane_->WaitFor(std::string(kRoot) + "lane/ope/4/match-clock");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->qos, 1);
  const auto p = entity::Decode<volara::mqtt::ope::MatchClockParameter>(got->payload);
  EXPECT_EQ(p.TNum, 4u);
  EXPECT_EQ(p.Name, "本射");
  EXPECT_EQ(p.State, "RUNNING");
  EXPECT_EQ(p.Length, 4500);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(p.EndTime.Instant() - before.Instant()).count();
  EXPECT_GE(left, 4'500'000);
  EXPECT_LT(left, 4'510'000);
  // Stopping clears every other field.
  api_.ChangeMatchClock(5, "STOPPED", "本射", 4500, 1000);
  got = lane_->WaitFor(std::string(kRoot) + "lane/ope/5/match-clock");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(entity::Decode<volara::mqtt::ope::MatchClockParameter>(got->payload).Length, 0);
}

TEST_F(MqttApiTest, QuestionsAreAnsweredOrReported) {
  ConnectTo({});
  // Lane 7 answers every question; nobody serves lane 8.
  lane_->OnMessage([this](const volara::mqtt::testing::Received& m) {
    std::string res = m.topic;
    res.replace(res.rfind("/req/"), 5, "/res/");
    Json q = Json::parse(m.payload);
    Json a = {{"tNum", q["tNum"]}};
    // The slashes on both sides keep similar names apart: /shot-log/ does not match shot-log-list,
    // nor /event/ event-score.
    if (m.topic.find("/shot-list/") != std::string::npos)
      a["shotList"] = Json::array({{{"tNum", 7}, {"sId", "A"}}});
    if (m.topic.find("/shot-log-list/") != std::string::npos) a["shotLogList"] = {"one.log", "two.log"};
    if (m.topic.find("/shot-log/") != std::string::npos)
      a["shotLog"] = Json::array({{{"sId", q["logName"]}}});
    if (m.topic.find("/event-score/") != std::string::npos) a["eventScore"] = nullptr;
    if (m.topic.find("/event/") != std::string::npos) a["event"] = {{"eCd", "AR60"}};
    lane_->Publish(res, a.dump(), 2);
  });
  ASSERT_TRUE(lane_->Subscribe(std::string(kRoot) + "lane/req/7/+/req/+"));

  auto shots = api_.GetShotList(7);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].SId, "A");
  EXPECT_EQ(api_.GetShotLogList(7), (std::vector<std::string>{"one.log", "two.log"}));
  auto log = api_.GetShotLog(7, "two.log");
  ASSERT_EQ(log.size(), 1u);
  // The lane echoes the asked log name as the shot's id, which proves that the name travelled with
  // the question.
  EXPECT_EQ(log[0].SId, "two.log");
  EXPECT_EQ(api_.GetEvent(7).ECd, "AR60");
  // An answer without content is empty, and no failure.
  EXPECT_TRUE(api_.GetEventScore(7).Series.empty());
  ctx_.bus.Flush();
  EXPECT_TRUE(Notices().empty());

  auto started = std::chrono::steady_clock::now();
  // With no answer the call blocks for about 5 s, then returns a default score and posts one
  // notice.
  EXPECT_EQ(api_.GetEventScore(8).Total.CScore, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
  ctx_.bus.Flush();
  auto notes = Notices();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Text, "種目スコアを取得できませんでした");

  // Not connected: the question fails at once with its message.
  api_.Disconnect();
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(api_.GetShotList(7).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ctx_.bus.Flush();
  // Looks at the last notice, because the one from lane 8 is still in the list.
  EXPECT_EQ(Notices().back().Text, "ショットリストを取得できませんでした");
}

// Questions to a lane that is not running: asked together, they wait side by side, and each ends
// empty with its own message.
TEST_F(MqttApiTest, UnansweredQuestionsWaitTogetherAndSayWhat) {
  ConnectTo({});
  struct Case {
    const char* message;
    std::function<bool()> ask;  // true when the result is empty
  };
  const Case cases[] = {
      {"ショットリストを取得できませんでした", [&] { return api_.GetShotList(8).empty(); }},
      {"ショットログリストを取得できませんでした", [&] { return api_.GetShotLogList(8).empty(); }},
      {"ショットログを取得できませんでした", [&] { return api_.GetShotLog(8, "a.log").empty(); }},
      {"種目スコアを取得できませんでした", [&] { return api_.GetEventScore(8).Series.empty(); }},
      {"種目情報を取得できませんでした", [&] { return api_.GetEvent(8).ECd.empty(); }},
  };
  auto started = std::chrono::steady_clock::now();
  std::vector<std::future<bool>> answers;
  // launch::async gives each question its own thread; the default policy could run them one after
  // another inside get().
  for (const auto& c : cases) answers.push_back(std::async(std::launch::async, c.ask));
  for (auto& a : answers) EXPECT_TRUE(a.get());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 4900ms);
  // Five waits of about 5 s in a row would take some 25 s, so staying under 8 s shows that they
  // overlap.
  EXPECT_LT(took, 8s);
  ctx_.bus.Flush();
  std::vector<std::string> notes;
  for (const auto& n : Notices()) notes.push_back(n.Text);
  // The questions end in no fixed order, so both lists are sorted before comparing.
  std::sort(notes.begin(), notes.end());
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.message);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(notes, expected);
}

TEST_F(MqttApiTest, ProjectFolderIsRemembered) {
  EXPECT_EQ(api_.ProjectDir(), "");
  // As the project package announces an opened project (a closed one leaves the folder alone).
  auto opened = [&](const std::string& path) {
    bus::EmitChecked(&ctx_, project::kProjectCategory, project::kOpenedProjectEvent, path);
  };
  // The folder kept is the parent of the announced file: range/match.voctl gives range. The empty
  // path that follows must not reset it.
  opened((root_ / "range" / "match.voctl").string());
  opened("");
  ctx_.bus.Flush();
  EXPECT_EQ(api_.ProjectDir(), (root_ / "range").string());

  // A relative CA path is looked for beside the project file.
  std::filesystem::create_directories(root_ / "range");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // Connect reads it.
  std::ofstream(root_ / "range" / "ca.pem") << "not a certificate\n";
  LogCapture log;
  api_.Connect("mqtts", "127.0.0.1", static_cast<uint64_t>(broker_.Port()), "", "", "ca.pem", "", "", {});
  // Read right after Connect returns, so the CA file has to be tried within that call.
  auto lines = log.Lines("Can't read Root CA file.");
  ASSERT_EQ(lines.size(), 1u);
  // The full path in the error shows that the bare "ca.pem" was resolved against the project
  // folder.
  EXPECT_EQ(lines[0]["error"], "no PEM certificate in " + (root_ / "range" / "ca.pem").string());
}

}  // namespace
}  // namespace volara::control::mqtt
