#pragma once

// GCC 12 has no <format>; this joins texts and numbers into one string.

#include <concepts>
#include <string>
#include <string_view>

#include "common/util/result.h"

namespace volara::broker {

namespace detail {
inline void Append(std::string& out, std::string_view text) { out += text; }
inline void Append(std::string& out, const char* text) { out += text; }
inline void Append(std::string& out, const std::string& text) { out += text; }
template <std::integral T>
void Append(std::string& out, T number) {
  out += std::to_string(number);
}
}  // namespace detail

template <typename... T>
std::string Cat(const T&... parts) {
  std::string out;
  (detail::Append(out, parts), ...);
  return out;
}

// Hands `take` each line of a settings file (accounts, roles) without its line end, skipping blank lines and
// lines that start with '#'. The first line `take` refuses ends the reading: its error comes back with the
// line's number in front, so a damaged file is refused whole.
template <class Take>
util::Status ForEachSettingLine(std::string_view text, Take take) {
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
    if (util::Status taken = take(line); !taken) {
      return util::Fail(taken.error().Within("line " + std::to_string(line_number)));
    }
  }
  return {};
}

}  // namespace volara::broker
