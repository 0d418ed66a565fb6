#include <cstdint>
#include <string>
#include <string_view>

#include "broker/accounts.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kDigits[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) out += kDigits[(buffer << (6 - bits)) & 63];
  return out;
}

}  // namespace

// The broker's account file, as an operator, mosquitto_passwd or a damaged disk leaves it. A file either
// reads whole or is refused with the line that failed; a refused file never admits anyone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volara::broker;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto accounts = Accounts::Parse(text);
  if (!accounts) {
    FUZZ_CHECK(accounts.error().kind() == volara::util::ErrorKind::kInvalidArgument &&
               accounts.error().message().starts_with("line "));
  } else if (!accounts->empty()) {
    // Nobody gets in without a name and a password, and an unknown name never does (both answered
    // without hashing, so this stays quick whatever the iteration counts).
    FUZZ_CHECK(!accounts->Admits(nullptr, nullptr));
    FUZZ_CHECK(!accounts->Admits("\x01no such user\x02", "x"));
  }
  // The salts and hashes decode the same way mosquitto_passwd encoded them.
  auto bytes = DecodeBase64(text);
  if (bytes) {
    auto again = DecodeBase64(EncodeBase64(*bytes));
    FUZZ_CHECK(again && *again == *bytes);
  }
  return 0;
}
