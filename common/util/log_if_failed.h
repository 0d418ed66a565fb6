#pragma once

// Dropping a failure with a log line: apart from result.h, which must not need the logger.

#include <initializer_list>
#include <string_view>

#include "common/util/logger.h"
#include "common/util/result.h"

namespace volara::util {

// The one way to drop a failure its caller cannot hand on: it is logged, as a warning by default.
template <class T>
void LogIfFailed(const Result<T>& r, std::string_view message, std::initializer_list<LogField> fields = {},
                 Level level = Level::kWarn) {
  if (!r && LogEnabled(level)) Log(level, message, fields, r.error().message());
}

}  // namespace volara::util
