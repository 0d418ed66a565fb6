/*
 * Buffers messages between the threads that call Push and one worker thread that passes them on in
 * batches. Push appends under mu_ and makes room past the limit; Run waits for messages, lets
 * AwaitPage hold them while the page is behind, thins busy lanes, empties the queue and delivers
 * with the lock released. On destruction the worker still delivers what is waiting before it ends.
 */
#include "view/pkg/mqtt/monitor_queue.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/util/logger.h"
#include "common/util/mutex.h"

namespace volara::view::mqtt {
namespace {

// What the backward walk last saw on a lane. `status` points into the queue, so it is valid only
// while the messages stay in place.
struct LaneNext {
  bool aiming = false;
  const entity::TrajectoryStatus* status = nullptr;
};

bool Repeated(const entity::Trajectory& p, const LaneNext& next) {
  if (p.Aiming != next.aiming) return false;
  if (!p.Aiming) return true;
  return p.TrajStatus != "T" && p.TrajStatus == *next.status;
}

}  // namespace

std::size_t ThinTrace(std::deque<MonitorMessage>& queue, std::size_t busy_lane) {
  std::unordered_map<std::uint64_t, std::size_t> points;
  if (busy_lane > 0) {
    bool busy = false;
    // Counts every point without stopping at the first busy lane, because the walk below needs
    // full counts. With busy_lane 2, R1R2R1R2R1S1 has three points on lane 1 and two on lane 2, so
    // only lane 1 is thinned: R2R2R1S1.
    for (const auto& m : queue)
      if (const auto* p = std::get_if<entity::Trajectory>(&m)) busy |= ++points[p->TNum] > busy_lane;
    if (!busy) return 0;
  }
  // From the newest message back, so each point is compared with its lane's next one.
  std::vector<bool> drop(queue.size(), false);
  std::unordered_map<std::uint64_t, LaneNext> next;
  std::size_t dropped = 0;
  for (std::size_t i = queue.size(); i-- > 0;) {
    const auto* p = std::get_if<entity::Trajectory>(&queue[i]);
    if (p == nullptr || (busy_lane > 0 && points[p->TNum] <= busy_lane)) continue;
    auto [it, first] = next.try_emplace(p->TNum);
    // The first point met on a lane is its newest and always stays. R1R1T1B1B1R1R1 becomes
    // R1T1B1R1: one point of each R pair and of the B pair goes, while the R before T differs from
    // its successor and stays.
    if (!first && Repeated(*p, it->second)) {
      drop[i] = true;
      ++dropped;
    }
    it->second = {p->Aiming, &p->TrajStatus};
  }
  if (dropped == 0) return 0;
  std::deque<MonitorMessage> kept;
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(queue[i]));
  queue.swap(kept);
  return dropped;
}

MonitorQueue::MonitorQueue(std::function<void(std::vector<MonitorMessage>&)> deliver, std::size_t limit,
                           std::chrono::milliseconds pace, std::size_t busy_lane)
    : deliver_(std::move(deliver)), limit_(limit), pace_(pace), busy_lane_(busy_lane), thread_([this] {
        Run();
      }) {}

MonitorQueue::~MonitorQueue() {
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined with mu_ released, since the worker needs it to finish. This blocks until a running
  // deliver_ has returned.
  thread_.join();
}

void MonitorQueue::Push(MonitorMessage message) {
  bool warn = false;
  {
    util::MutexLock lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(message));
    if (queue_.size() > limit_) {
      dropped_ += MakeRoomLocked();
      // Once in a while is enough for a machine that stays too busy.
      auto now = std::chrono::steady_clock::now();
      if (now - warned_at_ > std::chrono::seconds(10)) {
        warned_at_ = now;
        warn = true;
      }
    }
  }
  cv_.notify_one();
  if (warn)
    VLOG_WARN("Trace points arrive faster than they are passed on; thinning the trace.", {"Limit", limit_});
}

