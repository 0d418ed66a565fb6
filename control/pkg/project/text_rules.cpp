/*
 * Measures UTF-8 text in characters and reads decimal numbers, accepting malformed input without
 * throwing. CodePointCount steps through the text by SequenceLength; ParseDecimal works on its
 * own.
 */
#include "control/pkg/project/text_rules.h"

#include <limits>

namespace volara::control::project {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of s, or 0.
size_t SequenceLength(std::string_view s) {
  // s must not be empty.
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return 0;
    // Each byte adds six bits: E4 B8 80 gives 0x4, 0x138, then 0x4E00.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    size_t len = SequenceLength(text);
    // Advancing at least one byte guarantees an end; a cut-off E4 B8 counts as two characters.
    text.remove_prefix(len == 0 ? 1 : len);
    ++count;
  }
  return count;
}

bool ParseDecimal(std::string_view text, int64_t& out) {
  out = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  bool saturated = false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Above this bound another digit could overflow. The loop still runs on, so a later non-digit
    // is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - 9) / 10) saturated = true;
    if (!saturated) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The magnitude of the smallest int64_t also exceeds kMax, and this branch returns it exactly.
  if (saturated || value > kMax) {
    out = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else {
    out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  }
  return true;
}

}  // namespace volara::control::project
