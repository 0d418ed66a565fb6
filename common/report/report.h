#pragma once

// Printable HTML reports of a lane's event: the score report (shots in groups of up to ten, each with a
// small drawing of the face, series sub-totals and the total) and the shot-log report (one row per shot).
// Pure functions: writing the file and printing belong to the caller.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/entity/entity.h"

namespace volara::report {

struct ScoreReportOptions {
  // A block of shot statistics (mean point of impact, spread, mean radius, average, pace) per series and
  // for the whole match, under the total.
  bool Statistics = false;
  // Ids of shots fired after the match time: they carry the mark "L" and are listed under the total.
  std::vector<std::string> LateShots;
};

// Without late shots and without statistics the report is exactly the one older programs printed.
std::string GenerateScoreReportHtml(const entity::TargetInfo& info, const entity::Event& event,
                                    const std::vector<entity::ConfirmedShot>& shots,
                                    const std::vector<entity::SeriesScore>& series,
                                    const entity::TotalScore& total, const ScoreReportOptions& options = {});

std::string GenerateShotLogReportHtml(const entity::TargetInfo& info, const entity::Event& event,
                                      const std::vector<entity::ConfirmedShot>& shots);

// A score as printed: whole rings under "RING", else one decimal of the 32-bit float value, ties to even.
std::string ScoreText(uint64_t c_score, std::string_view accuracy);
// "---" for a disabled or extra shot, "SS<n>" for sighting, "<n>" for match, empty otherwise.
std::string ShotLabel(const entity::ConfirmedShot& shot);
// The letters X, M, I, D, E for inner ten, manual, illegal, disabled, extra.
std::string ShotMarks(const entity::ConfirmedShot& shot);
// &, <, > and " as entities.
std::string EscapeHtml(std::string_view text);

}  // namespace volara::report
