#include "tools/target-sim/simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volara::sim {
namespace {

// Automatic BPT-216 shots asked for faster than the default aim allows still come one per interval,
// on a clock of our own: the aim is shortened to fit, and a shot asked for during an aim waits for it.
TEST(Simulator, Bp216FiresAtTheAskedInterval) {
  for (double interval : {1.0, 0.5, 3.0}) {
    Options o;
    const bool shortened = FitAimToInterval(o, interval);
    EXPECT_EQ(shortened, interval < 1.5 + 0.3 + 0.05) << interval;
    EXPECT_LE(o.aim_seconds + o.follow_through, interval) << interval;
    std::vector<double> shots;
    double now = 0;
    Simulator sim(
        o, [](const std::string&) {},
        [&](const std::string& line) {
          if (line.starts_with("shot ")) shots.push_back(now);
        });
    double next_fire = interval;
    for (; now < 20 * interval; now += 0.01) {
      if (now >= next_fire) {
        sim.Fire(std::nullopt, now);
        next_fire += interval;
      }
      sim.OnTick(now);
    }
    ASSERT_GE(shots.size(), 18u) << interval;
    for (size_t i = 1; i < shots.size(); ++i)
      EXPECT_NEAR(shots[i] - shots[i - 1], interval, 0.05) << interval;
  }
}

TEST(Simulator, AShotAskedForDuringAnAimIsNotLost) {
  Options o;  // 1.5 s aim
  int shots = 0;
  double now = 0;
  Simulator sim(
      o, [](const std::string&) {}, [&](const std::string& line) { shots += line.starts_with("shot "); });
  sim.Fire(std::nullopt, 0);
  sim.Fire(std::nullopt, 0.5);
  sim.Fire(std::nullopt, 1.0);
  for (; now < 10; now += 0.01) sim.OnTick(now);
  EXPECT_EQ(shots, 3);
}

}  // namespace
}  // namespace volara::sim
