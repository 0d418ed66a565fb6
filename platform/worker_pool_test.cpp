#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace volara::platform {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waiting calls run side by side up to the limit, the pool holds no more threads than that, threads
// that had nothing to do end down to the kept few, and work queued before a stop still runs.
TEST(WorkerPoolTest, GrowsWithWaitingWorkUpToTheLimitAndShrinksWhenIdle) {
  WorkerPool pool(4, 1, 200ms);
  EXPECT_EQ(pool.Threads(), 0u);

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i)
    pool.enqueue([&, gate] {
      ++started;
      gate.wait();
      ++finished;
    });
  ASSERT_TRUE(WaitUntil([&] { return started == 4; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 4) << "two jobs wait for a free thread";
  EXPECT_EQ(pool.Threads(), 4u);

  release.set_value();
  ASSERT_TRUE(WaitUntil([&] { return finished == 6; }));
  EXPECT_TRUE(WaitUntil([&] { return pool.Threads() == 1; })) << pool.Threads();

  // A quiet pool still serves: work arriving later gets a thread at once.
  std::atomic<int> later{0};
  for (int i = 0; i < 3; ++i) pool.enqueue([&] { ++later; });
  pool.shutdown();
  EXPECT_EQ(later, 3);
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace volara::platform
