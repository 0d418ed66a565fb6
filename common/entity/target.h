/*
 * Defines four small JSON records that each name a target by TNum, from the bare number to a full
 * start-list row. They share no base class: kIsRecord and Fields are all the JSON code needs to
 * write and read them.
 */
#pragma once

#include <cstdint>
#include <string>

#include "common/entity/enums.h"
#include "common/entity/json.h"

namespace volara::entity {

struct Target {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;

  // Plain decimal digits without padding, so 7 gives "7".
  std::string GetTextTNum() const { return std::to_string(TNum); }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
  }
};

// One start-list row.
struct StartData {
  static constexpr bool kIsRecord = true;
  std::string Relay;
  uint64_t TNum = 0;
  uint64_t StartNum = 0;
  std::string ECd;
  std::string LName;
  std::string ShooterName;
  std::string ShooterNation;

  // The order of these calls is the order of the JSON keys. A new field has to be added here, or
  // it is neither written nor read.
  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Relay", "relay", s.Relay);
    v("TNum", "tNum", s.TNum);
    v("StartNum", "startNum", s.StartNum);
    v("ECd", "eCd", s.ECd);
    v("LName", "lName", s.LName);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
  }
};

struct NewTargetSignal {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string CId;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("CId", "cId", s.CId);
  }
};

struct LogRestoredInfo {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
  }
};

}  // namespace volara::entity
