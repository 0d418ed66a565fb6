#pragma once

// The lane's match clock: the period the range officer started for this lane, counted down against
// the lane's own clock. It takes the "RequestedMatchClock" commands (ignoring and logging broken ones),
// announces every accepted change as "ChangedMatchClock" (the page, the scoring engine that marks late
// shots, and messaging that reports the clock in TargetInfo follow it), and sounds one tone at 5
// minutes left, at 1 minute left and at the end, when the lane's clock sound is on.

#include <cstdint>
#include <functional>
#include <thread>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/ope/match_clock.h"
#include "common/util/mutex.h"

namespace volara::clock {

// Time left at which the lane sounds a warning, longest first; the end sounds too.
inline constexpr int64_t kWarningMillis[] = {5 * 60'000, 60'000};

class MatchClockApi {
 public:
  // `tone` sounds one clock tone; it is called from the clock's own thread.
  explicit MatchClockApi(std::function<void()> tone);
  ~MatchClockApi();
  MatchClockApi(const MatchClockApi&) = delete;
  MatchClockApi& operator=(const MatchClockApi&) = delete;

  void SetContext(bus::Context* ctx);
  // Subscribes to "RequestedMatchClock"; does nothing without a context.
  void InitHandler();
  void SetSoundOn(bool on);

  // Applies a command when it makes sense now; false (and a log line) when it is ignored.
  bool Apply(const mqtt::ope::MatchClockParameter& param);
  // The clock with "remaining" as of now (the page's start, TargetInfo).
  entity::MatchClock GetMatchClock();
  entity::MatchClock NewMatchClock() const { return {}; }

 private:
  void Run();

  bus::Context* ctx_ = nullptr;  // set once at start-up
  std::function<void()> tone_;

  util::Mutex mu_;
  util::CondVar cv_;
  entity::MatchClock clock_ GUARDED_BY(mu_);
  size_t next_mark_ GUARDED_BY(mu_) = 0;  // index into the marks (warnings, then the end) still to sound
  bool sound_on_ GUARDED_BY(mu_) = true;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // sounds the marks of a running period
};

}  // namespace volara::clock