std::size_t MonitorQueue::MakeRoomLocked() {
  std::size_t dropped = ThinTrace(queue_);
  if (queue_.size() <= limit_ * 3 / 4) return dropped;
  // Thinning was not enough: the oldest trace points go, everything else stays, and so does each lane's
  // newest point, which says where the lane aims now.
  std::unordered_set<const MonitorMessage*> newest;
  // Walking from the back, the first insert for a lane marks its newest point. The addresses hold
  // through the loop below, which moves contents out but erases nothing before the swap.
  std::unordered_set<uint64_t> seen;
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it)
    if (const auto* p = std::get_if<entity::Trajectory>(&*it); p && seen.insert(p->TNum).second)
      newest.insert(&*it);
  std::deque<MonitorMessage> kept;
  // Cannot wrap, as the size is above three quarters of the limit here. With limit 64 and 50
  // messages left, excess is 18, aiming at 32. If too few points may go, the queue stays longer
  // than that.
  std::size_t excess = queue_.size() - limit_ / 2;
  for (auto& m : queue_) {
    if (excess > 0 && std::holds_alternative<entity::Trajectory>(m) && !newest.contains(&m)) {
      --excess;
      ++dropped;
      continue;
    }
    kept.push_back(std::move(m));
  }
  queue_.swap(kept);
  return dropped;
}

std::uint64_t MonitorQueue::Dropped() {
  util::MutexLock lock(mu_);
  return dropped_;
}

void MonitorQueue::HoldWhile(std::function<bool()> behind, std::function<void(bool)> episode) {
  util::MutexLock lock(mu_);
  behind_ = std::move(behind);
  episode_ = std::move(episode);
}

void MonitorQueue::AwaitPage(util::UniqueMutexLock& lock) {
  // An episode ends once the page has kept up for a while, so a page that is just able to follow logs one
  // episode, not one each time it drops behind for a moment.
  constexpr auto kEpisodeGap = std::chrono::seconds(5);
  constexpr auto kPoll = std::chrono::milliseconds(10);
  for (;;) {
    // Copied under the lock and called without it, so Push goes on during a slow callback and
    // HoldWhile may replace the function meanwhile.
    auto behind = behind_;
    if (!behind || stopping_) return;
    lock.unlock();
    bool held = behind();
    lock.lock();
    // Closing: what waits goes on without waiting for the page.
    if (stopping_) {
      held_ = false;
      return;
    }
    auto now = std::chrono::steady_clock::now();
    held_ = held;
    if (!held) {
      // Checked only when messages wait, so a quiet queue closes its episode with a later message.
      // Held from 10 s to 12 s and next checked at 18 s, the gap is 6 s: the episode ends and logs
      // 2 seconds.
      if (holding_ && now - last_held_ > kEpisodeGap) {
        holding_ = false;
        auto shed = dropped_ - dropped_before_hold_;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(last_held_ - held_since_).count();
        auto episode = episode_;
        lock.unlock();
        VLOG_INFO("The page keeps up again.", {"Seconds", seconds}, {"TracePointsShed", shed});
        if (episode) episode(false);
        lock.lock();
      }
      return;
    }
    last_held_ = now;
    if (!holding_) {
      holding_ = true;
      held_since_ = now;
      dropped_before_hold_ = dropped_;
      auto episode = episode_;
      lock.unlock();
      VLOG_WARN("The page is drawing behind the lanes; their messages wait here and traces are thinned.",
                {"Limit", limit_});
      if (episode) episode(true);
      lock.lock();
    }
    // New messages do not cut this wait short; only stopping does.
    cv_.wait_for(lock, kPoll, [this]() REQUIRES(mu_) { return stopping_; });
  }
}

bool MonitorQueue::Holding() {
  util::MutexLock lock(mu_);
  return held_;
}

void MonitorQueue::Run() {
  std::vector<MonitorMessage> batch;
  for (;;) {
    auto next_batch = std::chrono::steady_clock::now() + pace_;
    {
      util::UniqueMutexLock lock(mu_);
      cv_.wait(lock, [this]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      AwaitPage(lock);
      // Runs after the hold, so the per-lane count covers all that piled up meanwhile.
      if (busy_lane_ > 0) dropped_ += ThinTrace(queue_, busy_lane_);
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    deliver_(batch);
    batch.clear();
    util::UniqueMutexLock lock(mu_);
    // Messages arriving during this pause gather for the next batch; stopping ends it early.
    cv_.wait_until(lock, next_batch, [this]() REQUIRES(mu_) { return stopping_; });
  }
}

}  // namespace volara::view::mqtt
