/*
 * Keeps one countdown under a mutex and has a thread of its own sleep until the next mark. Apply
 * replaces the clock and the mark index together and wakes the thread, which works out its
 * deadline afresh. The stored time left is never ticked down; GetMatchClock computes it on demand.
 * SetContext must come before InitHandler.
 */
#include "lane/pkg/clock/match_clock_api.h"

#include <chrono>
#include <iterator>

#include "common/util/logger.h"
#include "common/util/thread_name.h"
#include "lane/pkg/clock/clock_event.h"

namespace volara::clock {

namespace {

constexpr size_t kMarks = std::size(kWarningMillis) + 1;  // the warnings, then the end

int64_t MarkMillis(size_t mark) { return mark < std::size(kWarningMillis) ? kWarningMillis[mark] : 0; }

// The first mark still ahead with `left` milliseconds to go: a lane that starts with 3 minutes left
// does not sound the 5-minute warning late.
size_t FirstMarkAhead(int64_t left) {
  // A mark equal to the time left counts as past: 300,000 ms gives index 1, 60,000 gives 2, and 0
  // gives kMarks, so nothing sounds.
  size_t mark = 0;
  while (mark < kMarks && MarkMillis(mark) >= left) ++mark;
  return mark;
}

}  // namespace

MatchClockApi::MatchClockApi(std::function<void()> tone) : tone_(std::move(tone)) {
  clock_.State = entity::kClockStopped;
  next_mark_ = kMarks;
  // Started last, because Run reads the state and mark index set above.
  thread_ = std::thread([this] {
    util::NameThisThread("lane-clock");
    Run();
  });
}

MatchClockApi::~MatchClockApi() {
  {
    util::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MatchClockApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

void MatchClockApi::InitHandler() {
  if (ctx_ == nullptr) return;
  bus::HandleChecked(ctx_, kCategory, kRequestedMatchClock, [this](const auto& p) { (void)Apply(p); });
}

void MatchClockApi::SetSoundOn(bool on) {
  util::MutexLock lock(mu_);
  sound_on_ = on;
}

bool MatchClockApi::Apply(const mqtt::ope::MatchClockParameter& param) {
  const auto now = entity::Time::Now();
  if (const auto reason = mqtt::ope::CheckMatchClock(param, now); !reason.empty()) {
    VLOG_WARN("Match clock command ignored.", {"Reason", reason}, {"TargetNumber", param.TNum},
              {"State", param.State}, {"EndTime", param.EndTime.Format()}, {"Length", param.Length});
    return false;
  }
  entity::MatchClock clock = param.Clock();
  if (clock.State.empty()) clock.State = entity::kClockStopped;
  // Stopping drops whatever name, length or end the command carried.
  if (clock.State == entity::kClockStopped) clock = entity::MatchClock{{}, entity::kClockStopped, 0, {}, 0};
  if (clock.State == entity::kClockRunning) clock.Remaining = entity::ClockRemainingMillis(clock, now);
  {
    util::MutexLock lock(mu_);
    clock_ = clock;
    // Set under the same lock as the clock, so Run never pairs a new end time with an old mark.
    next_mark_ = clock.State == entity::kClockRunning ? FirstMarkAhead(clock.Remaining) : kMarks;
  }
  cv_.notify_all();
  VLOG_INFO("Match clock changed.", {"Name", clock.Name}, {"State", clock.State}, {"Length", clock.Length},
            {"EndTime", clock.EndTime.Format()});
  EmitChangedMatchClock(ctx_, clock);
  return true;
}

entity::MatchClock MatchClockApi::GetMatchClock() {
  util::MutexLock lock(mu_);
  entity::MatchClock out = clock_;
  out.Remaining = entity::ClockRemainingMillis(out, entity::Time::Now());
  return out;
}

void MatchClockApi::Run() {
  util::UniqueMutexLock lock(mu_);
  for (;;) {
    if (stop_) return;
    if (clock_.State != entity::kClockRunning || next_mark_ >= kMarks) {
      cv_.wait(lock);
      continue;
    }
    // Wait for the wall-clock instant of the next mark; a new command wakes us to look again.
    const auto at = clock_.EndTime.Instant() - std::chrono::milliseconds(MarkMillis(next_mark_));
    if (cv_.wait_until(lock, at) != std::cv_status::timeout) continue;
    // A timeout alone is not enough: unless the wall clock has reached the mark, wait again.
    if (clock_.State != entity::kClockRunning || entity::Time::Now().Instant() < at) continue;
    // Counted before unlocking, so an index set by a command during the tone is not disturbed; a
    // muted mark counts as passed too.
    ++next_mark_;
    if (!sound_on_ || !tone_) continue;
    lock.unlock();
    tone_();
    lock.lock();
  }
}

}  // namespace volara::clock
