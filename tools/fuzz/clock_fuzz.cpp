#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/entity/entity.h"
#include "common/entity/match_clock.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/ope/match_clock.h"
#include "tools/fuzz/fuzz_check.h"
#include "tools/fuzz/fuzz_round_trip.h"

namespace {

using namespace volara;
using fuzz::RoundTrip;

// The lane's clock at a fixed instant, moved by the input's first four bytes (about ±68 years in
// seconds), so a run can be replayed and "now" meets end times on either side.
entity::Time NowFrom(const uint8_t* data) {
  int32_t shift = 0;
  std::memcpy(&shift, data, sizeof shift);
  const auto base = entity::Time::Parse("2026-05-01T10:00:00+09:00").value();
  return entity::Time(base.Instant() + std::chrono::seconds(shift), base.OffsetSeconds());
}

}  // namespace

// Four bytes of "now", then a clock command's payload as anyone on the broker may publish it. A command
// the lane accepts names a known state and a period of 1 s to 24 h, and leaves a time to count down
// that the period can hold; the report the lane sends back reads as it was written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const entity::Time now = NowFrom(data);
  const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
  RoundTrip<mqtt::ope::MatchClockParameter>(text);
  RoundTrip<mqtt::monitor::MatchClockInfo>(text);

  mqtt::ope::MatchClockParameter param;
  entity::Decode(text, param);
  const std::string why = mqtt::ope::CheckMatchClock(param, now);
  const auto clock = param.Clock();
  const int64_t left = entity::ClockRemainingMillis(clock, now);
  FUZZ_CHECK(left >= 0);
  if (!why.empty() || param.State == entity::kClockStopped) return 0;
  FUZZ_CHECK(clock.Active());
  FUZZ_CHECK(param.Length >= 1 && param.Length <= mqtt::ope::kMaxClockLengthSeconds);
  FUZZ_CHECK(left > 0);
  FUZZ_CHECK(left <= param.Length * 1000 + 60'000);
  if (param.State == entity::kClockPaused) FUZZ_CHECK(left == param.Remaining);
  return 0;
}
