#pragma once

// The match clock's usual lengths an event names (docs/match-clock.md): two additive keys of an event's
// configuration, "sightingMinutes" and "matchMinutes", in its template file and in the project's copy of
// it. Only control reads them, to offer them when the range officer starts a period; the shared event
// record and the lanes know nothing of them, and a configuration without them names none (0).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/entity/json.h"

namespace volara::control::shootevent {

struct EventClock {
  static constexpr bool kIsRecord = true;
  uint64_t SightingMinutes = 0;  // preparation and sighting ("準備・試射")
  uint64_t MatchMinutes = 0;     // the match ("本射")

  bool Named() const { return SightingMinutes != 0 || MatchMinutes != 0; }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("SightingMinutes", "sightingMinutes", s.SightingMinutes);
    v("MatchMinutes", "matchMinutes", s.MatchMinutes);
  }
};

// A template file's outer record, for the lengths in its "template".
struct EventClockTemplate {
  static constexpr bool kIsRecord = true;
  EventClock Template;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Template", "template", s.Template);
  }
};

// The lengths an event configuration's JSON text names (none for text that is not JSON).
inline EventClock ReadEventClock(std::string_view config_json) {
  return entity::Decode<EventClock>(config_json);
}

// The lengths a template file's text names.
inline EventClock ReadTemplateClock(std::string_view template_file) {
  return entity::Decode<EventClockTemplate>(template_file).Template;
}

// A configuration's JSON text with the lengths added after its own keys, when it names any; the text as
// it was otherwise (or when it is not a JSON object), so events without lengths are stored as before.
inline std::string WithEventClock(std::string config_json, const EventClock& clock) {
  if (!clock.Named()) return config_json;
  auto j = entity::Json::parse(config_json, nullptr, false);
  if (!j.is_object()) return config_json;
  j["sightingMinutes"] = clock.SightingMinutes;
  j["matchMinutes"] = clock.MatchMinutes;
  return j.dump();
}

}  // namespace volara::control::shootevent
