/*
 * Encrypts texts to hex and back under a key shared by the whole process. SetCipherKey, directly
 * or through the environment variant, replaces the key under g_key_mu; Encrypt and Decrypt each
 * copy it once through CurrentKey and then work without the lock. Nothing stored with a text says
 * which key wrote it, so the key must be in place before stored texts are used. Failures come back
 * as an empty string, which for Decrypt is also what an encrypted empty text gives.
 */
#include "common/util/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "common/util/logger.h"
#include "common/util/mutex.h"

namespace volara::util {

namespace {

constexpr size_t kBlock = 16;

util::Mutex g_key_mu;
std::string g_key GUARDED_BY(g_key_mu) = kDefaultCipherKey;

std::string CurrentKey() {
  util::MutexLock lock(g_key_mu);
  return g_key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts both digit cases: "a0" becomes 10 << 4 | 0 = 160. On a bad digit `out` keeps the bytes
// converted so far, so the caller must drop it when this returns false.
bool FromHex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  out.resize(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

std::string ToHex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

void SetCipherKey(std::string key16) {
  if (key16.size() != kBlock) {
    VLOG_ERROR("Cipher key must be 16 bytes; the previous key stays.", {"Length", key16.size()});
    return;
  }
  util::MutexLock lock(g_key_mu);
  g_key = std::move(key16);
}

bool SetCipherKeyFromEnvironment() {
  const char* key = std::getenv("VOLARA_CIPHER_KEY");
  if (key == nullptr || *key == '\0') return false;
  if (std::string_view(key).size() != kBlock) {
    // The key itself is never logged, only that it was unusable.
    VLOG_ERROR("VOLARA_CIPHER_KEY must be 16 bytes; the previous key stays.");
    return false;
  }
  SetCipherKey(key);
  return true;
}

std::string Encrypt(std::string_view plain) {
  std::string key = CurrentKey();
  // Room for the vector, the text and up to one block of padding: 11 bytes of text reserve 43
  // bytes, of which 16 + 16 are used and come out as 64 hex digits.
  std::vector<unsigned char> out(kBlock + plain.size() + kBlock);
  if (RAND_bytes(out.data(), static_cast<int>(kBlock)) != 1) {
    VLOG_ERROR("Failed to draw a random initialisation vector.");
    return {};
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len1 = 0, len2 = 0;
  // OpenSSL's block padding is PKCS#7: n bytes of value n, a full block when the text fills its last one.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kBlock, &len1,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kBlock + len1, &len2) != 1) {
    VLOG_ERROR("Failed to encrypt a password.");
    return {};
  }
  return ToHex(out.data(), kBlock + static_cast<size_t>(len1 + len2));
}

std::string Decrypt(std::string_view hex) {
  std::vector<unsigned char> data;
  // The vector and one cipher block, 32 bytes, are the least possible, since even an empty text is
  // padded to a full block.
  if (!FromHex(hex, data) || data.size() < 2 * kBlock || data.size() % kBlock != 0) return {};
  std::string key = CurrentKey();
  std::vector<unsigned char> plain(data.size());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len1 = 0, len2 = 0;
  // OpenSSL's own padding removal is switched off so that the padding bytes stay in `plain` for
  // the check below. The final call then needs whole blocks, which the size test above has
  // ensured.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), data.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len1, data.data() + kBlock,
                        static_cast<int>(data.size() - kBlock)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len1, &len2) != 1) {
    return {};
  }
  size_t n = static_cast<size_t>(len1) + static_cast<size_t>(len2);
  if (n == 0) return {};
  // Padding is checked in full: a text written under another key (or damaged in its last block)
  // then reads as empty instead of as a wrong password.
  size_t pad = plain[n - 1];
  // For "secret-pass" n is 16 and pad is 5, leaving 11 bytes. A pad equal to n is an encrypted
  // empty text, which gives the same empty result.
  if (pad == 0 || pad > kBlock || pad >= n) return {};
  for (size_t i = n - pad; i < n; ++i)
    if (plain[i] != pad) return {};
  return std::string(reinterpret_cast<const char*>(plain.data()), n - pad);
}

}  // namespace volara::util
