/*
 * Checks the parsing of password files, the account rule and Base64 decoding, in part against
 * files written by the real mosquitto_passwd program, which must be installed where these tests
 * run.
 */
#include "broker/accounts.h"

#include <gtest/gtest.h>

#include "broker/test_support.h"

namespace volara::broker {
namespace {

using testing::ReadText;
using testing::RunProgram;
using testing::Sandbox;

// Files made by mosquitto_passwd itself, in both of its hash forms, must verify.
TEST(AccountsTest, VerifiesFilesMadeByMosquittoPasswd) {
  Sandbox sandbox;
  for (const std::string hash : {"sha512-pbkdf2", "sha512"}) {
    SCOPED_TRACE(hash);
    const auto path = (sandbox.root() / ("accounts-" + hash)).string();
    // -c creates the file and the next call, without it, adds to it, so both users end up in one
    // file.
    ASSERT_EQ(RunProgram({"mosquitto_passwd", "-H", hash, "-c", "-b", path, "alice", "s3cret pass"}), 0);
    // A password outside ASCII shows that its bytes are hashed exactly as given.
    ASSERT_EQ(RunProgram({"mosquitto_passwd", "-H", hash, "-b", path, "bob", "ünïcødé"}), 0);
    auto accounts = Accounts::Parse(ReadText(path));
    ASSERT_TRUE(accounts) << accounts.error();
    EXPECT_EQ(accounts->size(), 2u);
    EXPECT_TRUE(accounts->Admits("alice", "s3cret pass"));
    EXPECT_TRUE(accounts->Admits("bob", "ünïcødé"));
    EXPECT_FALSE(accounts->Admits("alice", "s3cret"));
    EXPECT_FALSE(accounts->Admits("alice", "ünïcødé"));
    EXPECT_FALSE(accounts->Admits("carol", "s3cret pass"));
    EXPECT_FALSE(accounts->Admits(nullptr, nullptr));
    EXPECT_FALSE(accounts->Admits("alice", nullptr));
    EXPECT_FALSE(accounts->Admits("alice", ""));
  }
}

TEST(AccountsTest, NoAccountAdmitsEveryone) {
  // The last text holds blanks and a carriage return, so it must count as a blank line too.
  for (const char* text : {"", "\n\n", "# operators' note\n", "  \r\n"}) {
    auto accounts = Accounts::Parse(text);
    ASSERT_TRUE(accounts) << text;
    EXPECT_TRUE(accounts->empty());
    EXPECT_TRUE(accounts->Admits(nullptr, nullptr));
    EXPECT_TRUE(accounts->Admits("anyone", "anything"));
  }
}

TEST(AccountsTest, RefusesAFileThatDoesNotParse) {
  const std::string good =
      "alice:$7$101$mRVv0Vqpl/yySH0p$N87Phar7/"
      "42sCvELyW283O5gwinrEiOxciyo9uYdiAJ81xK9Rky3visiMtkAtTHCrxEGRJQKKeFYNCxTqYiaYQ==\n";
  // The good line has to parse and verify by itself; otherwise the failures below could come from
  // it instead of the bad line.
  ASSERT_TRUE(Accounts::Parse(good));
  ASSERT_TRUE(Accounts::Parse(good)->Admits("alice", "secret"));
  // Each bad line is paired with a piece of the message it must cause, so a line refused for
  // another reason fails the test. An iteration count of 0 is a number but below the minimum of 1;
  // the line that is cut short decodes, but not to 64 bytes.
  const std::pair<const char*, const char*> kBad[] = {
      {"alice:secret\n", "not hashed"},
      {"alice\n", "separated by ':'"},
      {":$6$abcd$abcd\n", "separated by ':'"},
      {"alice:$5$abcd$abcd\n", "unknown form"},
      {"alice:$7$0$mRVv0Vqpl/yySH0p$N87P\n", "iteration count"},
      {"alice:$7$x$mRVv0Vqpl/yySH0p$N87P\n", "iteration count"},
      {"alice:$7$101$mRVv0Vqpl/yySH0p$N87Phar7/42sCvELyW283O5gw\n", "damaged"},  // cut short
      {"alice:$7$101$***$N87Phar7\n", "damaged"},
      {"alice:$6$only-two-parts\n", "unknown form"},
  };
  for (const auto& [line, reason] : kBad) {
    auto accounts = Accounts::Parse(good + line);
    ASSERT_FALSE(accounts) << line;
    EXPECT_NE(accounts.error().message().find("line 2"), std::string::npos) << accounts.error();
    EXPECT_NE(accounts.error().message().find(reason), std::string::npos) << accounts.error();
  }
}

TEST(AccountsTest, DecodesBase64) {
  // Five bytes are 40 bits and need seven characters, which one '=' pads to eight. Both spellings
  // must give the same bytes.
  EXPECT_EQ(DecodeBase64("aGVsbG8="), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(DecodeBase64("aGVsbG8"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(DecodeBase64(""), std::vector<std::uint8_t>{});
  // One character cannot fill a byte, and '$' is not in the alphabet.
  EXPECT_FALSE(DecodeBase64("a"));
  EXPECT_FALSE(DecodeBase64("aGV$"));
}

}  // namespace
}  // namespace volara::broker
