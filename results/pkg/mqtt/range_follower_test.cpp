/*
 * Runs a RangeFollower against a broker while raw clients play the lanes and control. A test sets
 * what a lane holds with SetShots, then gives the follower a reason to look: a target information,
 * a latest shot or a final board. The lanes' client answers the follower's questions from the same
 * shots, so what the follower ends up holding can be compared with them. Messages take their time
 * to arrive, so the tests wait for a state before they check it.
 */
#include "results/pkg/mqtt/range_follower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "common/mqtt/test_util.h"
#include "common/testing/broker_fixture.h"

namespace volara::results::mqtt {
namespace {

using volara::mqtt::testing::RawPeer;
using volara::mqtt::testing::Received;
using volara::mqtt::testing::WaitUntil;

// Ends in a slash, so topics are appended to it directly. The patterns and prefixes below spell
// the same root out and must change with it.
constexpr const char* kRoot = "volara/v2/";

entity::ConfirmedShot Shot(uint64_t t, const std::string& id, uint64_t score, bool extra = false) {
  entity::ConfirmedShot s;
  s.TNum = t;
  s.SId = id;
  s.OScore = s.CScore = score;
  s.Mode = entity::kModeMatch;
  s.Extra = extra;
  return s;
}

// The counts are derived from the shots, so the message always agrees with the list it is made
// from. When the second of two match shots becomes extra, AllShots stays 2 while EnabledShots and
// MShots fall to 1; those two are the only sign of it here.
entity::TargetInfo Info(uint64_t t, const std::vector<entity::ConfirmedShot>& shots) {
  entity::TargetInfo i;
  i.TNum = t;
  i.ECd = "E1";
  i.ShooterName = "Lane " + std::to_string(t);
  i.AllShots = shots.size();
  for (const auto& s : shots) {
    i.EnabledShots += s.Counted() ? 1 : 0;
    i.MShots += s.Counted() && s.Mode == entity::kModeMatch ? 1 : 0;
  }
  return i;
}

// Lanes played by a raw client: they answer the event and shot-list questions from `shots_`.
class RangeFollowerTest : public volara::testing::BrokerTest {
 protected:
  // Both raw clients subscribe before a follower exists, so the spy misses none of its messages
  // and no question finds the lanes absent.
  void SetUp() override {
    BrokerTest::SetUp();
    spy_ = std::make_unique<RawPeer>(broker_.Port());
    ASSERT_TRUE(spy_->Subscribe(std::string(kRoot) + "#"));
    lanes_ = std::make_unique<RawPeer>(broker_.Port(), "lane-000-1");
    ASSERT_TRUE(lanes_->Subscribe(std::string(kRoot) + "lane/req/+/+/req/+"));
    lanes_->OnMessage([this](const Received& m) {
      // Captures the lane, the kind and the question's own number. The answer goes to the same
      // path with "res" for "req" and the number repeated: lane/req/7/event/req/12 is answered on
      // lane/req/7/event/res/12.
      static const std::regex kQuestion(R"(volara/v2/lane/req/(\d+)/([a-z-]+)/req/(\d+))");
      std::smatch match;
      if (!std::regex_match(m.topic, match, kQuestion)) return;
      uint64_t t = std::stoull(match[1]);
      std::string kind = match[2];
      entity::Json answer = {{"tNum", t}};
      if (kind == "event") {
        entity::Event e;
        e.ECd = "E1";
        e.EventName = "Event one";
        e.Config.Acc = entity::kAccRing;
        e.Config.Serieses = {{"s1", 10, "m"}};
        answer["event"] = entity::ToJson(e);
      } else if (kind == "shot-list") {
        std::lock_guard lock(mu_);
        // Read when the question comes, so a later SetShots reaches the follower only through
        // another question or a shot message. A lane never set answers with an empty list.
        answer["shotList"] = entity::ToJson(shots_[t]);
      } else {
        return;
      }
      lanes_->Publish(std::string(kRoot) + "lane/req/" + std::string(match[1]) + "/" + kind + "/res/" +
                          std::string(match[3]),
                      answer.dump(), 2);
    });
  }
  // The follower goes first, while its peers and the broker are still there.
  void TearDown() override {
    follower_.reset();
    lanes_.reset();
    spy_.reset();
    BrokerTest::TearDown();
  }

  void Follow(std::vector<uint64_t> targets) {
    // The callbacks only count, in atomics, because they may run on the follower's threads.
    follower_ =
        std::make_unique<RangeFollower>([this](uint64_t) { ++changes_; }, [this] { ++final_changes_; });
    volara::mqtt::ClientConfig config;
    config.ClientType = "results";
    config.Host = "127.0.0.1";
    config.Port = static_cast<uint64_t>(broker_.Port());
    follower_->Connect(config, std::move(targets));
    ASSERT_TRUE(WaitUntil([&] { return follower_->Status() == volara::mqtt::kMqttConnected; }));
  }
  void SetShots(uint64_t t, std::vector<entity::ConfirmedShot> shots) {
    std::lock_guard lock(mu_);
    shots_[t] = std::move(shots);
  }
  void PublishInfo(uint64_t t) {
    std::vector<entity::ConfirmedShot> shots;
    {
      std::lock_guard lock(mu_);
      shots = shots_[t];
    }
    lanes_->Publish(std::string(kRoot) + "lane/monitor/" + std::to_string(t) + "/target-info",
                    entity::Encode(Info(t, shots)), 0);
  }
  // Gives 0 for an unknown lane, one that has not answered yet and one with no shots alike, so
  // only a wait for a higher number proves that the lane was asked.
  size_t HeldShots(uint64_t t) {
    auto lane = follower_->Lane(t);
    return lane && lane->Fetched ? lane->Shots.size() : 0;
  }

