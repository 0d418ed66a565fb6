/*
 * Renders a score report as HTML into a newly named temporary file and hands back its path.
 */
#include "lane/pkg/print/print_api.h"

#include <fstream>

#include "common/report/report.h"
#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::lane::print {

std::string PrintApi::OutputHtmlScoreReport(const entity::TargetInfo& info, const entity::Event& event,
                                            const std::vector<entity::ConfirmedShot>& shots,
                                            const std::vector<entity::SeriesScore>& series,
                                            const entity::TotalScore& total) {
  auto path = util::GenerateTempFilePath(entity::kAppLane, "html");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << report::GenerateScoreReportHtml(info, event, shots, series, total) << '\n';
  // Stream errors stick, so this check also catches a failed open. The failure is only logged and
  // the path is still returned, so a caller can't tell from it whether the file exists.
  if (!out) VLOG_WARN("Cannot write the score report.", {"Filepath", path.string()});
  return path.string();
}

}  // namespace volara::lane::print
