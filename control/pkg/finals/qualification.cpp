/*
 * Filters the lanes down to one event, hands them to the results ranking as entrants and copies
 * the ranked list into QualifiedShooter records in the order it comes back. The accuracy of the
 * chosen configuration goes with every record, so a total can be shown without the event at hand.
 */
#include "control/pkg/finals/qualification.h"

#include "results/pkg/ranking/ranking.h"

namespace volara::control::finals {

std::vector<QualifiedShooter> RankQualification(const std::string& e_cd,
                                                const std::vector<QualifyingLane>& lanes) {
  std::vector<results::ranking::Entrant> entrants;
  const QualifyingLane* lowest = nullptr;
  for (const auto& lane : lanes) {
    // An empty code matches nothing; otherwise it would gather the lanes that have no event.
    if (e_cd.empty() || lane.Event.ECd != e_cd) continue;
    // One course of fire for the whole event: the lowest lane's, as the results website takes it.
    if (lowest == nullptr || lane.Info.TNum < lowest->Info.TNum) lowest = &lane;
    entrants.push_back({lane.Info.TNum, lane.Info.StartNum, lane.Info.LName, lane.Info.ShooterName,
                        lane.Info.ShooterNation, lane.Shots});
  }
  std::vector<QualifiedShooter> out;
  if (lowest == nullptr) return out;
  const entity::EventConfig& config = lowest->Event.Config;
  for (const auto& s : results::ranking::Rank(config, entrants)) {
    out.push_back({s.Rank, s.Tied, s.TNum, s.StartNum, s.ShooterName, s.ShooterNation, s.Total, config.Acc});
  }
  return out;
}

}  // namespace volara::control::finals
