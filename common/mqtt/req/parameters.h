#pragma once

// Questions to one lane and their answers, as they travel. A request names the lane in "tNum"; the
// answer carries the same number. An answer whose content is absent (null on the wire, or an empty
// answer from a lane that could not ask its components) reads as an empty record or list.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/entity.h"

namespace volara::mqtt::req {

struct ReqestEventParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
  }
};

struct ResponseEventParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  entity::Event Event;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Event", "event", s.Event);
  }
};

struct ReqestEventScoreParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
  }
};

struct ResponseEventScoreParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  entity::EventScore EventScore;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("EventScore", "eventScore", s.EventScore);
  }
};

struct ReqestShotListParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
  }
};

struct ResponseShotListParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::vector<entity::ConfirmedShot> ShotList;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("ShotList", "shotList", s.ShotList);
  }
};

struct ReqestShotLogListParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
  }
};

// The names of the lane's stored shot logs.
struct ResponseShotLogListParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::vector<std::string> ShotLogList;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("ShotLogList", "shotLogList", s.ShotLogList);
  }
};

struct ReqestShotLogParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string LogName;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("LogName", "logName", s.LogName);
  }
};

struct ResponseShotLogParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::vector<entity::ConfirmedShot> ShotLog;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("ShotLog", "shotLog", s.ShotLog);
  }
};

}  // namespace volara::mqtt::req
