#pragma once

// The printed record of a final: the result (places, totals, shoot-offs), each finalist's shots and
// the standing after every shot, with the eliminations in it. A pure function; printing is the caller's.

#include <string>

#include "control/pkg/finals/final_record.h"

namespace volara::control::finals {

std::string GenerateFinalReportHtml(const FinalRecord& record, const FinalResult& result);

}  // namespace volara::control::finals
