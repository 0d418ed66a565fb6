#include "view/pkg/mqtt/monitor_queue.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/testing/event_stream_reader.h"
#include "common/testing/sandbox.h"
#include "platform/bindings.h"
#include "platform/bridge.h"

namespace volara::view::mqtt {
namespace {

using namespace std::chrono_literals;

entity::Trajectory Point(uint64_t t, const char* status, bool aiming = true, int64_t x = 0) {
  entity::Trajectory p;
  p.TNum = t;
  p.Aiming = aiming;
  p.TrajStatus = status;
  p.X = x;
  return p;
}

entity::ConfirmedShot Shot(uint64_t t, const std::string& id) {
  entity::ConfirmedShot s;
  s.TNum = t;
  s.SId = id;
  return s;
}

// A queue as letters: R, T, B a point aiming with that status, - a point not aiming, S a shot; digits name
// the lane of the letter before them.
std::deque<MonitorMessage> Parse(const std::string& text) {
  std::deque<MonitorMessage> q;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    uint64_t t = static_cast<uint64_t>(text[i + 1] - '0');
    switch (text[i]) {
      case 'S':
        q.emplace_back(Shot(t, "s"));
        break;
      case '-':
        q.emplace_back(Point(t, "R", false));
        break;
      default:
        q.emplace_back(Point(t, std::string(1, text[i]).c_str()));
        break;
    }
  }
  return q;
}

std::string Show(const std::deque<MonitorMessage>& q) {
  std::string out;
  for (const auto& m : q) {
    if (const auto* p = std::get_if<entity::Trajectory>(&m)) {
      out += p->Aiming ? p->TrajStatus : "-";
      out += std::to_string(p->TNum);
    } else {
      out += "S" + std::to_string(std::get<entity::ConfirmedShot>(m).TNum);
    }
  }
  return out;
}

TEST(ThinTrace, DropsOnlyPointsTheLanesNextPointRepeats) {
  // In "R1S1R1S1R1" the shots do not break the run: each earlier R1 is compared with the lane's
  // next R1 and goes, which leaves "S1S1R1".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"a run of aiming points keeps its last", "R1R1R1R1", "R1"},
      {"lanes are thinned apart", "R1R2R1R2R1", "R2R1"},
      {"the shot moment and the status changes stay", "R1R1T1B1B1R1R1", "R1T1B1R1"},
      {"a pause stays, and the aim after it", "R1R1-1-1R1R1", "R1-1R1"},
      {"shots are never dropped", "R1S1R1S1R1", "S1S1R1"},
      {"nothing to thin", "R1T1B1-1", "R1T1B1-1"},
  };
  for (const auto& [name, in, out] : cases) {
    auto q = Parse(in);
    std::size_t before = q.size();
    std::size_t dropped = ThinTrace(q);
    EXPECT_EQ(Show(q), out) << name;
    EXPECT_EQ(dropped, before - q.size()) << name;
  }
}

// Lane 1 has three points, above the two allowed, and is thinned to its last; lane 2 has exactly
// two and keeps both.
TEST(ThinTrace, CanLeaveLanesOfFewPointsAlone) {
  auto q = Parse("R1R2R1R2R1S1");
  EXPECT_EQ(ThinTrace(q, 2), 2u);
  EXPECT_EQ(Show(q), "R2R2R1S1");
  q = Parse("R1R2R1R2");
  EXPECT_EQ(ThinTrace(q, 2), 0u);
}

