#pragma once

// The broker's account rule. Accounts live in a file in mosquitto_passwd's format so
// operators manage them with `mosquitto_passwd`; only hashes are ever stored.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/result.h"

namespace volara::broker {

enum class HashKind { kSha512, kPbkdf2Sha512 };

struct Account {
  std::string user;
  HashKind kind = HashKind::kPbkdf2Sha512;
  int iterations = 0;  // only for kPbkdf2Sha512
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

class Accounts {
 public:
  // Parses the text of a password file. Blank lines and lines starting with '#' are
  // skipped; any other line that is not "user:hash" in a known hash form fails the
  // whole file, so a damaged file can never silently drop an account.
  static util::Result<Accounts> Parse(std::string_view text);

  bool empty() const { return accounts_.empty(); }
  std::size_t size() const { return accounts_.size(); }

  // The account rule: everyone while no account exists, otherwise only a client whose
  // user name and password match one account.
  bool Admits(const char* user, const char* password) const;

 private:
  std::vector<Account> accounts_;
};

bool VerifyPassword(const Account& account, std::string_view password);

util::Result<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace volara::broker
