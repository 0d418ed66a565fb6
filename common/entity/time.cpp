/*
 * Turns instants into RFC 3339 text and back, and looks up the local zone's offset. A time is held
 * as UTC nanoseconds plus an offset: Format adds the offset to get the wall clock, and Parse
 * subtracts it again. The unset time has no usable instant, so each conversion treats it apart as
 * the first moment of year 1.
 */
#include "common/entity/time.h"

#include <cstdio>
#include <ctime>

namespace volara::entity {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Accepts digits only, no sign or space, and writes `out` only on success. The length check comes
// first, so callers may pass a position past the end.
bool ReadDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Asks for the offset at the given instant, not today's, so summer time is respected: a zone at
// UTC+2 in July and UTC+1 in January gives 7200 or 3600. Falls back to 0 when the conversion
// fails.
int LocalOffsetSeconds(Time::Nanos instant) {
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(instant));
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

Time Time::Now() {
  auto now = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  return Time(now, LocalOffsetSeconds(now));
}

int64_t Time::UnixMillis() const {
  // The default instant_ is 1970, and year 1 is beyond 64-bit nanoseconds, so this value is worked
  // out from the calendar instead.
  if (!set_)
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::sys_days{std::chrono::year{1} / 1 / 1}.time_since_epoch())
        .count();
  return std::chrono::duration_cast<std::chrono::milliseconds>(instant_.time_since_epoch()).count();
}

std::string Time::Format() const {
  if (!set_) return "0001-01-01T00:00:00Z";
  auto local = instant_ + seconds(offset_seconds_);
  // Rounding down keeps the time of day positive before 1970: one second before the epoch becomes
  // 1969-12-31 and 23:59:59.
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{day};
  auto in_day = local - day;
  auto secs = std::chrono::floor<seconds>(in_day);
  int64_t frac = (in_day - secs).count();
  int64_t s = secs.count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(s / 3600), static_cast<long long>((s / 60) % 60),
                        static_cast<long long>(s % 60));
  std::string out(buf, static_cast<size_t>(n));
  // 250000000 ns becomes ".250000000" and then ".25". A nonzero fraction has a nonzero digit,
  // which stops the trimming before the point.
  if (frac > 0) {
    char f[32];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  if (offset_seconds_ == 0) {
    out += 'Z';
  } else {
    int off = offset_seconds_;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first, since a negative remainder would print a second minus: -12600
    // becomes "-03:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
    out += buf;
  }
  return out;
}

std::optional<Time> Time::Parse(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test stands before the first direct index, so the separators can be read without
  // further checks.
  if (!ReadDigits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !ReadDigits(s, 5, 2, mo) || s[7] != '-' ||
      !ReadDigits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !ReadDigits(s, 11, 2, h) ||
      s[13] != ':' || !ReadDigits(s, 14, 2, mi) || s[16] != ':' || !ReadDigits(s, 17, 2, se))
    return std::nullopt;
  // Second 60 is let through and carries over in the sum below: 23:59:60 becomes midnight of the
  // next day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are skipped, so the fraction is cut, not rounded.
      if (digits < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".25" is read as 25 and multiplied by ten seven times, giving
    // 250000000.
    for (int i = digits; i < 9; ++i) frac *= 10;
  }
  // The zone is required; a time without one names no definite instant.
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!ReadDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !ReadDigits(s, pos + 4, 2, om))
      return std::nullopt;
    // An offset is under a day; a wider one could not be written back in this form.
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Must come before the year check, which would refuse the text Format writes for an unset time.
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && frac == 0 && offset == 0) return Time{};
  // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262.
  if (y < 1678 || y > 2261) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // Catches days the month lacks, such as 30 February, which the check up to 31 lets pass.
  if (!ymd.ok()) return std::nullopt;
  auto local = std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + seconds{se} +
               nanoseconds{frac};
  // 12:00 at +09:00 is 03:00 UTC; the offset is kept beside it for writing back.
  Nanos instant = local - seconds(offset);
  return Time(instant, offset);
}

}  // namespace volara::entity
