/*
 * Feeds the input to the "RDTZIE1_Rifle" decoder in pieces of 1 to 64 bytes, sized by its last
 * byte.
 */
#include "tools/fuzz/fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volara::fuzz::FeedDialect("RDTZIE1_Rifle", data, size, size > 0 ? 1 + data[size - 1] % 64 : 1);
  return 0;
}
