#pragma once

// Small text rules shared by the start-list imports.

#include <cstdint>
#include <string_view>

namespace volara::control::project {

// Characters as Unicode code points of UTF-8 text; a byte that does not start a valid sequence
// counts as one character.
size_t CodePointCount(std::string_view text);

// An optional sign followed by decimal digits and nothing else, else false and 0. Numbers beyond
// 64 bits saturate, so range checks still refuse them instead of reading them as 0.
bool ParseDecimal(std::string_view text, int64_t& out);

}  // namespace volara::control::project