TEST(MonitorQueue, StaysBoundedBehindASlowReceiverAndKeepsEveryShotInOrder) {
  constexpr std::size_t kLimit = 64;
  std::atomic<bool> open{false};
  std::atomic<std::size_t> largest{0};
  std::vector<std::string> shots;
  std::vector<int64_t> xs;
  std::atomic<int64_t> last_x{-1};
  {
    MonitorQueue queue(
        [&](std::vector<MonitorMessage>& batch) {
          while (!open) std::this_thread::yield();
          largest = std::max(largest.load(), batch.size());
          for (auto& m : batch) {
            if (auto* s = std::get_if<entity::ConfirmedShot>(&m)) shots.push_back(s->SId);
            if (auto* p = std::get_if<entity::Trajectory>(&m)) xs.push_back(p->X);
          }
          if (!xs.empty()) last_x = xs.back();
        },
        kLimit);
    // Nothing is taken while the receiver is stuck: 5000 points on two lanes and a shot every 100 points.
    for (int i = 0; i < 5000; ++i) {
      queue.Push(Point(1 + i % 2, "R", true, i));
      // Shots come at i = 99, 199 and so on up to 4999, fifty in all.
      if (i % 100 == 99) queue.Push(Shot(1, std::to_string(i)));
    }
    EXPECT_GT(queue.Dropped(), 4000u);
    open = true;
    // This is the newest point of its lane, so it cannot be dropped, and the wait below can end.
    queue.Push(Point(1, "T", true, 5000));
    while (last_x != 5000) std::this_thread::yield();
  }
  // Fifty shots and one protected point for each of the two lanes make 52, so making room can
  // bring the queue back under 64.
  EXPECT_LE(largest.load(), kLimit);
  ASSERT_EQ(shots.size(), 50u);
  for (std::size_t i = 0; i < shots.size(); ++i) EXPECT_EQ(shots[i], std::to_string(i * 100 + 99));
  // What is left of the trace is still in order, newest last.
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LT(xs[i - 1], xs[i]);
}

// A queue full of shots sheds trace points, but never a lane's newest one: where the lane aims now.
TEST(MonitorQueue, KeepsEachLanesNewestPointWhenShotsFillIt) {
  std::atomic<bool> entered{false}, open{false};
  std::vector<std::string> got;
  {
    MonitorQueue queue(
        [&](std::vector<MonitorMessage>& batch) {
          entered = true;
          while (!open) std::this_thread::yield();
          std::deque<MonitorMessage> q(batch.begin(), batch.end());
          got.push_back(Show(q));
        },
        8);
    // Waiting for entered makes this message a batch of its own, so the rest piles up behind it.
    queue.Push(Point(1, "R", true, -1));
    while (!entered) std::this_thread::yield();
    for (int i = 0; i < 7; ++i) queue.Push(Shot(1, std::to_string(i)));
    for (int x = 1; x <= 5; ++x) queue.Push(Point(1, "R", true, x));
    queue.Push(Point(2, "R", true, 100));
    queue.Push(Point(1, "T", true, 6));
    open = true;
  }
  // Seven shots and one point for each lane make nine messages, one over the limit of 8. Lane 1's
  // point at x = 5 differs in status from the T after it, so thinning keeps it and the second step
  // removes it.
  EXPECT_EQ(got, (std::vector<std::string>{"R1", "S1S1S1S1S1S1S1R2T1"}));
}

