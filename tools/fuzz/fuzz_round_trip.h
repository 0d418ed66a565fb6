#pragma once

// A payload as any client of the broker may publish it. Decoding never fails outright (what does not
// fit stays empty), and what a program forwards is stable: decoded, written and read again, a record
// writes the same text as before.

#include <string>
#include <string_view>

#include "common/entity/entity.h"
#include "tools/fuzz/fuzz_check.h"

namespace volara::fuzz {

template <class T>
void RoundTrip(std::string_view text) {
  T first;
  entity::Decode(text, first);
  const std::string once = entity::Encode(first);
  T second;
  FUZZ_CHECK(entity::Decode(once, second));
  FUZZ_CHECK(entity::Encode(second) == once);
}

}  // namespace volara::fuzz
