/*
 * Checks the password cipher with texts it wrote itself, a fixed text produced by the openssl
 * tool, and input that must be refused. The fixed text pins the stored format, which a round trip
 * alone would not: a matching change to both directions would still pass. The key is shared by the
 * process, so the fixture puts the default back after each test.
 */
#include "common/util/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace volara::util {
namespace {

class CipherTest : public ::testing::Test {
 protected:
  void TearDown() override { SetCipherKey(kDefaultCipherKey); }
};

// Written with `openssl enc -aes-128-cbc` under the default key and IV 00 01 … 0f.
constexpr const char* kIv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kSecretPass = "60517270cd4f1a07292a1904dd6d26d4";  // "secret-pass", PKCS#7
constexpr const char* kBadPadding = "f724bb51bfa043f4d738626044ab87d0";  // "secret-pass\0\0\0A\2", no padding

TEST_F(CipherTest, RoundTripsAndHexLength) {
  for (const std::string& plain :
       {std::string(), std::string("a"), std::string(15, 'p'), std::string("0123456789abcdef"),
        std::string(17, 'q'), std::string("パスワード"), std::string(100, 'z')}) {
    std::string hex = Encrypt(plain);
    // 32 digits of vector, then 32 per cipher block: 15 bytes fit one block (64 digits), while 16
    // and 17 need two (96).
    EXPECT_EQ(hex.size(), 32 + 32 * (plain.size() / 16 + 1)) << plain;
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(),
                            [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    EXPECT_EQ(Decrypt(hex), plain);
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
    EXPECT_EQ(Decrypt(upper), plain);
  }
  EXPECT_EQ(Encrypt("").size(), 64u);
  EXPECT_EQ(Encrypt("0123456789abcdef").size(), 96u);
  EXPECT_NE(Encrypt("same"), Encrypt("same"));  // a fresh vector every time
}

TEST_F(CipherTest, ReadsTextsWrittenByOtherToolsUnderTheSameKey) {
  EXPECT_EQ(Decrypt(std::string(kIv) + kSecretPass), "secret-pass");
}

TEST_F(CipherTest, DamagedOrForeignTextsReadEmpty) {
  const std::string valid = std::string(kIv) + kSecretPass;
  // The 63-digit text fails on its odd length, the 33-byte one on its block size, and the last one
  // because it ends in 'A' and 2 where both bytes would have to be 2.
  for (const std::string& bad :
       {std::string(), std::string("zz"), std::string(valid.size(), 'g'), valid.substr(1),
        valid.substr(0, 40) /* 20 bytes */, std::string(kIv) /* vector only */,
        valid + "00" /* not whole blocks */, std::string(kIv) + kBadPadding}) {
    EXPECT_EQ(Decrypt(bad), "") << bad;
  }
  SetCipherKey("another-key-1234");
  EXPECT_EQ(Decrypt(valid), "");
  EXPECT_EQ(Decrypt(Encrypt("under the new key")), "under the new key");
}

TEST_F(CipherTest, KeyOfWrongLengthIsRefused) {
  SetCipherKey("short");
  EXPECT_EQ(Decrypt(std::string(kIv) + kSecretPass), "secret-pass");
  setenv("VOLARA_CIPHER_KEY", "seventeen-bytes!!", 1);
  EXPECT_FALSE(SetCipherKeyFromEnvironment());
  EXPECT_EQ(Decrypt(std::string(kIv) + kSecretPass), "secret-pass");
  setenv("VOLARA_CIPHER_KEY", "another-key-1234", 1);
  EXPECT_TRUE(SetCipherKeyFromEnvironment());
  EXPECT_EQ(Decrypt(std::string(kIv) + kSecretPass), "");
  unsetenv("VOLARA_CIPHER_KEY");
  // With the variable gone the call reports false but leaves the key set just before in use;
  // TearDown restores the default.
  EXPECT_FALSE(SetCipherKeyFromEnvironment());
}

}  // namespace
}  // namespace volara::util
