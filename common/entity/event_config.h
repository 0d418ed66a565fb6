/*
 * Describes an event and its course of fire as JSON records. An Event or an EventTemplate holds
 * one EventConfig by value, which in turn holds the stages and the series. CalcEventScore walks
 * Serieses in list order, so that order decides which shots fall into which series.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/enums.h"
#include "common/entity/json.h"

namespace volara::entity {

struct Stage {
  // Satisfies the Record concept; without it the JSON code would take the type for a plain value
  // and stop at its static_assert.
  static constexpr bool kIsRecord = true;
  std::string Id;
  std::string Name;

  // Self is deduced as const for writing and as non-const for reading, so one list of fields
  // serves both.
  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Id", "id", s.Id);
    v("Name", "name", s.Name);
  }
};

struct Series {
  static constexpr bool kIsRecord = true;
  std::string Id;
  uint64_t Shots = 0;
  std::string StageId;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Id", "id", s.Id);
    v("Shots", "shots", s.Shots);
    v("StageId", "stageId", s.StageId);
  }
};

struct EventConfig {
  static constexpr bool kIsRecord = true;
  std::vector<Stage> Stages;
  std::vector<Series> Serieses;
  ::volara::entity::TargetType TargetType;
  Accuracy Acc;
  uint64_t InnerTenScore = 0;
  bool Trajectory = false;

  // Shots of the whole course of fire; 0 means no limit (an event without series).
  uint64_t GetTotalShots() const {
    uint64_t total = 0;
    // Series of 10, 10 and 20 shots give 40.
    for (const auto& s : Serieses) total += s.Shots;
    return total;
  }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Stages", "stages", s.Stages);
    v("Serieses", "serieses", s.Serieses);
    v("TargetType", "targetType", s.TargetType);
    v("Acc", "acc", s.Acc);
    v("InnerTenScore", "innerTenScore", s.InnerTenScore);
    v("Trajectory", "trajectory", s.Trajectory);
  }
};

// A shooting event; an empty code means free practice.
struct Event {
  static constexpr bool kIsRecord = true;
  std::string ECd;
  std::string EventName;
  EventConfig Config;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("ECd", "eCd", s.ECd);
    v("EventName", "eventName", s.EventName);
    v("Config", "config", s.Config);
  }
};

struct EventTemplate {
  static constexpr bool kIsRecord = true;
  std::string Name;
  std::string FileName;
  EventConfig Template;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Name", "name", s.Name);
    v("FileName", "fileName", s.FileName);
    v("Template", "template", s.Template);
  }
};

}  // namespace volara::entity
