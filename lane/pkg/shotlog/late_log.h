#pragma once

// Late marks in the shot log: an LTE record ("LTE", time, shot id, "true") after the SHT record of a shot
// fired after the match time. The SHT line keeps its 16 fields and older readers skip the LTE line as one
// they do not know, so a log stays readable by every lane.

#include <string>
#include <string_view>
#include <vector>

#include "common/entity/time.h"
#include "common/util/result.h"

namespace volara::score {

// `time` is the shot's own.
util::Status WriteLateLog(const std::string& sequence_code, const std::string& shot_id,
                          const entity::Time& time);

// Ids marked late in a log, in log order, each once; an unreadable log or name gives none.
std::vector<std::string> LoadLateShotIds(const std::string& file_name);
std::vector<std::string> ParseLateShotIds(std::string_view text);

}  // namespace volara::score
