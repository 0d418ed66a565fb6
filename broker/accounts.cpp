/*
 * Turns the text of a password file into accounts and checks a client's user name and password
 * against them. Accounts::Parse has ParseLine split each setting line into user, hash form, salt
 * and digest, the last two decoded by DecodeBase64; one bad line fails the whole parse. Admits
 * then finds the user and has VerifyPassword compute the digest again from the stored salt and
 * compare it. ParseLine accepts a digest of 64 bytes and nothing else, which is the SHA-512 size
 * VerifyPassword works with.
 */
#include "broker/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>

#include "broker/text.h"
#include "common/util/result.h"

namespace volara::broker {
namespace {

constexpr int kMaxIterations = 10'000'000;

// Returns -1 for a character outside the alphabet. '=' is one of them, so padding has to be
// stripped before decoding.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

util::Result<Account> ParseLine(std::string_view line) {
  // The first colon ends the user name, so a name cannot contain one; a colon at position 0 means
  // an empty name.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "it is not a user name and a password hash separated by ':'");
  }
  Account account;
  account.user = std::string(line.substr(0, colon));
  std::string_view hash = line.substr(colon + 1);

  // "$6$salt$hash" or "$7$iterations$salt$hash".
  std::vector<std::string_view> parts;
  if (hash.empty() || hash.front() != '$') {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "the password of user " + account.user + " is not hashed");
  }
  hash.remove_prefix(1);
  // Splits at each '$' and keeps empty pieces: "6$ab$cd" gives "6", "ab" and "cd". For the last
  // piece dollar is npos, so substr takes the rest before the loop ends.
  while (true) {
    const auto dollar = hash.find('$');
    parts.push_back(hash.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    hash.remove_prefix(dollar + 1);
  }
  std::string_view salt_text;
  std::string_view hash_text;
  if (parts.size() == 3 && parts[0] == "6") {
    account.kind = HashKind::kSha512;
    salt_text = parts[1];
    hash_text = parts[2];
  } else if (parts.size() == 4 && parts[0] == "7") {
    account.kind = HashKind::kPbkdf2Sha512;
    const auto [end, ec] =
        std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), account.iterations);
    // from_chars stops at the first character that is no digit, so end must also reach the end of
    // the field: "10x" is refused although 10 was read. The upper limit bounds the work of one
    // password check.
    if (ec != std::errc{} || end != parts[1].data() + parts[1].size() || account.iterations < 1 ||
        account.iterations > kMaxIterations) {
      return util::Fail(util::ErrorKind::kInvalidArgument,
                        "the iteration count of user " + account.user + " is not valid");
    }
    salt_text = parts[2];
    hash_text = parts[3];
  } else {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "the password hash of user " + account.user + " has an unknown form");
  }
  auto salt = DecodeBase64(salt_text);
  auto digest = DecodeBase64(hash_text);
  if (!salt || salt->empty() || !digest || digest->size() != 64) {
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "the password hash of user " + account.user + " is damaged");
  }
  account.salt = std::move(*salt);
  account.hash = std::move(*digest);
  return account;
}

}  // namespace

util::Result<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four characters carry three bytes, and a rest of two or three carries one or two. A rest of
  // one holds 6 bits, less than a byte.
  if (text.size() % 4 == 1) return util::Fail(util::ErrorKind::kInvalidArgument, "bad base64 length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return util::Fail(util::ErrorKind::kInvalidArgument, "bad base64 character");
    // Bytes already written shift out of the top of the unsigned buffer. Just the low `bits` bits
    // are still pending, at most 6 after a round.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

util::Result<Accounts> Accounts::Parse(std::string_view text) {
  Accounts result;
  auto read = ForEachSettingLine(text, [&](std::string_view line) -> util::Status {
    auto account = ParseLine(line);
    if (!account) return util::Fail(account.error());
    result.accounts_.push_back(std::move(*account));
    return {};
  });
  if (!read) return util::Fail(read.error());
  return result;
}

bool VerifyPassword(const Account& account, std::string_view password) {
  std::uint8_t digest[64];
  if (account.kind == HashKind::kPbkdf2Sha512) {
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), account.salt.data(),
                          static_cast<int>(account.salt.size()), account.iterations, EVP_sha512(),
                          sizeof digest, digest) != 1) {
      return false;
    }
  } else {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned int length = 0;
    // The password goes in before the salt. The digest depends on that order, so swapping the two
    // updates would make valid passwords fail.
    const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha512(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
                    EVP_DigestUpdate(context, account.salt.data(), account.salt.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1 && length == sizeof digest;
    // Runs on failure too; EVP_MD_CTX_free accepts a null context.
    EVP_MD_CTX_free(context);
    if (!ok) return false;
  }
  // The size is checked first because CRYPTO_memcmp reads 64 bytes from both sides. Its running
  // time does not tell where they differ.
  return account.hash.size() == sizeof digest &&
         CRYPTO_memcmp(digest, account.hash.data(), sizeof digest) == 0;
}

bool Accounts::Admits(const char* user, const char* password) const {
  // Comes before the null check so that a client without a user name gets in while there are no
  // accounts.
  if (accounts_.empty()) return true;
  if (user == nullptr || password == nullptr) return false;
  for (const Account& account : accounts_) {
    // The first entry with this name decides; a later duplicate is not tried.
    if (account.user == user) return VerifyPassword(account, password);
  }
  return false;
}

}  // namespace volara::broker
