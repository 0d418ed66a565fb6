#pragma once

// The ranking of one event: pure rules over the shots each lane reports, with no clock and no state,
// so every results instance that has heard the same lanes gives the same ranking.
//
// Order: the higher total first. A tie is broken, under whole rings, by the higher number of inner
// tens and then by countback; under decimal scoring by countback alone. Countback compares the series
// from the event's last series backwards; the first series that differs decides. Shooters still tied
// share the rank and the next rank skips (1, 1, 3). Shooters without a counted match shot are not
// ranked and come last, in start-number order.
//
// Where the start list puts shooters of one event into relays, every shooter also gets the rank among
// the shooters of its own relay, by the same rules.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/entity.h"

namespace volara::results::ranking {

// One lane's shooter in one event, as the lane reports it.
struct Entrant {
  uint64_t TNum = 0;
  uint64_t StartNum = 0;
  std::string LName;
  std::string ShooterName;
  std::string ShooterNation;
  std::vector<entity::ConfirmedShot> Shots;
  std::string Relay;  // of the start list; empty: none
};

// One line of the ranking.
struct Standing {
  static constexpr bool kIsRecord = true;
  uint64_t Rank = 0;  // 0: not started, so not ranked
  bool Tied = false;  // shares its rank with another shooter
  uint64_t TNum = 0;
  uint64_t StartNum = 0;
  std::string LName;
  std::string ShooterName;
  std::string ShooterNation;
  uint64_t Total = 0;     // hundredths of a ring
  uint64_t InnerTen = 0;  // inner tens of the counted match shots
  std::vector<entity::SeriesScore> Series;
  uint64_t ShotsFired = 0;      // counted match shots
  uint64_t ShotsRemaining = 0;  // of the course of fire; 0 when the event sets no limit
  entity::CompStatus Status;
  std::string Relay;       // empty: the shooter is in no relay
  uint64_t RelayRank = 0;  // the rank among its relay's shooters; 0: no relay, or not started
  bool RelayTied = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Rank", "rank", s.Rank);
    v("Tied", "tied", s.Tied);
    v("TNum", "tNum", s.TNum);
    v("StartNum", "startNum", s.StartNum);
    v("LName", "lName", s.LName);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
    v("Total", "total", s.Total);
    v("InnerTen", "innerTen", s.InnerTen);
    v("Series", "series", s.Series);
    v("ShotsFired", "shotsFired", s.ShotsFired);
    v("ShotsRemaining", "shotsRemaining", s.ShotsRemaining);
    v("Status", "status", s.Status);
    v("Relay", "relay", s.Relay);
    v("RelayRank", "relayRank", s.RelayRank);
    v("RelayTied", "relayTied", s.RelayTied);
  }
};

// Scores one entrant under the event's course of fire; Rank and Tied are left unset.
Standing Score(const entity::EventConfig& config, const Entrant& entrant);

// Negative when `a` ranks before `b`, positive when after, 0 when the rules cannot part them.
int Compare(const entity::EventConfig& config, const Standing& a, const Standing& b);

// The whole ranking, best first, the shooters not yet started at the end; each shooter of a relay with
// its rank in that relay.
std::vector<Standing> Rank(const entity::EventConfig& config, const std::vector<Entrant>& entrants);

}  // namespace volara::results::ranking
