#include "control/pkg/datalink/shot_record.h"

#include <chrono>
#include <cstdio>

namespace volara::control::datalink {
namespace {

// A position in hundredths of a millimetre as metres with exactly eight decimals, computed in
// integers so no value is ever rounded differently from one machine to the next.
void AppendMetres(std::string& out, int64_t hundredths_mm) {
  uint64_t magnitude =
      hundredths_mm < 0 ? 0 - static_cast<uint64_t>(hundredths_mm) : static_cast<uint64_t>(hundredths_mm);
  uint64_t scaled = magnitude * 1000;  // units of 1e-8 m
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%08llu", hundredths_mm < 0 ? "-" : "",
                static_cast<unsigned long long>(scaled / 100000000),
                static_cast<unsigned long long>(scaled % 100000000));
  out += buf;
}

}  // namespace

std::string FormatShotRecord(uint64_t start_num, const entity::Accuracy& accuracy,
                             const entity::ConfirmedShot& shot) {
  using namespace std::chrono;
  const bool ring = accuracy == entity::kAccRing;
  const bool sighting = shot.Mode == entity::kModeSighting;

  // The shot's wall-clock time in its own UTC offset.
  const auto local = shot.Timestamp.Instant() + seconds(shot.Timestamp.OffsetSeconds());
  const auto day = floor<days>(local);
  const hh_mm_ss tod(floor<nanoseconds>(local - day));
  const year_month_day ymd(day);
  const auto year_start = sys_days(ymd.year() / January / 1);
  const int64_t hundredths_since_new_year = duration_cast<milliseconds>(local - year_start).count() / 10;

  uint64_t flags = 0;
  if (sighting) flags += 32;
  if (shot.InnerTen) flags += 512;
  if (shot.Disabled) flags += 8;
  if (shot.CScore == 0) flags += 256;

  uint64_t count = 0;
  if (sighting)
    count = shot.SShotCount;
  else if (shot.Mode == entity::kModeMatch)
    count = shot.MShotCount;

  char time_of_day[32];
  std::snprintf(time_of_day, sizeof time_of_day, "%02d:%02d:%02d.%02d", static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                static_cast<int>(duration_cast<milliseconds>(tod.subseconds()).count() / 10));

  std::string line;
  line.reserve(160);
  auto field = [&line](const std::string& v) {
    line += v;
    line += ';';
  };
  field("_SHOT");
  field(std::to_string(shot.TNum - 1));
  field(std::to_string(shot.TNum));
  field(std::to_string(start_num));
  field("60");
  field("0");
  field(time_of_day);
  field(shot.Illegal ? "12" : "3");
  field(ring ? "1" : "16");
  field(std::to_string(flags));
  field(std::to_string(ring ? shot.CScore / 100 : shot.CScore / 10));
  field(ring ? std::to_string(shot.OScore / 10) : "0");
  field("0");
  field(std::to_string(count));
  if (shot.NoCoordinate) {
    field("-3");
    field("-3");
  } else {
    AppendMetres(line, shot.X);
    line += ';';
    AppendMetres(line, shot.Y);
    line += ';';
  }
  field("900");
  field("0");
  field("0");
  field("655.35");
  field(std::to_string(hundredths_since_new_year));
  field("65535");
  field("0");
  line += "0\r\n";
  return line;
}

}  // namespace volara::control::datalink
