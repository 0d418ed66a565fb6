#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace volara::entity {

// A wall-clock instant together with the UTC offset of the program that made it. A time that
// arrives from another lane keeps that lane's offset, so it is written back exactly as received.
class Time {
 public:
  using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

  Time() = default;  // the zero time: 0001-01-01T00:00:00Z
  Time(Nanos instant, int offset_seconds) : instant_(instant), offset_seconds_(offset_seconds), set_(true) {}

  // The current instant with the local zone's offset.
  static Time Now();
  // RFC 3339 with up to nine fraction digits; nullopt when `s` is not such a time.
  static std::optional<Time> Parse(std::string_view s);

  bool IsZero() const { return !set_; }
  Nanos Instant() const { return instant_; }
  int OffsetSeconds() const { return offset_seconds_; }
  int64_t UnixMillis() const;

  // RFC 3339 with the fraction's trailing zeros dropped and "Z" for UTC.
  std::string Format() const;

  // Two times are equal when they name the same instant, whatever their offsets.
  friend bool operator==(const Time& a, const Time& b) {
    if (a.IsZero() || b.IsZero()) return a.IsZero() == b.IsZero();
    return a.instant_ == b.instant_;
  }
  friend bool operator<(const Time& a, const Time& b) { return a.SortKey() < b.SortKey(); }

 private:
  // The zero time sorts before every real instant.
  std::pair<bool, Nanos> SortKey() const { return {set_, instant_}; }

  Nanos instant_{};
  int offset_seconds_ = 0;
  bool set_ = false;
};

// Offset of the local zone at the given instant, in seconds east of UTC.
int LocalOffsetSeconds(Time::Nanos instant);

}  // namespace volara::entity
