/*
 * Holds two plain records that cross the wire as JSON objects. The templates in json.h find them
 * by kIsRecord and walk their fields through Fields, so the member defaults here are what a
 * freshly decoded record keeps for a key that is missing or of the wrong type.
 */
#pragma once

#include <cstdint>
#include <string>

#include "common/entity/enums.h"
#include "common/entity/json.h"
#include "common/entity/time.h"

namespace volara::entity {

// A lane's state, published every second.
struct TargetInfo {
  static constexpr bool kIsRecord = true;
  // A negative, fractional or quoted number counts as a wrong value and leaves 0 in a fresh
  // record.
  uint64_t TNum = 0;
  std::string LName;
  uint64_t StartNum = 0;
  std::string ShooterName;
  std::string ShooterNation;
  TargetMode Mode;
  ::volara::entity::TargetType TargetType;
  std::string ECd;
  Accuracy Acc;
  TargetConStatus ConStatus;
  bool RdyEx = false;
  uint64_t AllShots = 0;
  uint64_t EnabledShots = 0;
  uint64_t MShots = 0;
  uint64_t SShots = 0;
  Time Timestamp;
  // The start list's relay the lane was configured from, empty when none; older peers leave it out and
  // ignore it (docs/results.md).
  std::string Relay;

  std::string GetTextTNum() const { return std::to_string(TNum); }

  // A field left out here is neither written nor read. Keys are matched by name, so a message
  // without "relay" still fills the other fields and leaves Relay untouched.
  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("LName", "lName", s.LName);
    v("StartNum", "startNum", s.StartNum);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
    v("Mode", "mode", s.Mode);
    v("TargetType", "targetType", s.TargetType);
    v("ECd", "eCd", s.ECd);
    v("Acc", "acc", s.Acc);
    v("ConStatus", "conStatus", s.ConStatus);
    v("RdyEx", "rdyEx", s.RdyEx);
    v("AllShots", "allShots", s.AllShots);
    v("EnabledShots", "enabledShots", s.EnabledShots);
    v("MShots", "mShots", s.MShots);
    v("SShots", "sShots", s.SShots);
    v("Timestamp", "timestamp", s.Timestamp);
    v("Relay", "relay", s.Relay);
  }
};

// Status uses the same texts as TargetInfo::ConStatus, and any other text is kept as received.
struct TargetConInfo {
  static constexpr bool kIsRecord = true;
  TargetConStatus Status;
  std::string Version;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Status", "status", s.Status);
    v("Version", "version", s.Version);
  }
};

}  // namespace volara::entity
