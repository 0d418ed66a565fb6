/*
 * Labels client ids and escapes client text for logging. ClientKind strips one known prefix after
 * another and gives a label only if the whole remainder has the right shape, so an unmatched id
 * becomes "Unknown". LogSafe goes through its text byte by byte, shares no state with ClientKind
 * and makes no judgement about the id.
 */
#include "broker/client_kind.h"

#include <cstdio>

namespace volara::broker {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text is 1 to 6 decimal digits.
bool IsShortNumber(std::string_view text) {
  if (text.empty() || text.size() > 6) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Changes text only on a match, so a failed try leaves it whole.
bool StripPrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string ClientKind(std::string_view client_id) {
  std::string_view rest = client_id;
  if (StripPrefix(rest, "lane-")) {
    // The size test comes first because the indexing relies on it. For "lane-007-123" rest is
    // "007-123", and substr(4) leaves "123".
    if (rest.size() >= 5 && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[2]) && rest[3] == '-' &&
        IsShortNumber(rest.substr(4))) {
      return "Lane " + std::string(rest.substr(0, 3));
    }
    return "Unknown";
  }
  rest = client_id;
  if (StripPrefix(rest, "control-") && IsShortNumber(rest)) return "Control";
  rest = client_id;
  if (StripPrefix(rest, "view-") && IsShortNumber(rest)) return "View";
  rest = client_id;
  if (StripPrefix(rest, "results-") && IsShortNumber(rest)) return "Results";
  return "Unknown";
}

std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would compare below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace volara::broker
