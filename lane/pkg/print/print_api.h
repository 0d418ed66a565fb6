#pragma once

#include <string>
#include <vector>

#include "common/entity/entity.h"

namespace volara::lane::print {

// Writes the lane's score report to a temporary HTML file; the front end opens it in the browser.
class PrintApi {
 public:
  std::string OutputHtmlScoreReport(const entity::TargetInfo& info, const entity::Event& event,
                                    const std::vector<entity::ConfirmedShot>& shots,
                                    const std::vector<entity::SeriesScore>& series,
                                    const entity::TotalScore& total);
};

}  // namespace volara::lane::print
