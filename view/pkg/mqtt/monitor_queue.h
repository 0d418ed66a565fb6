#pragma once

// Monitor messages of the followed lanes on their way to the front end. Sixty lanes streaming aiming traces
// can send more than a busy machine passes on to the page; the messages then wait here, in arrival order, and
// trace points that only add detail to a line are thinned out, so the view stays a bounded time behind the
// lanes instead of falling further back every second. Target information, scores and shots are never dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

#include "common/entity/entity.h"
#include "common/util/mutex.h"

namespace volara::view::mqtt {

using MonitorMessage =
    std::variant<entity::TargetInfo, entity::EventScore, entity::ConfirmedShot, entity::Trajectory>;

// Removes every trace point whose effect the same lane's next queued point repeats: both aiming with the same
// status (other than "T", the moment of the shot), or both not aiming. Such a point only adds one point of
// detail to the trace; what the lane shows afterwards (trace start, follow-through, cross hair, shot
// clearing) is the same without it. Returns how many were removed.
// With `busy_lane` > 0, only lanes with more than that many trace points in the queue are thinned.
std::size_t ThinTrace(std::deque<MonitorMessage>& queue, std::size_t busy_lane = 0);

class MonitorQueue {
 public:
  // `deliver` gets the waiting messages in arrival order on the queue's own thread and returns once they are
  // passed on; messages arriving meanwhile wait. Past `limit` waiting messages the trace is thinned; if that
  // is not enough, the oldest trace points go. Batches go at most once per `pace`, and in each the trace of a
  // lane sending more than `busy_lane` points is thinned, which caps what a page must draw per lane at about
  // busy_lane / pace points per second however fast a target sends.
  MonitorQueue(std::function<void(std::vector<MonitorMessage>&)> deliver, std::size_t limit,
               std::chrono::milliseconds pace = std::chrono::milliseconds(0), std::size_t busy_lane = 0);
  ~MonitorQueue();
  MonitorQueue(const MonitorQueue&) = delete;
  MonitorQueue& operator=(const MonitorQueue&) = delete;

  // While `behind` says the page is behind, no batch goes: what arrives waits here, where thinning bounds it
  // (a backlog downstream, in the bridge's buffer or the browser's stream, cannot be thinned). Empty: batches
  // go as soon as they are passed on. Each episode is logged once, and `episode` hears when one starts (true)
  // and when it ends (false: the page has kept up for 5 s), so the page can show that its traces are thinned.
  void HoldWhile(std::function<bool()> behind, std::function<void(bool)> episode = {});

  void Push(MonitorMessage message);
  // Trace points dropped so far.
  std::uint64_t Dropped();
  // Whether batches wait for the page now.
  bool Holding();

 private:
  void Run();
  std::size_t MakeRoomLocked() REQUIRES(mu_);
  // Waits while the page is behind, or until the queue stops. Unlocks and relocks the caller's lock around
  // the page's callbacks, which the analysis cannot follow through a reference.
  void AwaitPage(util::UniqueMutexLock& lock) REQUIRES(mu_) NO_THREAD_SAFETY_ANALYSIS;

  std::function<void(std::vector<MonitorMessage>&)> deliver_;
  std::size_t limit_;
  std::chrono::milliseconds pace_;
  std::size_t busy_lane_;
  util::Mutex mu_;
  std::function<bool()> behind_ GUARDED_BY(mu_);
  std::function<void(bool)> episode_ GUARDED_BY(mu_);
  bool held_ GUARDED_BY(mu_) = false;  // a batch waits for the page now
  // The current episode of holding for the page: since when, and the drops before it.
  std::chrono::steady_clock::time_point held_since_ GUARDED_BY(mu_){};
  std::chrono::steady_clock::time_point last_held_ GUARDED_BY(mu_){};
  std::uint64_t dropped_before_hold_ GUARDED_BY(mu_) = 0;
  bool holding_ GUARDED_BY(mu_) = false;
  util::CondVar cv_;
  std::deque<MonitorMessage> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::uint64_t dropped_ GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point warned_at_ GUARDED_BY(mu_){};
  std::thread thread_;  // last: it runs on the members above
};

}  // namespace volara::view::mqtt
