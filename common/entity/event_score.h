/*
 * Carries the scores of one target as JSON records: a SeriesScore for each configured series, in
 * the same order, and a TotalScore. CalcEventScore fills them. The total may exceed the sum of the
 * series, because shots past the last series go into the total alone.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/enums.h"
#include "common/entity/json.h"

namespace volara::entity {

struct SeriesScore {
  static constexpr bool kIsRecord = true;
  std::string Id;
  uint64_t CScore = 0;
  uint64_t InnerTen = 0;
  // Empty until set, which is a further case beside the three status texts.
  CompStatus Status;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Id", "id", s.Id);
    v("CScore", "cScore", s.CScore);
    v("InnerTen", "innerTen", s.InnerTen);
    v("Status", "status", s.Status);
  }
};

struct TotalScore {
  static constexpr bool kIsRecord = true;
  uint64_t CScore = 0;
  uint64_t InnerTen = 0;
  CompStatus Status;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("CScore", "cScore", s.CScore);
    v("InnerTen", "innerTen", s.InnerTen);
    v("Status", "status", s.Status);
  }
};

struct EventScore {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::vector<SeriesScore> Series;
  TotalScore Total;

  std::string GetTextTNum() const { return std::to_string(TNum); }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Series", "series", s.Series);
    v("Total", "total", s.Total);
  }
};

}  // namespace volara::entity