  std::unique_ptr<RawPeer> spy_;
  std::unique_ptr<RawPeer> lanes_;
  std::unique_ptr<RangeFollower> follower_;
  std::atomic<int> changes_{0};
  std::atomic<int> final_changes_{0};
  std::mutex mu_;  // guards shots_
  std::map<uint64_t, std::vector<entity::ConfirmedShot>> shots_;
};

TEST_F(RangeFollowerTest, LearnsEveryLaneFromItsAnswersAndShotsAndPublishesOnlyQuestions) {
  SetShots(7, {Shot(7, "a", 1000)});
  Follow({});
  PublishInfo(7);
  ASSERT_TRUE(WaitUntil([&] { return HeldShots(7) == 1; }));
  auto lane = follower_->Lane(7);
  ASSERT_TRUE(lane->Event);
  EXPECT_EQ(lane->Event->ECd, "E1");
  EXPECT_EQ(lane->Info.ShooterName, "Lane 7");

  // A new shot arrives on its own.
  auto b = Shot(7, "b", 900);
  // The lane's own list gets the shot before it is announced, so an answer given from here on
  // holds it too.
  SetShots(7, {Shot(7, "a", 1000), b});
  lanes_->Publish(std::string(kRoot) + "lane/monitor/7/latest-shot", entity::Encode(b), 1);
  ASSERT_TRUE(WaitUntil([&] { return HeldShots(7) == 2; }));
  uint64_t asked = follower_->Questions();

  // A shot marked extra by the range officer is published by nobody: the target information tells, and
  // the lane is asked again.
  SetShots(7, {Shot(7, "a", 1000), Shot(7, "b", 900, true)});
  // Sent again on every try, because the follower counts the target informations in a row that
  // disagree and a single one need not make it ask. The extra shot stays in the list, hence still
  // two.
  ASSERT_TRUE(WaitUntil([&] {
    PublishInfo(7);
    auto l = follower_->Lane(7);
    return l && l->Shots.size() == 2 && l->Shots[1].Extra;
  }));
  EXPECT_GT(follower_->Questions(), asked);

  // Every message on the broker that came from results is a question of the two kinds.
  static const std::regex kOwn(R"(volara/v2/lane/req/\d+/(event|shot-list)/req/\d+)");
  // The spy also hears what the lanes' client sends, which is skipped by topic. Whatever is left
  // must be a question, so a command from the follower would fail here.
  for (const auto& m : spy_->Messages()) {
    if (m.topic.starts_with("volara/v2/lane/monitor/") || m.topic.find("/res/") != std::string::npos)
      continue;
    EXPECT_TRUE(std::regex_match(m.topic, kOwn)) << m.topic;
  }
}

TEST_F(RangeFollowerTest, FollowsOnlyTheListedLanes) {
  SetShots(3, {Shot(3, "x", 1000)});
  SetShots(4, {Shot(4, "y", 1000)});
  Follow({3});
  // Lane 4 reports in the same tries as lane 3, so its absence below comes from the list of
  // targets and not from silence.
  ASSERT_TRUE(WaitUntil([&] {
    PublishInfo(3);
    PublishInfo(4);
    return HeldShots(3) == 1;
  }));
  EXPECT_FALSE(follower_->Lane(4));
}

TEST_F(RangeFollowerTest, HasTheFinalBoardControlKeptOnTheBrokerAndEveryNewOne) {
  RawPeer control(broker_.Port(), "control-1");
  const std::string topic = std::string(kRoot) + "control/monitor/final";
  // Published before results connects: the broker kept it.
  ASSERT_TRUE(control.Publish(topic, R"({"eCd":"APF","status":"running"})", 1, /*retained=*/true));
  Follow({3});
  ASSERT_TRUE(WaitUntil([&] { return follower_->FinalBoard().value("eCd", "") == "APF"; }));
  EXPECT_EQ(final_changes_.load(), 1);
  ASSERT_TRUE(control.Publish(topic, R"({"eCd":"APF","status":"finished"})", 1, true));
  ASSERT_TRUE(WaitUntil([&] { return follower_->FinalBoard().value("status", "") == "finished"; }));
  // What is not a board shows no final.
  ASSERT_TRUE(control.Publish(topic, "garbled", 1, true));
  // The board is also an empty object before the first one arrives, so this wait means something
  // only after the one above has seen a board.
  ASSERT_TRUE(WaitUntil([&] { return follower_->FinalBoard() == entity::Json::object(); }));
  // The running board, the finished one and the garbled message each count as a change.
  EXPECT_EQ(final_changes_.load(), 3);
}

}  // namespace
}  // namespace volara::results::mqtt
