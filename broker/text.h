#pragma once

// GCC 12 has no <format>; this joins texts and numbers into one string.

#include <concepts>
#include <string>
#include <string_view>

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

}  // namespace volara::broker