// The page behind: a real bridge with a page that reads its stream and reports what it has drawn, or stops
// reporting. While its drawing lags past the limit, what the lanes send waits in the queue and is thinned
// there; once it reports again, the shots all go, in order, with each lane's newest point.
class PageBehindTest : public volara::testing::SandboxedTest {
 protected:
  void Report(uint64_t seq) {
    httplib::Client cli("127.0.0.1", bridge_.Port());
    auto res = cli.Post("/emit", {{"X-Volara-Token", bridge_.Token()}},
                        R"({"name":"volara:drawn","data":{"page":"p","seq":)" + std::to_string(seq) + "}}",
                        "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 204);
  }

  // What view does with a batch: each message to the page's stream; `delivered` counts them.
  std::function<void(std::vector<MonitorMessage>&)> ToPage(std::atomic<std::size_t>& delivered) {
    return [this, &delivered](std::vector<MonitorMessage>& batch) {
      delivered += batch.size();
      for (auto& m : batch) std::visit([&](auto& r) { bridge_.Publish("Monitor", entity::ToJson(r)); }, m);
    };
  }

  platform::Bindings bindings_;
  platform::Bridge bridge_{platform::BridgeOptions{}, bindings_, nullptr};
};

TEST_F(PageBehindTest, HoldsAndThinsWhileThePageDrawsBehindAndKeepsEveryShot) {
  ASSERT_EQ(util::ErrorText(bridge_.Start()), "");
  volara::testing::StreamReader page(bridge_.Port(), bridge_.Token(), "p&batch=1");
  ASSERT_TRUE(page.WaitOpen());
  std::atomic<std::size_t> delivered{0};
  MonitorQueue queue(ToPage(delivered), 256, 16ms, 3);
  queue.HoldWhile([&] { return bridge_.DrawingLag() > 400ms; });

  // The page keeps up: it draws what it gets and says so.
  queue.Push(Point(1, "R", true, 0));
  ASSERT_TRUE(page.WaitFor(1));
  Report(page.Frames().back()["seq"]);
  EXPECT_EQ(bridge_.DrawingLag(), 0ms);

  // Then it falls behind: it reads its stream but draws (reports) nothing more.
  queue.Push(Point(1, "R", true, 1));
  while (!queue.Holding()) {
    queue.Push(Point(2, "R", true, 0));
    std::this_thread::sleep_for(5ms);
  }
  std::size_t before = delivered;
  for (int i = 0; i < 3000; ++i) {
    queue.Push(Point(1 + i % 3, "R", true, 10 + i));
    if (i % 500 == 499) queue.Push(Shot(1 + i % 3, std::to_string(i)));
  }
  EXPECT_TRUE(queue.Holding());
  EXPECT_EQ(delivered.load(), before);  // nothing went while the page was behind
  EXPECT_GT(queue.Dropped(), 2500u);    // and the waiting trace was thinned

  // It catches up: the batch that waited goes, with every shot and each lane's newest point.
  uint64_t drawn = page.Frames().back()["seq"];
  ASSERT_TRUE(page.WaitFor(before));
  Report(page.Frames().back()["seq"]);
  while (delivered == before) std::this_thread::yield();
  std::vector<std::string> shots;
  std::vector<int64_t> newest(4, -1);
  ASSERT_TRUE(page.WaitFor(delivered));
  for (const auto& event : page.Frames()) {
    if (event["seq"].get<uint64_t>() <= drawn) continue;
    const auto& data = event["data"];
    if (data.contains("sId"))
      shots.push_back(data["sId"]);
    else
      newest[data["tNum"].get<std::size_t>()] = data["x"];
  }
  EXPECT_EQ(shots, (std::vector<std::string>{"499", "999", "1499", "1999", "2499", "2999"}));
  EXPECT_EQ(newest[1], 3007);
  EXPECT_EQ(newest[2], 3008);
  EXPECT_EQ(newest[3], 3009);
  EXPECT_LT(delivered - before, 300u);
}

TEST_F(PageBehindTest, APageThatNeverReportsGetsEverythingAtOnce) {
  ASSERT_EQ(util::ErrorText(bridge_.Start()), "");
  volara::testing::StreamReader page(bridge_.Port(), bridge_.Token(), "p&batch=1");
  ASSERT_TRUE(page.WaitOpen());
  std::atomic<std::size_t> delivered{0};
  MonitorQueue queue(ToPage(delivered), 4096);
  queue.HoldWhile([&] { return bridge_.DrawingLag() > 400ms; });
  for (int i = 0; i < 2000; ++i) queue.Push(Point(1, i % 2 == 0 ? "R" : "B", true, i));
  ASSERT_TRUE(page.WaitFor(2000));
  EXPECT_EQ(queue.Dropped(), 0u);
  EXPECT_FALSE(queue.Holding());
}

}  // namespace
}  // namespace volara::view::mqtt
