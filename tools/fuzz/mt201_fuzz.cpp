#include "tools/fuzz/fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volara::fuzz::FeedDialect("MT201", data, size, size > 0 ? 1 + data[size - 1] % 64 : 1);
  // Whatever arrives, the repaired line has the 18 columns the parser reads.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (volara::target::RepairBeamRifleShotData(line).line.size() != 18) std::abort();
  return 0;
}
