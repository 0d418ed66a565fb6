#pragma once

// The range officer's commands to one lane, as they travel. Every record names the addressed lane in
// "tNum", which is also the number in its topic.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/entity.h"

namespace volara::mqtt::ope {

struct ChangeDisabledStatusParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string SId;
  bool Disabled = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("SId", "sId", s.SId);
    v("Disabled", "disabled", s.Disabled);
  }
};

// An event whose code is empty means "no event".
struct ChangeEventParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  entity::Event Event;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Event", "event", s.Event);
  }
};

struct ChangeExtrashotStatusParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string SId;
  bool Extra = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("SId", "sId", s.SId);
    v("Extra", "extra", s.Extra);
  }
};

struct ChangeLaneConfigParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string LName;
  uint64_t StartNum = 0;
  std::string ShooterName;
  std::string ShooterNation;
  std::string Relay;  // of the start-list row; empty from older senders (docs/results.md)

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("LName", "lName", s.LName);
    v("StartNum", "startNum", s.StartNum);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
    v("Relay", "relay", s.Relay);
  }
};

struct ChangeTargetModeParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  entity::TargetMode Mode;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Mode", "mode", s.Mode);
  }
};

// A null list reads as an empty one.
struct InsertShotListParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::vector<entity::ConfirmedShot> ShotList;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("ShotList", "shotList", s.ShotList);
  }
};

// The zero counts in the given mode.
struct InsertZeroParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  entity::TargetMode Mode;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Mode", "mode", s.Mode);
  }
};

struct ReadyExtrashotParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  bool Ready = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Ready", "ready", s.Ready);
  }
};

// A shot-log name as the lane lists it.
struct RestoreLogParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string LogName;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("LogName", "logName", s.LogName);
  }
};

}  // namespace volara::mqtt::ope
