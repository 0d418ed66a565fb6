#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lane/pkg/shotlog/shot_log.h"

// A shot log as it may be found on disk: foreign, truncated or damaged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto shots = volara::score::ParseShotLog(text);
  for (const auto& s : shots)
    if (s.MShotNum != 0 || s.SShotNum != 0) std::abort();  // numbers are never read from a log
  return 0;
}
